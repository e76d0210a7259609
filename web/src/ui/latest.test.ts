import { describe, expect, it } from 'vitest';
import { LatestWins, type FrameSource } from './latest';

// Frames that run only when the test says so; each source counts what it armed.
function frames() {
  const due: { then: () => void; off: boolean; source: string }[] = [];
  const source = (name: string): FrameSource => (then) => {
    const f = { then, off: false, source: name };
    due.push(f);
    return () => (f.off = true);
  };
  const run = () => {
    for (const f of due.splice(0)) if (!f.off) f.then();
  };
  return { due, source, run };
}

describe('LatestWins', () => {
  it('applies the first value at once and only the newest of a burst at the next frame', () => {
    const applied: number[] = [];
    const f = frames();
    const l = new LatestWins<number>((v) => applied.push(v), () => f.source('raf'));
    for (let i = 1; i <= 2000; i++) l.push(i);
    expect(applied).toEqual([1]);
    f.run();
    expect(applied).toEqual([1, 2000]);
    f.run();
    expect(applied).toEqual([1, 2000]);
    l.push(2001);
    expect(applied).toEqual([1, 2000, 2001]);
  });

  it('keeps applying once a frame while values keep coming', () => {
    const applied: number[] = [];
    const f = frames();
    const l = new LatestWins<number>((v) => applied.push(v), () => f.source('raf'));
    l.push(1);
    l.push(2);
    l.push(3);
    f.run();
    l.push(4);
    l.push(5);
    f.run();
    expect(applied).toEqual([1, 3, 5]);
    expect(f.due).toHaveLength(1);
  });

  it('applies the held value on flush and arms again from the source of that moment', () => {
    const applied: number[] = [];
    const f = frames();
    let source = 'raf';
    const l = new LatestWins<number>((v) => applied.push(v), () => f.source(source));
    l.push(1);
    l.push(2);
    source = 'timer';
    l.flush();
    expect(applied).toEqual([1, 2]);
    expect(f.due.filter((d) => !d.off).map((d) => d.source)).toEqual(['timer']);
    l.push(3);
    f.run();
    expect(applied).toEqual([1, 2, 3]);
  });

  it('does nothing on flush when no frame is armed', () => {
    const applied: number[] = [];
    const f = frames();
    const l = new LatestWins<number>((v) => applied.push(v), () => f.source('raf'));
    l.flush();
    expect(applied).toEqual([]);
    expect(f.due).toHaveLength(0);
  });
});
