import { describe, expect, it } from 'vitest';
import { CPU_RATES, frameRate, GPU_RATES, nextStep, pace, ratesFor, stepOf, wakeIn, type Pace, type PaceState } from './pace';

const still: PaceState = { shown: true, focused: true, busy: false, dirty: false, ambient: false, sparks: false };

describe('pace', () => {
  it.each([
    ['a still scene', {}, 'still'],
    ['ambient animations, focused: a step at a time', { ambient: true }, 'step'],
    ['ambient animations without the focus', { ambient: true, focused: false }, 'still'],
    ['sparks in the air, also without the focus', { sparks: true, focused: false }, 'step'],
    ['something moving without the focus', { busy: true, focused: false }, 'frame'],
    ['a walk among ambient animations', { busy: true, ambient: true, sparks: true }, 'frame'],
    ['a change to show', { dirty: true }, 'frame'],
    ['a hidden or covered hall, however busy', { shown: false, busy: true, dirty: true, ambient: true, sparks: true }, 'still'],
  ] as [string, Partial<PaceState>, Pace][])('%s', (_, more, want) => {
    expect(pace({ ...still, ...more })).toBe(want);
  });
});

describe('steps', () => {
  it.each([100, 200])('holds a picture for a whole step of %i ms and moves to the next', (ms) => {
    const start = 7 * ms;
    expect(stepOf(start, ms)).toBe(start);
    expect(stepOf(start + ms - 1, ms)).toBe(start);
    expect(nextStep(start, ms)).toBe(start + ms);
    expect(nextStep(start + ms - 1, ms)).toBe(start + ms);
  });

  it.each([
    ['', GPU_RATES],
    ['?still', GPU_RATES],
    ['?paint=cpu', CPU_RATES],
    ['?still&paint=cpu', CPU_RATES],
    ['?paint=gpu', GPU_RATES],
  ])('rates for the address "%s"', (search, want) => {
    expect(ratesFor(search)).toBe(want);
  });

  it('draws fewer frames and steps when the CPU paints', () => {
    expect(CPU_RATES.cap).toBeLessThan(GPU_RATES.cap);
    expect(CPU_RATES.stepMs).toBeGreaterThan(GPU_RATES.stepMs);
  });
});

describe('wakeIn', () => {
  it.each([
    ['nothing due', [], null],
    ['only past and present times', [0, 500, 1000], null],
    ['the earliest time ahead', [3000, 1200, 900, 5000], 200],
  ] as [string, number[], number | null][])('%s', (_, times, want) => {
    expect(wakeIn(times, 1000)).toBe(want);
  });
});

describe('frameRate', () => {
  it.each([
    ['no draw timed yet', 0, 30],
    ['a fast draw keeps the cap', 5, 30],
    ['a draw of 25 ms: 10 frames a second', 25, 10],
    ['a draw of 250 ms: one a second', 250, 1],
  ] as [string, number, number][])('%s', (_, drawMs, want) => {
    expect(frameRate(30, drawMs)).toBeCloseTo(want);
  });
});
