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

// Awaiting bubbles are placed first, injured next, the rest last; each moves up by its height
// plus 2 until it is clear of the signs and of those placed before, at most three times. One
// still in the way is hidden, unless it is awaiting.
export function unclutter(boxes: BubbleBox[], signs: readonly Rect[] = []): Map<string, BubblePlace> {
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
    const clear = !placed.some((p) => overlaps(box, p));
    const shown = clear || box.kind === 'awaiting';
    if (shown) placed.push(box);
    out.set(b.id, { y: box.y, shown });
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
