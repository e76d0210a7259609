import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer } from '../bridge/types';
import { assignTargets, DOOR, hallScale, SLOTS, type Placed } from './layout';

const placed = (s: Partial<Adventurer> & { id: string }, more: Partial<Placed> = {}): Placed => ({
  session: { ...blankSession(s.id, s.id, 0), ...s }, held: false, pinned: null, wx: 0, wy: 0, x: 0, y: 0, ...more,
});

describe('hall targets', () => {
  it('puts the eleventh lounging session at the first lounge slot shifted by (7, 5)', () => {
    const actors = Array.from({ length: 11 }, (_, i) => placed({ id: 's' + String(i).padStart(2, '0'), status: 'idle', updated: i }));
    const t = assignTargets(actors);
    expect(t.get('s00')).toEqual(SLOTS.lounge[0]);
    expect(t.get('s10')).toEqual([SLOTS.lounge[0][0] + 7, SLOTS.lounge[0][1] + 5]);
  });

  it('sends leaving sessions to the door and working ones to the gate', () => {
    const t = assignTargets([placed({ id: 'a', status: 'leaving' }), placed({ id: 'b', status: 'questing' })]);
    expect(t.get('a')).toEqual(DOOR);
    expect(t.get('b')).toEqual(SLOTS.gate[0]);
  });

  it('keeps a pin while its status lasts and drops it after', () => {
    const a = placed({ id: 'a', status: 'idle' }, { pinned: { x: 50, y: 150, status: 'idle' } });
    expect(assignTargets([a]).get('a')).toEqual([50, 150]);
    a.session = { ...a.session, status: 'awaiting' };
    expect(assignTargets([a]).get('a')).toEqual(SLOTS.desk[0]);
    expect(a.pinned).toBeNull();
  });

  it('scales in half steps from 2 up', () => {
    expect(hallScale(1000, 800)).toBe(3);
    expect(hallScale(500, 400)).toBeCloseTo(1.5625);
    expect(hallScale(880, 600)).toBe(2.5);
  });
});
