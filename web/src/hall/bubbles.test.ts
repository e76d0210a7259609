import { describe, expect, it } from 'vitest';
import type { Adventurer, Status } from '../bridge/types';
import { awaitingAlpha, hoverAlpha, placeLabels, unclutter, type BubbleBox, type BubbleKind, type LabelBox, type Rect } from './bubbles';
import { assignTargets, hallScale, WORLD, type Placed } from './layout';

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

  it('hides a bubble that three moves do not free, a waiting one too', () => {
    const stack = Array.from({ length: 4 }, (_, i) => box('w' + i, 'awaiting'));
    const out = unclutter([...stack, box('late', 'awaiting'), box('work', 'other')]);
    expect(['w0', 'w1', 'w2', 'w3'].map((id) => out.get(id)!.y)).toEqual([100, 78, 56, 34]);
    expect(out.get('late')!.shown).toBe(false);
    expect(out.get('work')!.shown).toBe(false);
  });

  it('hides a bubble that its moves push out of the top of the canvas', () => {
    const out = unclutter([box('a', 'awaiting', 100, 20), box('b', 'awaiting', 100, 20)], [], { w: 300, h: 200 });
    expect(out.get('a')).toEqual({ y: 20, shown: true });
    expect(out.get('b')!.shown).toBe(false);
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
    expect(covered.get('wait')!.shown).toBe(false);
    expect(covered.get('work')!.shown).toBe(false);
  });
});

const tag = (id: string, x: number, y: number, w = 40): LabelBox => ({ id, x, y, w, h: 14 });

describe('placing the names', () => {
  it('keeps a name inside the canvas and steps it aside from a name placed before', () => {
    const out = placeLabels([tag('a', 100, 100), tag('b', 110, 100), tag('edge', 290, 195)], [], { w: 300, h: 200 });
    expect(out.get('a')).toEqual({ x: 100, y: 100, shown: true });
    expect(out.get('b')).toEqual({ x: 152, y: 100, shown: true });
    expect(out.get('edge')).toEqual({ x: 258, y: 184, shown: true });
  });

  it('leaves out a name with no free spot, or wider than the canvas', () => {
    const bubble = { x: 40, y: 90, w: 140, h: 30 };
    const out = placeLabels([tag('under', 100, 100), tag('wide', 0, 10, 400)], [bubble], { w: 300, h: 200 });
    expect(out.get('under')!.shown).toBe(false);
    expect(out.get('wide')!.shown).toBe(false);
  });
});

// A hall full of sessions as the window lays it out: figures at their slots, bubbles above their
// heads, names under their feet, with text widths as the hall's fonts give them.
function crowdedHall(cw: number, ch: number, count: number) {
  const statuses: Status[] = ['awaiting', 'questing', 'returned', 'injured', 'idle', 'questing', 'awaiting', 'entering'];
  const actors: Placed[] = Array.from({ length: count }, (_, i) => ({
    session: { id: `s${String(i).padStart(2, '0')}`, status: statuses[i % statuses.length], pending: [], updated: i, name: `project-${i}` } as unknown as Adventurer,
    held: false, pinned: null, wx: (i * 7) % 11 - 5, wy: (i * 3) % 5 - 2, x: 0, y: 0,
  }));
  const scale = hallScale(cw, ch);
  const ox = Math.round((cw - WORLD.w * scale) / 2);
  const oy = Math.round((ch - WORLD.h * scale) / 2);
  const targets = assignTargets(actors);
  const bubbles: BubbleBox[] = [];
  const labels: LabelBox[] = [];
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
  for (const a of actors) {
    const [tx, ty] = targets.get(a.session.id)!;
    const fx = ox + tx * scale;
    const fy = oy + ty * scale;
    const name = `project-${a.session.id}`;
    const lw = name.length * 6 + 8;
    const tagBox = { id: a.session.id, x: fx - lw / 2, y: fy + 2, w: lw, h: 20 };
    (a.session.status === 'awaiting' ? labels.unshift(tagBox) : labels.push(tagBox));
    if (a.session.status === 'idle') continue;
    const bw = a.session.status === 'awaiting' ? 118 : 96;
    const bh = 32;
    const kind: BubbleKind = a.session.status === 'awaiting' ? 'awaiting' : a.session.status === 'injured' ? 'injured' : 'other';
    bubbles.push({ id: a.session.id, kind, x: clamp(fx - bw / 2, 2, cw - bw - 2), y: clamp(fy - (16 * scale + 2) - bh, 2, ch - bh - 2), w: bw, h: bh });
  }
  const area = { w: cw, h: ch };
  const placed = unclutter(bubbles, [], area);
  const shownBubbles: Rect[] = bubbles.filter((b) => placed.get(b.id)!.shown).map((b) => ({ ...b, y: placed.get(b.id)!.y }));
  const names = placeLabels(labels, shownBubbles, area);
  const shownNames: Rect[] = labels.filter((l) => names.get(l.id)!.shown).map((l) => ({ ...l, ...names.get(l.id)! }));
  return { bubbles: shownBubbles, names: shownNames, awaiting: bubbles.filter((b) => b.kind === 'awaiting').map((b) => placed.get(b.id)!) };
}

const clash = (a: Rect, b: Rect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

describe('a crowded hall at the window sizes users have', () => {
  // Canvas sizes of the hall beside the list and the column at 960×640, at 800×600 with the list
  // as a drawer, at 1440×900 and alone in a wide window.
  const sizes: [number, number][] = [[185, 115], [345, 215], [560, 380], [640, 400], [1000, 620]];
  const table = sizes.flatMap(([w, h]) => [30, 45, 60].map((n) => ({ w, h, n })));
  it.each(table)('$w×$h with $n sessions: no two names or bubbles overlap and all stay inside', ({ w, h, n }) => {
    const { bubbles, names, awaiting } = crowdedHall(w, h, n);
    const all = [...bubbles, ...names];
    for (const r of all) {
      expect(r.x, JSON.stringify(r)).toBeGreaterThanOrEqual(0);
      expect(r.y, JSON.stringify(r)).toBeGreaterThanOrEqual(0);
      expect(r.x + r.w, JSON.stringify(r)).toBeLessThanOrEqual(w);
      expect(r.y + r.h, JSON.stringify(r)).toBeLessThanOrEqual(h);
    }
    for (let i = 0; i < all.length; i++) for (let j = i + 1; j < all.length; j++) expect(clash(all[i], all[j]), `${JSON.stringify(all[i])} / ${JSON.stringify(all[j])}`).toBe(false);
    // Room is shared out, not given up: the first waiting figure keeps its bubble, and names show.
    expect(awaiting[0].shown).toBe(true);
    expect(names.length).toBeGreaterThan(0);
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
