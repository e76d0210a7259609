import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, Companion, PendingAsk } from '../bridge/types';
import { DOOR, SLOTS } from './layout';
import { HallModel } from './scene';

const WALL = 1_000_000_000;
const MIN = 60_000;
const session = (id: string, more: Partial<Adventurer> = {}): Adventurer => ({ ...blankSession(id, `[${id}]`, WALL), ...more });
const ask = (since: number): PendingAsk => ({
  reqId: 1, tool: 'Bash', summary: '', since, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [],
});
const waiting = (id: string, ago: number) => session(id, { status: 'awaiting', pending: [ask(WALL - ago)] });
const companion = (id: string, done = false): Companion => ({ id, kind: 'Explore', tool: 'Grep', done, since: 0 });

function model(court = false, calm = false): HallModel {
  const m = new HallModel(court, () => 0.5);
  m.setCalm(calm);
  return m;
}

// Runs frames of 1/60 s until `ms` have passed.
function run(m: HallModel, from: number, ms: number): number {
  let now = from;
  for (; now < from + ms; now += 1000 / 60) m.frame(1 / 60, now, WALL);
  return now;
}

const at = (m: HallModel, id: string) => {
  const a = m.actors.get(id)!;
  return [Math.round(a.x), Math.round(a.y)];
};
const target = (m: HallModel, id: string) => [m.actors.get(id)!.tx, m.actors.get(id)!.ty];

describe('arriving and leaving', () => {
  it('walks an entering session in from below the bottom edge at 48 px a second', () => {
    const m = model();
    m.sync([session('e', { status: 'entering' })], 0);
    expect(at(m, 'e')).toEqual(DOOR);
    expect(target(m, 'e')).toEqual(SLOTS.lounge[0]);
    m.frame(0.5, 500, WALL);
    const a = m.actors.get('e')!;
    expect(Math.hypot(a.x - DOOR[0], a.y - DOOR[1])).toBeCloseTo(24);
    expect(a.pose.startsWith('walk')).toBe(true);
  });

  it('stands a session first seen working at the gate at once, facing left', () => {
    const m = model();
    m.sync([session('w', { status: 'questing', tool: 'Read' })], 0);
    expect(at(m, 'w')).toEqual(SLOTS.gate[0]);
    m.frame(1 / 60, 16, WALL);
    expect(m.actors.get('w')!.face).toBe(-1);
  });

  it('sends a vanished session to the door without its requests and removes it after it fades', () => {
    const m = model();
    m.sync([waiting('a', 0)], 0);
    m.sync([], 10);
    const a = m.actors.get('a')!;
    expect(a.session.status).toBe('leaving');
    expect(a.session.pending).toEqual([]);
    expect(target(m, 'a')).toEqual(DOOR);
    let gone: string[] = [];
    for (let now = 10; now < 10_000 && !gone.length; now += 1000 / 60) gone = m.frame(1 / 60, now, WALL);
    expect(gone).toEqual(['a']);
    expect(m.actors.size).toBe(0);
  });

  it('marks a session that comes back with 8 s of done and a burst of 14 gold sparks', () => {
    const m = model();
    m.sync([session('r', { status: 'questing' })], 0);
    m.sync([session('r', { status: 'returned' })], 1000);
    expect(m.actors.get('r')!.doneUntil).toBe(9000);
    expect(m.sparks).toHaveLength(14);
    expect(new Set(m.sparks.map((s) => s.colour))).toEqual(new Set([0xf4c542]));
    m.sync([session('r', { status: 'returned' })], 2000);
    expect(m.sparks).toHaveLength(14);
  });

  it('reports the sessions whose card must be rebuilt', () => {
    const m = model();
    m.sync([waiting('a', 0), session('b')], 0);
    const changed = m.sync([session('a', { status: 'questing' }), session('b', { tool: 'Edit' })], 10);
    expect([...changed]).toEqual(['a']);
  });

  it('counts the requests here and the terminal waits for the badge', () => {
    const m = model();
    m.sync([waiting('a', 0), session('t', { status: 'awaiting', terminalWait: true }), session('i')], 0);
    expect(m.waitN).toBe(2);
  });
});

describe('dragging and pinning', () => {
  it('keeps a dropped figure where it was put until its status changes', () => {
    const m = model();
    m.sync([session('a')], 0);
    m.hold('a');
    m.moveHeld('a', 500, 20);
    expect(at(m, 'a')).toEqual([312, 82]);
    m.drop('a', 100);
    const a = m.actors.get('a')!;
    expect(a.pinned).toEqual({ x: 312, y: 82, status: 'idle' });
    expect(a.say).toBe('여기서 기다릴게요!');
    expect(a.sayUntil).toBe(1900);
    expect(a.hopT).toBe(0.45);
    expect(m.sparks).toHaveLength(8);
    m.sync([session('a', { updated: WALL + 1 })], 200);
    expect(target(m, 'a')).toEqual([312, 82]);
    m.sync([session('a', { status: 'questing' })], 300);
    expect(target(m, 'a')).toEqual(SLOTS.gate[0]);
    expect(a.pinned).toBeNull();
  });

  it('sends a pinned figure home when asked', () => {
    const m = model(true);
    m.sync([session('a')], 0);
    m.hold('a');
    m.moveHeld('a', 60, 150);
    m.drop('a', 0);
    expect(m.actors.get('a')!.say).toBe('여기 대령하겠사옵니다');
    m.unpin('a');
    expect(target(m, 'a')).toEqual(SLOTS.lounge[0]);
  });

  it('does not move a held figure toward its slot and floats it', () => {
    const m = model();
    m.sync([session('a'), session('b')], 0);
    m.hold('b');
    m.moveHeld('b', 100, 100);
    run(m, 0, 500);
    expect(at(m, 'b')).toEqual([100, 108]);
    expect(m.actors.get('b')!.lift).toBeGreaterThanOrEqual(4);
  });
});

describe('wandering', () => {
  it('moves a lounging figure to a new offset when its time comes, but not the one whose card is open', () => {
    const m = new HallModel(false, () => 0.9);
    m.sync([session('a'), session('b'), session('p')], 0);
    m.cardId = 'b';
    m.actors.get('p')!.pinned = { x: 200, y: 100, status: 'idle' };
    for (const a of m.actors.values()) a.nextWander = 0;
    m.frame(1 / 60, 10, WALL);
    expect(target(m, 'a')).toEqual([SLOTS.lounge[0][0] + 9, SLOTS.lounge[0][1] + 4]);
    expect(m.actors.get('a')!.nextWander).toBe(10 + 6000 + 0.9 * 9000);
    expect(target(m, 'b')).toEqual(SLOTS.lounge[1]);
    expect(target(m, 'p')).toEqual([200, 100]);
  });

  it('does not wander outside the lounge or in calm mode', () => {
    const m = new HallModel(false, () => 0.9);
    m.sync([session('w', { status: 'questing' }), session('a')], 0);
    m.setCalm(true);
    for (const a of m.actors.values()) a.nextWander = 0;
    m.frame(1 / 60, 10, WALL);
    expect(target(m, 'a')).toEqual(SLOTS.lounge[0]);
    m.setCalm(false);
    m.frame(1 / 60, 20, WALL);
    expect(target(m, 'w')).toEqual(SLOTS.gate[0]);
    expect(m.actors.get('w')!.nextWander).toBe(0);
  });

  it('first wanders 4 to 12 s after arriving', () => {
    const m = model();
    m.sync([session('a')], 1000);
    expect(m.actors.get('a')!.nextWander).toBe(1000 + 4000 + 0.5 * 8000);
  });
});

describe('touching and casting', () => {
  it('touching hops, draws a rune and a ring and 18 sparks, and says a spell', () => {
    const m = model();
    m.sync([session('a', { agent: 'codex' })], 0);
    m.touch('a', 0);
    const a = m.actors.get('a')!;
    expect(a.hopT).toBe(0.45);
    expect(m.effects.map((e) => [e.kind, e.colour])).toEqual([['rune', 0x66d9a0], ['ring', 0x66d9a0]]);
    expect(m.sparks).toHaveLength(18);
    expect(a.say).toBe('가속!');
    expect(a.sayUntil).toBe(1600);
  });

  it('touching at court draws ink and a seal with 14 falling petals', () => {
    const m = model(true);
    m.sync([session('a', { status: 'injured' })], 0);
    m.touch('a', 0);
    expect(m.effects.map((e) => e.kind)).toEqual(['ink', 'seal']);
    expect(m.sparks).toHaveLength(14);
    expect(m.sparks.every((s) => s.vy > 0)).toBe(true);
    expect(m.actors.get('a')!.say).toBe('어의를 부르라!');
  });

  it.each([
    ['hall, level 1', false, 6 * MIN, 9, 3200],
    ['hall, level 2', false, 11 * MIN, 18, 1500],
    ['court, level 1', true, 6 * MIN, 6, 3200],
    ['court, level 2', true, 11 * MIN, 12, 1500],
  ])('a long wait casts (%s)', (_, court, ago, sparks, pause) => {
    const m = model(court);
    m.sync([waiting('a', ago)], 0);
    m.frame(1 / 60, 100, WALL);
    const a = m.actors.get('a')!;
    expect(m.sparks).toHaveLength(sparks);
    expect(a.nextCast).toBe(100 + pause);
    expect(a.hopT).toBeGreaterThan(0);
    m.frame(1 / 60, 200, WALL);
    expect(m.sparks).toHaveLength(sparks);
  });

  it('casts gold at level 2 in the hall, and not at all under five minutes', () => {
    const m = model();
    m.sync([waiting('hot', 11 * MIN), waiting('new', 4 * MIN)], 0);
    m.frame(1 / 60, 100, WALL);
    expect(new Set(m.sparks.map((s) => s.colour))).toEqual(new Set([0xf4c542]));
    expect(m.actors.get('new')!.nextCast).toBe(0);
  });

  it('bursts 10 sparks with a stamp, grey for a refusal', () => {
    const m = model();
    m.stampBurst(true);
    expect(m.sparks).toHaveLength(10);
    expect(m.sparks[0].colour).toBe(0x8a8f99);
  });

  it('lets sparks fall and die, and effects end after their duration', () => {
    const m = model();
    m.sync([session('a')], 0);
    m.touch('a', 0);
    run(m, 0, 700);
    expect(m.effects.map((e) => e.kind)).toEqual(['rune']);
    run(m, 700, 1500);
    expect(m.effects).toEqual([]);
    expect(m.sparks).toEqual([]);
  });
});

describe('calm mode', () => {
  it('jumps figures to their places, never hops and makes no sparks or effects', () => {
    const m = model(false, true);
    m.sync([session('e', { status: 'entering' }), waiting('w', 11 * MIN), session('r', { status: 'questing' })], 0);
    m.frame(1 / 12, 80, WALL);
    expect(at(m, 'e')).toEqual(SLOTS.lounge[0]);
    m.touch('e', 100);
    m.sync([session('e', { status: 'entering' }), waiting('w', 11 * MIN), session('r', { status: 'returned' })], 120);
    m.stampBurst(false);
    m.spotBurst({ id: 'vault', x: 262, y: 164, w: 48, h: 30 });
    m.frame(1 / 12, 160, WALL);
    expect(m.sparks).toEqual([]);
    expect(m.effects).toEqual([]);
    for (const a of m.actors.values()) {
      expect(a.hopT).toBe(0);
      expect(a.lift).toBe(0);
      expect(a.pose).toBe('idle0');
    }
    expect(m.actors.get('e')!.say).toBe('가속!');
  });

  it('clears the sparks already flying when it turns on', () => {
    const m = model();
    m.stampBurst(false);
    m.setCalm(true);
    expect(m.sparks).toEqual([]);
  });
});

describe('followers', () => {
  it('trail behind the figure, the odd ones lower, and walk while their work goes on', () => {
    const m = model(false, true);
    m.sync([session('a', { status: 'questing', companions: [companion('c1'), companion('c2', true)] })], 0);
    m.frame(1 / 60, 16, WALL);
    const [gx, gy] = SLOTS.gate[0];
    expect(m.actors.get('a')!.followers.map((f) => [f.x, f.y, f.label])).toEqual([
      [gx + 11, gy + 3, 'Explore · Grep'],
      [gx + 20, gy + 6, 'Explore · Grep ✓'],
    ]);
  });

  it('close a fifth of the distance each frame and stand behind a figure facing right', () => {
    const m = model();
    m.sync([session('a', { companions: [companion('c1', true)] })], 0);
    const a = m.actors.get('a')!;
    a.face = 1;
    a.followers = [{ id: 'c1', x: a.x - 11 - 10, y: a.y + 3, done: true, pose: 'idle0', label: '' }];
    m.frame(1 / 60, 16, WALL);
    expect(a.followers[0].x).toBeCloseTo(a.x - 11 - 8);
    expect(a.followers[0].pose.startsWith('walk')).toBe(true);
  });

  it('uses the companion term when the kind is empty', () => {
    const m = model(false, true);
    m.sync([session('a', { companions: [{ ...companion('c1'), kind: '', tool: 'Bash' }] })], 0);
    m.frame(1 / 60, 16, WALL);
    expect(m.actors.get('a')!.followers[0].label).toBe('동료 · Bash');
  });
});

describe('when the scene is still', () => {
  it('is busy while a figure walks in and still once it stands, until it wanders', () => {
    const m = model();
    m.sync([session('e', { status: 'entering' })], 0);
    m.frame(1 / 60, 16, WALL);
    expect(m.busy()).toBe(true);
    const end = run(m, 16, 5000);
    m.sync([session('e', { status: 'idle' })], end);
    run(m, end, 3000);
    expect(m.busy()).toBe(false);
    const wander = m.actors.get('e')!.nextWander;
    expect(m.dueTimes(end + 3000, WALL)).toContain(wander);
  });

  it('is busy after a touch until its hop, sparks and effects are over', () => {
    const m = model();
    m.sync([session('i', { status: 'idle' })], 0);
    m.frame(1 / 60, 16, WALL);
    expect(m.busy()).toBe(false);
    m.touch('i', 20);
    expect(m.busy()).toBe(true);
    expect(m.sparking()).toBe(true);
    run(m, 20, 500);
    expect(m.busy()).toBe(true);
    run(m, 520, 1000);
    expect(m.busy()).toBe(false);
    expect(m.sparking()).toBe(false);
    expect(m.dueTimes(1520, WALL)).toContain(20 + 1600);
  });

  it('is busy while followers catch up with their figure', () => {
    const m = model();
    m.sync([session('w', { status: 'idle', companions: [companion('c1')] })], 0);
    m.frame(1 / 60, 16, WALL);
    expect(m.busy()).toBe(true);
    run(m, 16, 2000);
    expect(m.busy()).toBe(false);
  });

  it('wakes when a wait grows by a minute, when a silent session goes quiet and when a nag casts', () => {
    const m = model();
    m.sync([waiting('a', 6 * MIN + 20_000), session('q', { status: 'questing', updated: WALL - 1000 })], 0);
    m.frame(1 / 60, 100, WALL);
    const due = m.dueTimes(100, WALL);
    expect(due).toContain(100 + 40_000);
    expect(due).toContain(100 + 7_200_000 - 1000);
    expect(due).toContain(m.actors.get('a')!.nextCast);
    expect(m.actors.get('a')!.nextCast).toBeGreaterThan(100);
  });

  it('leaves nothing due by itself in calm mode but the minutes of a wait', () => {
    const m = model(false, true);
    m.sync([session('i', { status: 'idle' }), waiting('a', 6 * MIN)], 0);
    m.frame(1 / 60, 16, WALL);
    expect(m.busy()).toBe(false);
    expect(m.dueTimes(16, WALL).filter((t) => t > 16)).toEqual([16 + MIN]);
  });
});
