import { describe, expect, it } from 'vitest';
import { frameRate, nextStep, pace, stepOf, STEP_MS, wakeIn, type Pace, type PaceState } from './pace';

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
  it('holds a picture for a whole step and moves to the next', () => {
    const start = 7 * STEP_MS;
    expect(stepOf(start)).toBe(start);
    expect(stepOf(start + STEP_MS - 1)).toBe(start);
    expect(nextStep(start)).toBe(start + STEP_MS);
    expect(nextStep(start + STEP_MS - 1)).toBe(start + STEP_MS);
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
