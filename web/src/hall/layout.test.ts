import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer } from '../bridge/types';
import { assignTargets, detailsShown, DOOR, hallScale, heldPoint, litSpots, SLOTS, spots, wander, type Placed } from './layout';

const placed = (s: Partial<Adventurer> & { id: string }, more: Partial<Placed> = {}): Placed => ({
  session: { ...blankSession(s.id, s.id, 0), ...s }, held: false, pinned: null, wx: 0, wy: 0, x: 0, y: 0, ...more,
});

describe('hall targets', () => {
  it('puts the eleventh lounging session at the first lounge slot shifted by (7, 5)', () => {
    const actors = Array.from({ length: 11 }, (_, i) => placed({ id: 's' + String(i).padStart(2, '0'), status: 'idle', updated: i }));
    const t = assignTargets(actors);
    expect(t.get('s00')).toEqual(SLOTS.lounge[0]);
    expect(t.get('s09')).toEqual(SLOTS.lounge[9]);
    expect(t.get('s10')).toEqual([SLOTS.lounge[0][0] + 7, SLOTS.lounge[0][1] + 5]);
  });

  it('orders a zone by the oldest pending request, then by id', () => {
    const ask = (since: number) => [{
      reqId: since, tool: 'Bash', summary: '', since, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [],
    }];
    const t = assignTargets([
      placed({ id: 'b', status: 'awaiting', pending: ask(50), updated: 1 }),
      placed({ id: 'a', status: 'awaiting', pending: ask(50), updated: 1 }),
      placed({ id: 'c', status: 'awaiting', pending: ask(10), updated: 99 }),
    ]);
    expect([t.get('c'), t.get('a'), t.get('b')]).toEqual(SLOTS.desk.slice(0, 3));
  });

  it('sends leaving sessions to the door and working ones to the gate', () => {
    const t = assignTargets([placed({ id: 'a', status: 'leaving' }), placed({ id: 'b', status: 'questing' })]);
    expect(t.get('a')).toEqual(DOOR);
    expect(t.get('b')).toEqual(SLOTS.gate[0]);
  });

  it('adds the wander offset in the lounge only', () => {
    const t = assignTargets([placed({ id: 'a', status: 'idle' }, { wx: 5, wy: -3 }), placed({ id: 'b', status: 'injured' }, { wx: 5, wy: -3 })]);
    expect(t.get('a')).toEqual([SLOTS.lounge[0][0] + 5, SLOTS.lounge[0][1] - 3]);
    expect(t.get('b')).toEqual(SLOTS.infirmary[0]);
  });

  it('keeps a pin while its status lasts and drops it after; a held figure keeps its place', () => {
    const a = placed({ id: 'a', status: 'idle' }, { pinned: { x: 50, y: 150, status: 'idle' } });
    const h = placed({ id: 'h', status: 'idle' }, { held: true, x: 30, y: 90 });
    expect(assignTargets([a, h]).get('a')).toEqual([50, 150]);
    expect(assignTargets([a, h]).get('h')).toEqual([30, 90]);
    a.session = { ...a.session, status: 'awaiting' };
    expect(assignTargets([a]).get('a')).toEqual(SLOTS.desk[0]);
    expect(a.pinned).toBeNull();
  });
});

describe('hall scale and details', () => {
  it('scales in half steps from 2 up', () => {
    expect(hallScale(1000, 800)).toBe(3);
    expect(hallScale(500, 400)).toBeCloseTo(1.5625);
    expect(hallScale(880, 600)).toBe(2.5);
  });

  it.each([
    [639, 400, false],
    [640, 399, false],
    [640, 400, true],
    [1280, 800, true],
  ])('%i x %i shows signs and follower labels: %s', (w, h, shown) => {
    expect(detailsShown(hallScale(w, h))).toBe(shown);
  });
});

describe('dragging and wandering', () => {
  it.each([
    [[100, 100], [100, 108]],
    [[-20, 0], [8, 82]],
    [[400, 300], [312, 196]],
    [[160, 190], [160, 196]],
  ])('a pointer at %j puts the feet at %j', (p, feet) => {
    expect(heldPoint(p[0], p[1])).toEqual(feet);
  });

  it('wanders within ±11 by ±5 and waits 6 to 15 s', () => {
    expect(wander(1000, () => 0)).toEqual({ wx: -11, wy: -5, next: 7000 });
    expect(wander(1000, () => 0.99999)).toEqual({ wx: 11, wy: 5, next: 1000 + 6000 + 0.99999 * 9000 });
  });
});

describe('lit spots', () => {
  it('outlines the spot under the pointer, else every spot of the focused button', () => {
    const [board] = spots(true);
    expect(litSpots(board, 'hearth', true)).toEqual([board]);
    expect(litSpots(null, 'hearth', true).map((s) => s.x)).toEqual([82, 216]);
    expect(litSpots(null, 'hearth', false).map((s) => s.x)).toEqual([92]);
    expect(litSpots(null, null, true)).toEqual([]);
  });
});
