import { describe, expect, it } from 'vitest';
import { MissedPoster, type PageBusy } from './missed';

const free: PageBusy = { posterOpen: false, dialog: false, tutorial: false, typing: false };

describe('missed poster', () => {
  it('opens 3 s after the typing stops, once', () => {
    const m = new MissedPoster();
    m.remember('r5', true, 1_000);
    expect(m.due({ ...free, typing: true }, 2_000)).toBeNull();
    expect(m.due({ ...free, typing: true }, 3_000)).toBeNull();
    expect(m.due(free, 4_000)).toBeNull();
    expect(m.due(free, 5_999)).toBeNull();
    expect(m.due(free, 6_000)).toBe('r5');
    expect(m.due(free, 7_000)).toBeNull();
  });

  it('waits while a dialog, the poster or the tutorial is in the way', () => {
    const m = new MissedPoster();
    m.remember('qx', false, 10_000);
    for (const busy of [{ dialog: true }, { posterOpen: true }, { tutorial: true }]) {
      expect(m.due({ ...free, ...busy }, 60_000)).toBeNull();
    }
    expect(m.due(free, 60_000)).toBe('qx');
  });

  it('keeps only the latest key', () => {
    const m = new MissedPoster();
    m.remember('r1', false, 0);
    m.remember('r2', false, 0);
    expect(m.due(free, 5_000)).toBe('r2');
  });
});
