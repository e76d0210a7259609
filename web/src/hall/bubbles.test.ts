import { describe, expect, it } from 'vitest';
import { awaitingAlpha, hoverAlpha, unclutter, type BubbleBox, type BubbleKind } from './bubbles';

const box = (id: string, kind: BubbleKind, x = 100, y = 100): BubbleBox => ({ id, kind, x, y, w: 60, h: 20 });

describe('uncluttering bubbles', () => {
  it('moves the second of two overlapping waiting bubbles up by its height plus 2', () => {
    const out = unclutter([box('a', 'awaiting'), box('b', 'awaiting', 130, 100), box('c', 'awaiting', 50, 110)]);
    expect(out.get('a')).toEqual({ y: 100, shown: true });
    expect(out.get('b')).toEqual({ y: 78, shown: true });
    // One step up still touches the first: it takes a second step.
    expect(out.get('c')).toEqual({ y: 66, shown: true });
  });

  it('leaves bubbles that do not touch alone', () => {
    const out = unclutter([box('a', 'other'), box('b', 'other', 160, 100), box('c', 'other', 100, 120)]);
    expect([...out.values()]).toEqual([{ y: 100, shown: true }, { y: 100, shown: true }, { y: 120, shown: true }]);
  });

  it('still shows a waiting bubble that three moves do not free, and hides a working one', () => {
    const stack = Array.from({ length: 4 }, (_, i) => box('w' + i, 'awaiting'));
    const out = unclutter([...stack, box('late', 'awaiting'), box('work', 'other')]);
    expect(['w0', 'w1', 'w2', 'w3'].map((id) => out.get(id)!.y)).toEqual([100, 78, 56, 34]);
    expect(out.get('late')).toEqual({ y: 34, shown: true });
    expect(out.get('work')!.shown).toBe(false);
  });

  it('places waiting bubbles before injured ones and those before the rest', () => {
    const out = unclutter([box('work', 'other'), box('hurt', 'injured'), box('wait', 'awaiting')]);
    expect(out.get('wait')!.y).toBe(100);
    expect(out.get('hurt')!.y).toBe(78);
    expect(out.get('work')).toEqual({ y: 56, shown: true });
  });

  it('does not let a hidden bubble push others', () => {
    const blockers = Array.from({ length: 4 }, (_, i) => box('w' + i, 'awaiting'));
    const out = unclutter([...blockers, box('gone', 'other'), box('free', 'other', 200, 12)]);
    expect(out.get('gone')!.shown).toBe(false);
    expect(out.get('free')).toEqual({ y: 12, shown: true });
  });

  it('moves a bubble off a sign, and hides a working one that cannot get clear of it', () => {
    const sign = { x: 110, y: 112, w: 30, h: 14 };
    const tall = { x: 0, y: 0, w: 400, h: 200 };
    const out = unclutter([box('wait', 'awaiting'), box('work', 'other', 200, 100)], [sign]);
    expect(out.get('wait')).toEqual({ y: 78, shown: true });
    expect(out.get('work')).toEqual({ y: 100, shown: true });
    const covered = unclutter([box('wait', 'awaiting'), box('work', 'other', 200, 100)], [tall]);
    expect(covered.get('wait')!.shown).toBe(true);
    expect(covered.get('work')!.shown).toBe(false);
  });
});

describe('pulses', () => {
  it('blinks between 0.45 and 1 at nag level 2 and breathes between 0.5 and 1 below', () => {
    for (let now = 0; now < 2000; now += 37) {
      const hot = awaitingAlpha(2, now);
      const calm = awaitingAlpha(1, now);
      expect(hot).toBeGreaterThanOrEqual(0.45);
      expect(hot).toBeLessThanOrEqual(1);
      expect(calm).toBeGreaterThanOrEqual(0.5);
      expect(calm).toBeLessThanOrEqual(1);
    }
    expect(awaitingAlpha(2, 0)).toBeCloseTo(0.45);
    expect(awaitingAlpha(0, 0)).toBeCloseTo(0.75);
  });

  it('holds the hover outline still in calm mode', () => {
    expect(hoverAlpha(1234, true)).toBe(0.8);
    expect(hoverAlpha(0, false)).toBeCloseTo(0.55);
  });
});
