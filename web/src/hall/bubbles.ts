// Speech bubbles: their pulse and how overlapping ones make room for each other.

export type BubbleKind = 'awaiting' | 'injured' | 'other';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface BubbleBox extends Rect {
  id: string;
  kind: BubbleKind;
}

export interface BubblePlace {
  y: number;
  shown: boolean;
}

const RANK: Record<BubbleKind, number> = { awaiting: 0, injured: 1, other: 2 };
const MOVES = 3;

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

export interface LabelBox extends Rect {
  id: string;
}

export interface LabelPlace {
  x: number;
  y: number;
  shown: boolean;
}

export interface Area {
  w: number;
  h: number;
}

const EDGE = 2;

// The bubble's 2 px border reaches a pixel past its box, and the tail's point one more.
export const OUTLINE = 1;
export function outlined(r: Rect): Rect {
  return { x: r.x - OUTLINE, y: r.y - OUTLINE, w: r.w + 2 * OUTLINE, h: r.h + 3 * OUTLINE };
}

function inside(r: Rect, area: Area): boolean {
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= area.w && r.y + r.h <= area.h;
}

// Awaiting bubbles are placed first, injured next, the rest last; each moves up by its height
// plus 2 until it is clear of the signs and of those placed before, at most three times. One
// still in the way, or pushed out of the canvas, is hidden; the desk's badge still counts the
// waiting ones, and piled-up bubbles would be read by nobody.
export function unclutter(boxes: BubbleBox[], signs: readonly Rect[] = [], area: Area = { w: Infinity, h: Infinity }): Map<string, BubblePlace> {
  const order = boxes.map((b, i) => ({ b, i })).sort((p, q) => RANK[p.b.kind] - RANK[q.b.kind] || p.i - q.i);
  const placed: Rect[] = [...signs];
  const out = new Map<string, BubblePlace>();
  for (const { b } of order) {
    const box = { ...b };
    let moves = 0;
    while (moves < MOVES && placed.some((p) => overlaps(box, p))) {
      box.y -= box.h + 2;
      moves++;
    }
    const shown = inside(box, area) && !placed.some((p) => overlaps(box, p));
    if (shown) placed.push(box);
    out.set(b.id, { y: box.y, shown });
  }
  return out;
}

// Names under the figures, in the order given (the caller puts waiting figures first): each
// is kept inside the canvas and clear of the shown bubbles, the signs and the names placed
// before; where its own spot is taken it tries half and then a whole width to either side, and where no
// spot is free it is left out rather than drawn over another.
export function placeLabels(labels: LabelBox[], taken: readonly Rect[], area: Area): Map<string, LabelPlace> {
  const placed: Rect[] = [...taken];
  const out = new Map<string, LabelPlace>();
  const fit = (x: number, w: number) => Math.max(EDGE, Math.min(area.w - w - EDGE, x));
  for (const l of labels) {
    const y = Math.max(EDGE, Math.min(area.h - l.h - EDGE, l.y));
    const spot = [0, -l.w / 2 - 2, l.w / 2 + 2, -l.w - 2, l.w + 2]
      .map((dx) => ({ x: Math.round(fit(l.x + dx, l.w)), y: Math.round(y), w: l.w, h: l.h }))
      .find((r) => inside(r, area) && !placed.some((p) => overlaps(r, p)));
    if (spot) placed.push(spot);
    out.set(l.id, spot ? { x: spot.x, y: spot.y, shown: true } : { x: l.x, y, shown: false });
  }
  return out;
}

// Opacity of an awaiting bubble: a quick blink at nag level 2, a gentle breath otherwise.
export function awaitingAlpha(nag: 0 | 1 | 2, now: number): number {
  return nag === 2 ? 0.45 + 0.55 * Math.abs(Math.sin(now / 160)) : 0.75 + 0.25 * Math.sin(now / 180);
}

// Opacity of the outline of the hovered spot.
export function hoverAlpha(now: number, calm: boolean): number {
  return calm ? 0.8 : 0.55 + 0.35 * Math.sin(now / 160);
}
