import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Visibility, whileShown } from './visibility';

function page(state = 'visible', focus = true) {
  return { visibilityState: state, focus, hasFocus() { return this.focus; } };
}

describe('Visibility', () => {
  it.each([
    ['visible, focused', 'visible', true, true, { shown: true, focused: true }],
    ['visible, not focused', 'visible', false, true, { shown: true, focused: false }],
    ['hidden page', 'hidden', true, true, { shown: false, focused: false }],
    ['hidden by the native side', 'visible', true, false, { shown: false, focused: false }],
  ])('%s', (_, state, focus, native, want) => {
    const v = new Visibility(page(state, focus));
    v.setNative(native);
    expect({ shown: v.shown, focused: v.focused }).toEqual(want);
  });

  it('tells its listeners only of real changes', () => {
    const p = page();
    const v = new Visibility(p);
    let heard = 0;
    v.listen(() => heard++);
    v.setNative(true);
    v.changed();
    expect(heard).toBe(0);
    v.setFocus(false);
    p.visibilityState = 'hidden';
    v.changed();
    v.setNative(false);
    expect(heard).toBe(2);
  });

  it('reads the focus anew: a blur while nobody listened still counts', () => {
    const p = page('visible', true);
    const v = new Visibility(p);
    let heard = 0;
    v.listen(() => heard++);
    p.focus = false;
    v.readFocus();
    expect(v.focused).toBe(false);
    expect(heard).toBe(1);
  });
});

describe('whileShown', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs while shown, stops while hidden and catches up once on being shown again', () => {
    const v = new Visibility(page());
    let runs = 0;
    whileShown(v, 1000, () => runs++);
    vi.advanceTimersByTime(3000);
    expect(runs).toBe(3);
    v.setNative(false);
    vi.advanceTimersByTime(10_000);
    expect(runs).toBe(3);
    v.setNative(true);
    expect(runs).toBe(4);
    vi.advanceTimersByTime(1000);
    expect(runs).toBe(5);
  });

  it('does not start while the page starts hidden', () => {
    const v = new Visibility(page('hidden'));
    let runs = 0;
    whileShown(v, 1000, () => runs++);
    vi.advanceTimersByTime(5000);
    expect(runs).toBe(0);
  });
});
