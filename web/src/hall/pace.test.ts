import { describe, expect, it } from 'vitest';
import { frameRate, needsFrame, wakeIn, type PaceState } from './pace';

const still: PaceState = { shown: true, focused: true, busy: false, dirty: false, ambient: false };

describe('needsFrame', () => {
  it.each([
    ['a still scene', {}, false],
    ['a still scene with ambient animations, focused', { ambient: true }, true],
    ['ambient animations without the focus', { ambient: true, focused: false }, false],
    ['something moving without the focus', { busy: true, focused: false }, true],
    ['a change to show', { dirty: true }, true],
    ['a hidden window, however busy', { shown: false, busy: true, dirty: true, ambient: true }, false],
  ] as [string, Partial<PaceState>, boolean][])('%s', (_, more, want) => {
    expect(needsFrame({ ...still, ...more })).toBe(want);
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
