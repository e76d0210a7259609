import type { Adventurer } from '../bridge/types';
import { companionText, countWaiting, nagLevel, oldestWait } from '../ui/helpers';
import { cardKey } from './card';
import { assignTargets, DOOR, heldPoint, wander, zoneOf, type Placed, type Spot } from './layout';
import { dropLine, MINUTE_MS, QUIET_MS, touchLine } from './say';

// The moving part of the hall without any drawing: figures, their followers, sparks and
// effects. Times: `now` is the page's high-resolution clock, `wall` Unix ms.

export type Pose = 'idle0' | 'idle1' | 'walk0' | 'walk1';

export interface Follower {
  id: string;
  x: number;
  y: number;
  done: boolean;
  pose: Pose;
  label: string;
}

export interface ActorState extends Placed {
  tx: number;
  ty: number;
  t: number;
  face: 1 | -1;
  moving: boolean;
  hopT: number;
  lift: number;
  pose: Pose;
  say: string | null;
  sayUntil: number;
  nextWander: number;
  nextCast: number;
  doneUntil: number;
  alpha: number;
  followers: Follower[];
  key: string;
}

export interface Spark {
  x: number;
  y: number;
  vx: number;
  vy: number;
  life: number;
  colour: number;
  gravity: number;
  size: number;
}

export type EffectKind = 'rune' | 'ring' | 'ink' | 'seal';

export interface Effect {
  kind: EffectKind;
  x: number;
  y: number;
  t: number;
  dur: number;
  colour: number;
}

const DURATION: Record<EffectKind, number> = { rune: 1, ring: 0.6, ink: 0.9, seal: 1.1 };
const HOP = 0.45;
const SPEED = 48;
const GRAVITY = 40;
const GOLD = 0xf4c542;
const PALE = 0xfff3c4;
const SEAL_RED = 0xc0392b;
const INK = 0x2b2233;
const PETALS = [0xf2a7b8, 0xfbd3dc];
const AGENT_COLOURS: Record<string, number> = { codex: 0x66d9a0, gemini: 0x6fb0ff, claude: 0xb48cf0 };
const HURT_GREEN = 0x6fe08a;

export function agentColour(agent: string): number {
  return AGENT_COLOURS[agent] ?? AGENT_COLOURS.claude;
}

interface Burst {
  n: number;
  x: number;
  y: number;
  // Half sizes of the area the sparks start in.
  dx?: number;
  dy?: number;
  angle: [number, number];
  speed: [number, number];
  life: [number, number];
  colours: number[];
  gravity?: number;
  size?: number;
}

const UP = -Math.PI / 2;
const DOWN = Math.PI / 2;
const ROUND: [number, number] = [0, 2 * Math.PI];

const walkPose = (t: number): Pose => (Math.floor(t) % 2 ? 'walk1' : 'walk0');
const idlePose = (t: number): Pose => (Math.floor(t) % 2 ? 'idle1' : 'idle0');

export class HallModel {
  readonly actors = new Map<string, ActorState>();
  sparks: Spark[] = [];
  effects: Effect[] = [];
  calm = false;
  // The window is on screen with the focus: only then do figures wander and the working ones
  // throw sparks, which would otherwise keep an unwatched hall drawing for ever.
  ambient = true;
  waitN = 0;
  // The actor whose card is open does not wander off.
  cardId: string | null = null;
  // A follower still closed in on its figure in the last frame.
  private stirred = false;

  constructor(readonly court: boolean, private random: () => number = Math.random) {}

  // Takes a new state; answers the ids whose card-relevant fields changed.
  sync(sessions: Adventurer[], now: number): Set<string> {
    const changed = new Set<string>();
    const fresh: ActorState[] = [];
    const ids = new Set(sessions.map((s) => s.id));
    for (const s of sessions) {
      let a = this.actors.get(s.id);
      if (!a) {
        a = this.add(s, now);
        if (s.status !== 'entering') fresh.push(a);
        continue;
      }
      if (s.status === 'returned' && a.session.status !== 'returned') {
        a.doneUntil = now + 8000;
        this.burst({ n: 14, x: a.x, y: a.y - 20, dx: 4, angle: [UP - 1.2, UP + 1.2], speed: [20, 50], life: [0.8, 1.3], colours: [GOLD], size: 2 });
      }
      const key = cardKey(s);
      if (key !== a.key) changed.add(s.id);
      a.key = key;
      a.session = s;
    }
    for (const a of this.actors.values()) {
      if (ids.has(a.session.id) || a.session.status === 'leaving') continue;
      a.session = { ...a.session, status: 'leaving', pending: [] };
      a.held = false;
      changed.add(a.session.id);
    }
    const w = countWaiting(sessions);
    this.waitN = w.here + w.terminal;
    this.retarget();
    for (const a of fresh) [a.x, a.y] = [a.tx, a.ty];
    return changed;
  }

  // True while anything moves smoothly by itself: figures walking, hopping, held or fading out,
  // followers catching up, effects.
  busy(): boolean {
    if (this.effects.length || this.stirred) return true;
    for (const a of this.actors.values()) {
      if (a.moving || a.held || a.hopT > 0 || a.session.status === 'leaving') return true;
    }
    return false;
  }

  // Sparks in the air: they move in steps, like the fire.
  sparking(): boolean {
    return this.sparks.length > 0;
  }

  // The times ahead, on the page's clock, at which a still scene changes by itself: a line ends,
  // a figure starts to wander or to cast, a wait grows by a minute, a silent session goes quiet.
  dueTimes(now: number, wall: number): number[] {
    const times: number[] = [];
    const onPage = (w: number) => now + (w - wall);
    for (const a of this.actors.values()) {
      const s = a.session;
      times.push(a.sayUntil, a.doneUntil);
      if (this.wanders(a)) times.push(a.nextWander);
      if (s.status === 'questing') times.push(onPage(s.updated + QUIET_MS));
      if (s.status !== 'awaiting') continue;
      const since = oldestWait(s) ?? s.question?.since ?? null;
      if (since === null) continue;
      times.push(onPage(since + MINUTE_MS * (Math.floor((wall - since) / MINUTE_MS) + 1)));
      if (!this.calm && nagLevel(oldestWait(s), wall) > 0) times.push(a.nextCast);
    }
    return times;
  }

  // One animation step; answers the ids of the actors that left for good.
  frame(dt: number, now: number, wall: number): string[] {
    this.stirred = false;
    let reassign = false;
    for (const a of this.actors.values()) {
      if (!this.wanders(a) || now < a.nextWander) continue;
      const w = wander(now, this.random);
      [a.wx, a.wy, a.nextWander] = [w.wx, w.wy, w.next];
      reassign = true;
    }
    if (reassign) this.retarget();
    const gone: string[] = [];
    for (const a of this.actors.values()) {
      this.step(a, dt, now, wall);
      if (a.session.status === 'leaving' && !a.moving) {
        a.alpha -= 2 * dt;
        if (a.alpha <= 0) {
          this.actors.delete(a.session.id);
          gone.push(a.session.id);
          continue;
        }
      }
      this.trail(a);
    }
    for (const sp of this.sparks) {
      sp.x += sp.vx * dt;
      sp.y += sp.vy * dt;
      sp.vy += sp.gravity * dt;
      sp.life -= dt;
    }
    this.sparks = this.sparks.filter((sp) => sp.life > 0);
    for (const e of this.effects) e.t += dt;
    this.effects = this.effects.filter((e) => e.t < e.dur);
    return gone;
  }

  hold(id: string): void {
    const a = this.actors.get(id);
    if (a && a.session.status !== 'leaving') a.held = true;
  }

  // Moves a held figure under a pointer at a world point.
  moveHeld(id: string, px: number, py: number): void {
    const a = this.actors.get(id);
    if (!a?.held) return;
    [a.x, a.y] = heldPoint(px, py);
    [a.tx, a.ty] = [a.x, a.y];
  }

  // Puts a held figure down: it stays there while its status lasts.
  drop(id: string, now: number): void {
    const a = this.actors.get(id);
    if (!a?.held) return;
    a.held = false;
    a.pinned = { x: a.x, y: a.y, status: a.session.status };
    this.hop(a);
    this.burst({ n: 8, x: a.x, y: a.y - 2, dx: 3, angle: [Math.PI + 0.3, 2 * Math.PI - 0.3], speed: [15, 35], life: [0.4, 0.7], colours: [PALE] });
    this.speak(a, dropLine(this.court), now);
    this.retarget();
  }

  touch(id: string, now: number): void {
    const a = this.actors.get(id);
    if (!a) return;
    this.hop(a);
    const [hx, hy] = this.hand(a);
    if (this.court) {
      this.effect('ink', hx, hy, INK);
      this.effect('seal', hx, hy, SEAL_RED);
      this.petals(a, 14);
    } else {
      const colour = a.session.status === 'injured' ? HURT_GREEN : agentColour(a.session.agent);
      this.effect('rune', hx, hy, colour);
      this.effect('ring', hx, hy, colour);
      this.burst({ n: 18, x: a.x, y: a.y - 6, dx: 6, dy: 3, angle: [UP - 0.6, UP + 0.6], speed: [15, 40], life: [0.7, 1.2], colours: [colour], gravity: -10, size: 1.5 });
    }
    this.speak(a, touchLine(a.session.status, this.court, this.random), now);
  }

  unpin(id: string): void {
    const a = this.actors.get(id);
    if (!a) return;
    a.pinned = null;
    this.retarget();
  }

  setCalm(on: boolean): void {
    this.calm = on;
    if (!on) return;
    this.sparks = [];
    this.effects = [];
    for (const a of this.actors.values()) a.hopT = 0;
  }

  stampBurst(deny: boolean): void {
    this.burst({ n: 10, x: 160, y: 60, angle: ROUND, speed: [30, 70], life: [0.6, 1], colours: [deny ? 0x8a8f99 : SEAL_RED], size: 2 });
  }

  // What pressing a piece of furniture looks like.
  spotBurst(spot: Spot): void {
    const cx = spot.x + spot.w / 2;
    const cy = spot.y + spot.h / 2;
    switch (spot.id) {
      case 'board':
        return this.burst({ n: 10, x: cx, y: spot.y + 6, dx: spot.w / 2 - 4, dy: 4, angle: [DOWN - 0.4, DOWN + 0.4], speed: [8, 20], life: [1.2, 1.8], colours: [0xf4ead2, 0xe8dcc0], gravity: 10, size: 2 });
      case 'desk':
        return this.court ? this.effect('seal', 160, 46, SEAL_RED) : this.effect('ring', 160, 46, GOLD);
      case 'gate':
        return this.burst({ n: 12, x: cx, y: cy, dx: 18, dy: 20, angle: [-0.5, 0.5], speed: [10, 25], life: [1.2, 1.8], colours: [0xffffff], gravity: 0, size: 1.5 });
      case 'infirmary':
        return this.burst({ n: 10, x: cx, y: spot.y + spot.h - 10, dx: 18, dy: 6, angle: [UP - 0.3, UP + 0.3], speed: [10, 20], life: [1, 1.6], colours: [HURT_GREEN], gravity: -6, size: 1.5 });
      case 'vault':
        return this.burst({ n: 16, x: 288, y: 172, angle: [UP - 0.9, UP + 0.9], speed: [40, 80], life: [0.8, 1.2], colours: [GOLD, 0xe0b23a], gravity: 160, size: 2 });
      case 'hearth':
        return this.burst({ n: 16, x: cx, y: spot.y + spot.h * 0.7, dx: spot.w / 4, dy: 3, angle: [UP - 0.4, UP + 0.4], speed: [20, 40], life: [0.8, 1.4], colours: [0xff8a2a, GOLD, 0xe0702a], gravity: -10, size: 1.5 });
    }
  }

  private wanders(a: ActorState): boolean {
    return this.ambient && !this.calm && !a.pinned && !a.held && a.session.id !== this.cardId && zoneOf(a.session.status) === 'lounge';
  }

  private add(s: Adventurer, now: number): ActorState {
    const a: ActorState = {
      session: s, held: false, pinned: null, wx: 0, wy: 0, x: DOOR[0], y: DOOR[1], tx: DOOR[0], ty: DOOR[1],
      t: this.random() * 10, face: 1, moving: false, hopT: 0, lift: 0, pose: 'idle0', say: null, sayUntil: 0,
      nextWander: now + 4000 + this.random() * 8000, nextCast: 0, doneUntil: 0, alpha: 1, followers: [], key: cardKey(s),
    };
    this.actors.set(s.id, a);
    return a;
  }

  private retarget(): void {
    const targets = assignTargets([...this.actors.values()]);
    for (const a of this.actors.values()) {
      const t = targets.get(a.session.id);
      if (t) [a.tx, a.ty] = t;
    }
  }

  private step(a: ActorState, dt: number, now: number, wall: number): void {
    const s = a.session;
    a.t += dt;
    if (a.say && now >= a.sayUntil) a.say = null;
    if (a.held) {
      a.moving = false;
      a.pose = this.calm ? 'idle0' : walkPose(now / 120);
      a.lift = 5 + Math.sin(now / 90);
      return;
    }
    const dx = a.tx - a.x;
    const dy = a.ty - a.y;
    const d = Math.hypot(dx, dy);
    a.moving = d > 0.6;
    if (a.moving) {
      const len = this.calm ? d : Math.min(d, SPEED * dt);
      a.x += (dx / d) * len;
      a.y += (dy / d) * len;
      if (Math.abs(dx) > 0.3) a.face = dx < 0 ? -1 : 1;
    }
    const atGate = s.status === 'questing' && !a.moving && !a.pinned;
    if (atGate) a.face = -1;
    else if (s.status === 'awaiting' && !a.moving) a.face = a.x > 160 ? -1 : 1;
    if (this.calm) a.pose = 'idle0';
    else if (a.moving) a.pose = walkPose(a.t / 0.14);
    else if (atGate) {
      a.pose = walkPose(a.t / 0.22);
      if (this.ambient && this.random() < 3 * dt) this.burst({ n: 1, x: a.x - 8, y: a.y - 8, dy: 2, angle: [Math.PI - 0.4, Math.PI + 0.4], speed: [20, 40], life: [0.4, 0.7], colours: [PALE], gravity: 10, size: 1 });
    } else a.pose = idlePose(a.t / 0.6);
    a.hopT = this.calm ? 0 : Math.max(0, a.hopT - dt);
    a.lift = a.hopT > 0 ? Math.sin(Math.PI * (1 - a.hopT / HOP)) * 5 : 0;
    this.cast(a, now, wall);
  }

  // A request that waited too long makes its figure cast, faster the longer it waits.
  private cast(a: ActorState, now: number, wall: number): void {
    if (this.calm || a.session.status !== 'awaiting' || now < a.nextCast) return;
    const level = nagLevel(oldestWait(a.session), wall);
    if (level === 0) return;
    a.nextCast = now + (level === 2 ? 1500 : 3200);
    const [hx, hy] = this.hand(a);
    if (this.court) {
      this.effect('ink', hx, hy, INK);
      this.effect('seal', hx, hy, SEAL_RED);
      this.petals(a, level === 2 ? 12 : 6);
    } else {
      const colour = agentColour(a.session.agent);
      this.effect('rune', hx, hy, colour);
      this.effect('ring', hx, hy, colour);
      this.burst({ n: level === 2 ? 18 : 9, x: hx, y: hy, angle: ROUND, speed: [20, 45], life: [0.5, 0.9], colours: [level === 2 ? GOLD : colour], size: 1.5 });
    }
    this.hop(a);
  }

  // Followers trail behind their figure, each closing a fifth of the way every frame.
  private trail(a: ActorState): void {
    const old = new Map(a.followers.map((f) => [f.id, f]));
    const b = a.face === -1 ? 1 : -1;
    const works = a.session.status === 'questing';
    a.followers = a.session.companions.map((c, i) => {
      const f = old.get(c.id) ?? { id: c.id, x: a.x, y: a.y, done: c.done, pose: 'idle0' as Pose, label: '' };
      const ax = a.x + b * (11 + 9 * i);
      const ay = a.y + 3 + (i % 2 ? 3 : 0);
      const k = this.calm ? 1 : 0.2;
      const mx = (ax - f.x) * k;
      const my = (ay - f.y) * k;
      f.x += mx;
      f.y += my;
      if (Math.abs(mx) + Math.abs(my) > 0.01) this.stirred = true;
      const walking = Math.hypot(mx, my) > 0.5 || (!c.done && works);
      f.done = c.done;
      f.label = companionText(c);
      f.pose = this.calm ? 'idle0' : walking ? walkPose(a.t / 0.14) : idlePose(a.t / 0.6);
      return f;
    });
  }

  private hand(a: ActorState): [number, number] {
    return [a.x + a.face * 7, a.y - 7 - a.lift];
  }

  private hop(a: ActorState): void {
    if (!this.calm) a.hopT = HOP;
  }

  private speak(a: ActorState, line: { text: string; ms: number }, now: number): void {
    a.say = line.text;
    a.sayUntil = now + line.ms;
  }

  private petals(a: ActorState, n: number): void {
    this.burst({ n, x: a.x, y: a.y - 26, dx: 12, dy: 3, angle: [DOWN - 0.5, DOWN + 0.5], speed: [5, 15], life: [1, 1.6], colours: PETALS, gravity: 20, size: 2 });
  }

  private effect(kind: EffectKind, x: number, y: number, colour: number): void {
    if (!this.calm) this.effects.push({ kind, x, y, t: 0, dur: DURATION[kind], colour });
  }

  private burst(b: Burst): void {
    if (this.calm) return;
    const r = this.random;
    const within = ([lo, hi]: [number, number]) => lo + r() * (hi - lo);
    for (let i = 0; i < b.n; i++) {
      const angle = within(b.angle);
      const speed = within(b.speed);
      this.sparks.push({
        x: b.x + (r() * 2 - 1) * (b.dx ?? 0), y: b.y + (r() * 2 - 1) * (b.dy ?? 0),
        vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed, life: within(b.life),
        colour: b.colours[Math.floor(r() * b.colours.length) % b.colours.length], gravity: b.gravity ?? GRAVITY, size: b.size ?? 1,
      });
    }
  }
}
