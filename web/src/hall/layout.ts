import type { Adventurer, Status } from '../bridge/types';

// World coordinates of the hall: 320 x 200 logical pixels.
export const WORLD = { w: 320, h: 200 };

export type Zone = 'desk' | 'gate' | 'infirmary' | 'lounge' | 'door';
export type Pt = [number, number];

export const SLOTS: Record<Exclude<Zone, 'door'>, Pt[]> = {
  desk: [[160, 99], [124, 103], [196, 103], [88, 107], [232, 107]],
  gate: [[26, 96], [62, 96], [98, 98], [44, 118], [80, 118], [116, 120]],
  lounge: [[140, 124], [178, 122], [214, 126], [124, 150], [162, 148], [200, 150], [238, 140], [142, 176], [182, 176], [222, 172]],
  infirmary: [[30, 176], [52, 188], [14, 192]],
};
export const DOOR: Pt = [160, 216];

export interface Spot {
  id: 'board' | 'desk' | 'gate' | 'infirmary' | 'vault' | 'hearth';
  x: number;
  y: number;
  w: number;
  h: number;
}

const FURNITURE: Spot[] = [
  { id: 'board', x: 234, y: 10, w: 70, h: 46 },
  { id: 'desk', x: 126, y: 36, w: 68, h: 42 },
  { id: 'gate', x: 6, y: 2, w: 58, h: 64 },
  { id: 'infirmary', x: 2, y: 136, w: 48, h: 50 },
  { id: 'vault', x: 262, y: 164, w: 48, h: 30 },
];
const HALL_SPOTS: readonly Spot[] = [...FURNITURE, { id: 'hearth', x: 92, y: 16, w: 36, h: 48 }];
const COURT_SPOTS: readonly Spot[] = [...FURNITURE, { id: 'hearth', x: 82, y: 8, w: 14, h: 24 }, { id: 'hearth', x: 216, y: 8, w: 14, h: 24 }];

// The same records on every call, so that a pressed spot can be told from another of its kind.
export function spots(court: boolean): readonly Spot[] {
  return court ? COURT_SPOTS : HALL_SPOTS;
}

// The spots to outline: the one under the pointer, else every spot of the focused button (the
// court's two lanterns share one).
export function litSpots(hover: Spot | null, focus: Spot['id'] | null, court: boolean): Spot[] {
  if (hover) return [hover];
  return focus ? spots(court).filter((s) => s.id === focus) : [];
}

export function zoneOf(status: Status): Zone {
  switch (status) {
    case 'awaiting': return 'desk';
    case 'questing': return 'gate';
    case 'injured': return 'infirmary';
    case 'leaving': return 'door';
    default: return 'lounge';
  }
}

export interface Placed {
  session: Adventurer;
  held: boolean;
  pinned: { x: number; y: number; status: Status } | null;
  wx: number;
  wy: number;
  x: number;
  y: number;
}

function order(s: Adventurer): number {
  return s.pending.length ? s.pending[0].since : s.updated;
}

// The target point of every actor: the n-th of a zone takes slot n modulo the slots, shifted
// by (7, 5) for every full round; a held actor keeps its place and a pin holds while the
// status it was set at lasts.
export function assignTargets(actors: Placed[]): Map<string, Pt> {
  const out = new Map<string, Pt>();
  const zones = new Map<Zone, Placed[]>();
  for (const a of actors) {
    const z = zoneOf(a.session.status);
    zones.set(z, [...(zones.get(z) ?? []), a]);
  }
  for (const [zone, list] of zones) {
    list.sort((a, b) => order(a.session) - order(b.session) || (a.session.id < b.session.id ? -1 : a.session.id > b.session.id ? 1 : 0));
    list.forEach((a, n) => {
      if (zone === 'door') return out.set(a.session.id, DOOR);
      if (a.held) return out.set(a.session.id, [a.x, a.y]);
      if (a.pinned && a.pinned.status === a.session.status) return out.set(a.session.id, [a.pinned.x, a.pinned.y]);
      a.pinned = null;
      const slots = SLOTS[zone];
      const round = Math.floor(n / slots.length);
      const [sx, sy] = slots[n % slots.length];
      const wander = zone === 'lounge' ? [a.wx, a.wy] : [0, 0];
      out.set(a.session.id, [sx + 7 * round + wander[0], sy + 5 * round + wander[1]]);
    });
  }
  return out;
}

// A new wander offset in the lounge and the time of the next one.
export function wander(now: number, random: () => number): { wx: number; wy: number; next: number } {
  const wx = Math.round((random() - 0.5) * 22);
  const wy = Math.round((random() - 0.5) * 10);
  return { wx, wy, next: now + 6000 + random() * 9000 };
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

// Where a dragged figure's feet go for a pointer at a world point: 8 below it, inside the floor.
export function heldPoint(px: number, py: number): Pt {
  return [clamp(px, 8, 312), clamp(py + 8, 82, 196)];
}

// Signs and follower labels need room: they show from scale 2 up.
export function detailsShown(scale: number): boolean {
  return scale >= 2;
}

// Scale of the world in the host: whole half steps from 2 up.
export function hallScale(width: number, height: number): number {
  const s = Math.min(width / WORLD.w, height / WORLD.h);
  return s >= 2 ? Math.floor(s * 2) / 2 : s;
}
