import { describe, expect, it } from 'vitest';
import { AlwaysArm, KeyTarget } from './keys';

describe('decision keys', () => {
  it('guards 900 ms from arrival and from the moment a request became the target', () => {
    const t = new KeyTarget();
    t.track(1, 10_000);
    expect(t.ready(9_600, 10_400)).toBe(false);
    expect(t.ready(9_600, 10_900)).toBe(true);
    // Request 2 arrived long ago but only now became the oldest.
    t.track(2, 20_000);
    expect(t.ready(1_000, 20_500)).toBe(false);
    expect(t.ready(1_000, 20_900)).toBe(true);
  });

  it('takes "always" only on a second press of the same request within 2.5 s', () => {
    const a = new AlwaysArm();
    expect(a.press(1, 0)).toBe('armed');
    expect(a.press(1, 2_500)).toBe('fire');
    expect(a.press(1, 3_000)).toBe('armed');
    expect(a.press(1, 5_600)).toBe('armed');
    expect(a.press(2, 5_700)).toBe('armed');
    expect(a.press(1, 5_800)).toBe('armed');
  });
});
