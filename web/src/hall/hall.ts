import './hall.css';
import 'pixi.js/unsafe-eval';
import { Application, Container, Graphics, Sprite, Text, Texture, TextureSource, Ticker } from 'pixi.js';
import type { Adventurer, Decision } from '../bridge/types';
import { figureCanvas, shade, tintFor, type Pose as GridPose } from '../theme/sprites';
import { currentTheme, roleOf, T } from '../theme/theme';
import type { SpriteRole } from '../theme/builtins';
import { button, el } from '../ui/dom';
import { emit } from '../ui/events';
import { answerable, nagLevel, oldestWait } from '../ui/helpers';
import { pageVisibility } from '../ui/visibility';
import { awaitingAlpha, hoverAlpha, outlined, OUTLINE, placeLabels, unclutter, type BubbleBox, type LabelBox, type Rect } from './bubbles';
import { actorCard, boardCard, clampCard, infirmaryCard, placeCard, shortLabel, type CardAction, type ListCard, type Pos } from './card';
import { detailsShown, hallScale, litSpots, spots, WORLD, type Spot } from './layout';
import { Cover } from './cover';
import { frameRate, nextStep, pace, ratesFor, stepOf, wakeIn } from './pace';
import { sayLine, type Line, type Tone } from './say';
import { HallModel, type ActorState, type Pose } from './scene';

export function usePixelScaling(): void {
  TextureSource.defaultOptions.scaleMode = 'nearest';
}

interface Frames {
  idle: Texture[];
  walk: Texture[];
}

function frameOf(f: Frames, pose: Pose): Texture {
  return { idle0: f.idle[0], idle1: f.idle[1], walk0: f.walk[0], walk1: f.walk[1] }[pose];
}

const frameCache = new Map<string, Frames>();

// Hall textures of a role in a tint, cached per theme, role and tint.
export function agentFrames(role: SpriteRole, tint: string): Frames {
  const theme = currentTheme();
  const key = `${theme.id}|${role}|${tint}`;
  let f = frameCache.get(key);
  if (!f) {
    const tex = (pose: GridPose) => Texture.from(figureCanvas(theme, role, tint, pose));
    f = { idle: [tex('stand'), tex('idleLow')], walk: [tex('walkA'), tex('walkB')] };
    frameCache.set(key, f);
  }
  return f;
}

const FONT = 'sans-serif';
const DARK = 0x2b2233;
const CREAM = 0xfff3c4;
const TONES: Record<Tone, { fill: number; border: number }> = {
  seal: { fill: CREAM, border: 0xc0392b },
  done: { fill: 0xe9fbe4, border: DARK },
  hurt: { fill: 0xffe4e4, border: DARK },
  plain: { fill: 0xffffff, border: DARK },
};
const TAIL = 5;

let measurer: CanvasRenderingContext2D | null = null;

// Width of a text as the browser draws it: the renderer's own measure comes out narrower for
// some fallback fonts, which would cut the last letters off a bubble.
function drawnWidth(t: Text): number {
  measurer ??= document.createElement('canvas').getContext('2d');
  if (!measurer) return t.width;
  measurer.font = `${t.style.fontWeight} ${t.style.fontSize}px ${t.style.fontFamily}`;
  return Math.max(t.width, measurer.measureText(t.text).width);
}

interface Bubble {
  c: Container;
  box: Graphics;
  text: Text;
  key: string;
  w: number;
  h: number;
}

function makeBubble(): Bubble {
  const c = new Container();
  const box = new Graphics();
  const text = new Text({ text: '', style: { fontFamily: FONT, fontSize: 12, fontWeight: 'bold', fill: DARK, padding: 4 } });
  text.position.set(5, 5);
  c.addChild(box, text);
  return { c, box, text, key: '', w: 0, h: 0 };
}

// Redraws a bubble only when its words or tone change; its height includes the tail.
function paintBubble(b: Bubble, line: Line): void {
  const key = line.tone + '|' + line.text;
  if (b.key === key) return;
  b.key = key;
  b.text.text = line.text;
  const w = Math.ceil(drawnWidth(b.text)) + 10;
  const h = Math.ceil(b.text.height) + 10;
  const { fill, border } = TONES[line.tone];
  const cx = Math.round(w / 2);
  b.box.clear()
    .roundRect(0, 0, w, h, 5).fill(fill).stroke({ color: border, width: 2 })
    .poly([cx - 4, h - 1.5, cx, h + TAIL, cx + 4, h - 1.5]).fill(fill)
    .moveTo(cx - 4, h).lineTo(cx, h + TAIL).lineTo(cx + 4, h).stroke({ color: border, width: 2 });
  b.w = w;
  b.h = h + TAIL;
}

function smallText(size: number): Text {
  const t = new Text({ text: '', style: { fontFamily: FONT, fontSize: size, fill: 0xfff3c4, stroke: { color: DARK, width: 3 }, padding: 4 } });
  t.anchor.set(0.5, 0);
  return t;
}

interface FollowerView {
  sprite: Sprite;
  label: Text;
}

interface ActorView {
  frames: Frames;
  small: Frames;
  sprite: Sprite;
  label: Text;
  bubble: Bubble;
  // Screen rectangle of the bubble while it shows.
  hit: { x: number; y: number; w: number; h: number } | null;
  followers: Map<string, FollowerView>;
}

type CardOf = { kind: 'actor'; id: string } | { kind: 'board' } | { kind: 'infirmary' };

interface OpenCard {
  of: CardOf;
  el: HTMLElement;
  sig: string;
  // Place in canvas pixels.
  pos: Pos;
  // The navigation button to give the focus back to, when the card was opened from the keyboard.
  back: HTMLElement | null;
}

interface Drag {
  id: string;
  sx: number;
  sy: number;
  held: boolean;
  pointer: number;
}

const SPOT_NAMES: Record<Spot['id'], (court: boolean) => string> = {
  board: () => T.board, desk: () => T.desk, gate: () => T.gate, infirmary: () => T.infirmary, vault: () => T.vault,
  hearth: (court) => (court ? '청사초롱' : '벽난로'),
};

function spotTip(id: Spot['id'], court: boolean): string {
  switch (id) {
    case 'board': return `${T.board} — 맡긴 일(할 일) 보기`;
    case 'desk': return `${T.desk} — ${T.approve}`;
    case 'gate': return `${T.gate} — ${T.newQuest}`;
    case 'infirmary': return `${T.infirmary} — 다친 ${T.member}`;
    case 'vault': return `${T.vault} 열기`;
    case 'hearth': return court ? '청사초롱 — 승정원 일기·품계' : '벽난로 — 원정 일지·레벨';
  }
}

function hex(c: string): number {
  return parseInt(c.slice(1), 16);
}

// Time of the fire, lanterns and clouds in calm mode: a still picture.
const CALM_TIME = 1.3;
// How long a decision's stamp shows, in seconds.
const STAMP_S = 1.4;
// The longest time step of a frame, in seconds: a scene stopped for longer does not jump.
const MAX_DT = 0.25;

// The pixel room behind everything: one figure per live session, at the place of its state.
export class Hall {
  readonly app = new Application();
  private model = new HallModel(false);
  private world = new Container();
  private ambient = new Graphics();
  private figures = new Container();
  private fx = new Graphics();
  private hoverG = new Graphics();
  private stampText = new Text({ text: '', style: { fontFamily: FONT, fontSize: 26, fontWeight: '900', fill: 0xc0392b, stroke: { color: CREAM, width: 4 } } });
  private stampAt = -1;
  private overlay = new Container();
  private heldLayer = new Container();
  private badge = makeBubble();
  private tip = new Container();
  private tipBox = new Graphics();
  private tipText = new Text({ text: '', style: { fontFamily: FONT, fontSize: 12, fill: DARK, padding: 4 } });
  private tipKey = '';
  private signs: { t: Text; x: number; y: number }[] = [];
  private views = new Map<string, ActorView>();
  private sessions: Adventurer[] = [];
  private scale = 1;
  private court = false;
  private hover: Spot | null = null;
  private navFocus: Spot['id'] | null = null;
  private drag: Drag | null = null;
  private spotPress: Spot | null = null;
  private card: OpenCard | null = null;
  private cardPressed = false;
  private cardStale = false;
  private host: HTMLElement | null = null;
  private navButtons = new Map<Spot['id'], HTMLButtonElement>();
  // Something changed that the next frame must show.
  private dirty = true;
  // A shown bubble pulses, which even calm mode animates.
  private pulsing = false;
  private wakeTimer: ReturnType<typeof setTimeout> | null = null;
  private cover: Cover | null = null;
  // The page clock of the last frame while the scene moves in steps, which the ticker, stopped
  // between them, does not count.
  private stepFrom: number | null = null;
  private stepAsk: number | null = null;
  // Frames drawn so far, for tests that check the hall stays still.
  frames = 0;
  // Frame cap and step for how the web view paints.
  private readonly rates = ratesFor(location.search);
  // Frames per second at most, and what a draw has lately taken in ms.
  private cap = this.rates.cap;
  private drawMs = 0;
  // A new state skips the next draw once, so that the page paints its rows and posters before
  // a slow renderer takes its time; not twice running, so that bursts still move the hall.
  private yieldOnce = false;
  private yielded = false;

  async init(host: HTMLElement): Promise<void> {
    this.host = host;
    const theme = currentTheme();
    this.court = theme.scene === 'joseon-court';
    const calm = this.model.calm;
    this.model = new HallModel(this.court);
    this.model.setCalm(calm);
    this.model.ambient = pageVisibility.focused;
    // A 2-D canvas: without a GPU the web view paints the page with the CPU, and a GL canvas
    // there costs a software GL's frame besides.
    await this.app.init({
      resizeTo: host, background: theme.palette.bg, antialias: false,
      resolution: Math.min(window.devicePixelRatio || 1, 2), autoDensity: true, preference: 'canvas',
    });
    // The renderer's own ticker (texture clean-up, pointer checks over moving figures) asks for
    // every frame of the page while it runs, even when the hall draws nothing: it runs only
    // beside the hall's (`run`).
    Ticker.system.autoStart = false;
    this.app.canvas.setAttribute('aria-hidden', 'true');
    host.append(this.app.canvas);
    this.figures.sortableChildren = true;
    this.stampText.anchor.set(0.5);
    this.stampText.position.set(160, 54);
    this.stampText.rotation = -0.18;
    this.stampText.visible = false;
    this.world.addChild(this.room(), this.figures, this.fx, this.hoverG, this.stampText);
    this.tip.addChild(this.tipBox, this.tipText);
    this.tipText.position.set(6, 4);
    this.tip.visible = false;
    this.overlay.addChild(this.badge.c, this.tip);
    this.app.stage.addChild(this.world, this.overlay, this.heldLayer);
    this.buildNav(host);
    this.wireInput();
    this.layout();
    new ResizeObserver(() => this.layout()).observe(host);
    // The hall draws itself at the end of its frame, so that it can skip a draw and time one.
    this.app.ticker.remove(this.app.render, this.app);
    this.app.ticker.add((tk) => this.frame(tk.deltaMS / 1000));
    pageVisibility.listen(() => this.followVisibility());
    this.cover = new Cover(document, () => this.followVisibility());
  }

  // On screen and not under a dialog: only then is the hall drawn.
  private get watched(): boolean {
    return pageVisibility.shown && !this.cover?.covered;
  }

  // Asks for a frame: the ticker runs again, unless the hall is not watched.
  wake(): void {
    this.dirty = true;
    if (!this.watched) return;
    this.clearWake();
    this.run(true);
  }

  sync(sessions: Adventurer[]): void {
    this.sessions = sessions;
    this.wake();
    this.yieldOnce = !this.yielded;
    const changed = this.model.sync(sessions, performance.now());
    const of = this.card?.of;
    if (!of) return;
    if (of.kind === 'actor') {
      const a = this.model.actors.get(of.id);
      if (!a || a.session.status === 'leaving') this.closeCard();
      else if (changed.has(of.id)) this.refreshCard();
    } else if (this.listSig(of.kind) !== this.card?.sig) this.refreshCard();
  }

  stamp(decision: Decision | 'answer'): void {
    const word = decision === 'deny' ? T.stampDeny : decision === 'always' ? T.stampAlways : decision === 'answer' ? T.stampAnswer : T.stampApprove;
    this.stampText.text = word;
    this.stampText.style.fill = decision === 'deny' ? 0x5b5f6b : 0xc0392b;
    this.stampAt = performance.now();
    this.model.stampBurst(decision === 'deny');
    this.wake();
  }

  setCalm(on: boolean): void {
    this.model.setCalm(on);
    this.cap = on ? Math.min(12, this.rates.cap) : this.rates.cap;
    this.app.ticker.maxFPS = frameRate(this.cap, this.drawMs);
    this.wake();
  }

  // Page position of a world point, and of a figure just above its feet: for tests that drive
  // the scene with the pointer.
  pagePoint(x: number, y: number): { x: number; y: number } {
    const r = this.app.canvas.getBoundingClientRect();
    const [sx, sy] = this.toScreen(x, y);
    return { x: r.left + sx, y: r.top + sy };
  }

  actorPoint(id: string): { x: number; y: number } | null {
    const a = this.model.actors.get(id);
    return a ? this.pagePoint(a.x, a.y - 6 - a.lift) : null;
  }

  useSpot(spot: Spot, back: HTMLElement | null = null): void {
    const id = spot.id;
    this.model.spotBurst(spot);
    this.wake();
    this.closeCard();
    switch (id) {
      case 'desk': {
        const live = this.sessions.filter((s) => s.status !== 'leaving');
        const req = live.find((s) => s.pending.length);
        const q = live.find((s) => answerable(s));
        if (req) emit('quarn:poster', 'r' + req.pending[0].reqId);
        else if (q) emit('quarn:poster', 'q' + q.id);
        else emit('quarn:ledger');
        return;
      }
      case 'gate': return emit('quarn:term', {});
      case 'vault': return emit('quarn:vault');
      case 'hearth': return emit('quarn:work', { tab: 'diary' });
      case 'board':
      case 'infirmary':
        return this.showCard({ kind: id }, back);
    }
  }

  // ---- each frame

  private frame(tickDt: number): void {
    const now = performance.now();
    const dt = this.stepFrom === null ? tickDt : Math.min(MAX_DT, Math.max(0, now - this.stepFrom) / 1000);
    this.stepFrom = null;
    const step = stepOf(now, this.rates.stepMs);
    const calm = this.model.calm;
    this.model.cardId = this.card?.of.kind === 'actor' ? this.card.of.id : null;
    for (const id of this.model.frame(dt, now, Date.now())) this.dropView(id);
    const of = this.card?.of;
    if (of?.kind === 'actor' && !this.model.actors.has(of.id)) this.closeCard();
    this.drawAmbient(calm ? CALM_TIME : step / 1000);
    // The badge first: bubbles and names keep clear of it.
    this.drawBadge();
    this.drawActors(now, step);
    this.drawFx();
    this.drawHover(step);
    this.drawStamp(now);
    this.dirty = false;
    this.yielded = this.yieldOnce;
    if (this.yieldOnce) {
      this.yieldOnce = false;
      this.dirty = true;
    } else this.draw();
    this.pace(now);
  }

  // Draws the stage and follows what drawing costs: a slow renderer gets a lower frame rate.
  private draw(): void {
    const start = performance.now();
    this.app.render();
    this.drawMs = 0.7 * this.drawMs + 0.3 * (performance.now() - start);
    this.app.ticker.maxFPS = frameRate(this.cap, this.drawMs);
    this.frames++;
  }

  // Stops the ticker after this frame when nothing needs the next one, waking at the next step
  // of the stepped animations or the next thing due by itself.
  private pace(now: number): void {
    const busy = this.model.busy() || !!this.drag?.held || this.stamping(now);
    const ambient = !this.model.calm || this.pulsing;
    const next = pace({
      shown: this.watched, focused: pageVisibility.focused, busy, dirty: this.dirty, ambient, sparks: this.model.sparking(),
    });
    if (next === 'frame') return this.run(true);
    this.run(false);
    if (!this.watched) return;
    const due = this.model.dueTimes(now, Date.now());
    const ms = wakeIn(due, now);
    if (next === 'step') this.stepFrom = now;
    const stepAt = nextStep(now, this.rates.stepMs);
    if (next === 'step' && (ms === null || now + ms >= stepAt)) {
      // One frame of the page for the step, without the ticker's own frames before it.
      this.wakeTimer = setTimeout(() => {
        this.wakeTimer = null;
        this.stepAsk = requestAnimationFrame(() => {
          this.stepAsk = null;
          this.dirty = true;
          this.frame(0);
        });
      }, Math.ceil(stepAt - now));
    } else if (ms !== null) this.wakeTimer = setTimeout(() => this.wake(), Math.ceil(ms));
  }

  private followVisibility(): void {
    this.model.ambient = pageVisibility.focused;
    if (this.watched) return this.wake();
    this.clearWake();
    this.stepFrom = null;
    this.run(false);
  }

  private run(on: boolean): void {
    for (const ticker of [this.app.ticker, Ticker.system]) {
      if (on && !ticker.started) ticker.start();
      else if (!on) ticker.stop();
    }
  }

  private clearWake(): void {
    if (this.wakeTimer !== null) clearTimeout(this.wakeTimer);
    this.wakeTimer = null;
    if (this.stepAsk !== null) cancelAnimationFrame(this.stepAsk);
    this.stepAsk = null;
  }

  private stamping(now: number): boolean {
    return this.stampAt >= 0 && (now - this.stampAt) / 1000 <= STAMP_S;
  }

  private toScreen(x: number, y: number): [number, number] {
    return [this.world.x + x * this.scale, this.world.y + y * this.scale];
  }

  private toWorld(sx: number, sy: number): [number, number] {
    return [(sx - this.world.x) / this.scale, (sy - this.world.y) / this.scale];
  }

  private addView(a: ActorState): ActorView {
    const s = a.session;
    const role = roleOf(s.agent);
    const tint = tintFor(s.id);
    const frames = agentFrames(role, tint);
    const sprite = new Sprite(frames.idle[0]);
    sprite.anchor.set(0.5, 1);
    const label = smallText(10);
    label.text = shortLabel(s.name);
    const bubble = makeBubble();
    this.figures.addChild(sprite);
    this.overlay.addChildAt(label, 0);
    this.overlay.addChildAt(bubble.c, this.overlay.getChildIndex(this.badge.c));
    const v: ActorView = { frames, small: agentFrames(role, shade(tint, 1.45)), sprite, label, bubble, hit: null, followers: new Map() };
    this.views.set(s.id, v);
    return v;
  }

  private dropView(id: string): void {
    const v = this.views.get(id);
    if (!v) return;
    v.sprite.destroy();
    v.label.destroy();
    v.bubble.c.destroy({ children: true });
    for (const f of v.followers.values()) {
      f.sprite.destroy();
      f.label.destroy();
    }
    this.views.delete(id);
  }

  private drawActors(now: number, step: number): void {
    const w = this.app.screen.width;
    const h = this.app.screen.height;
    const wall = Date.now();
    const boxes: BubbleBox[] = [];
    const shown = new Map<string, { v: ActorView; a: ActorState; x: number; tone: Tone }>();
    const labels: LabelBox[] = [];
    for (const a of this.model.actors.values()) {
      const v = this.views.get(a.session.id) ?? this.addView(a);
      v.sprite.texture = frameOf(v.frames, a.pose);
      v.sprite.scale.x = a.face;
      v.sprite.position.set(Math.round(a.x), Math.round(a.y - a.lift));
      v.sprite.alpha = a.alpha;
      v.sprite.zIndex = a.y;
      const layer = a.held ? this.heldLayer : this.figures;
      if (v.sprite.parent !== layer) layer.addChild(v.sprite);
      if (a.held) {
        v.sprite.scale.set(a.face * this.scale, this.scale);
        v.sprite.position.set(...this.toScreen(a.x, a.y - a.lift));
      } else v.sprite.scale.set(a.face, 1);
      this.drawFollowers(a, v);
      const [fx, fy] = this.toScreen(a.x, a.y);
      const tag = { id: a.session.id, x: fx - v.label.width / 2 - 1, y: fy + 2, w: Math.ceil(v.label.width) + 2, h: Math.ceil(v.label.height) };
      (a.session.status === 'awaiting' ? labels.unshift(tag) : labels.push(tag));
      v.label.alpha = a.alpha;
      const line = sayLine({
        session: a.session, court: this.court, moving: a.moving, held: a.held,
        spoken: a.say, justDone: now < a.doneUntil, wall,
      });
      v.hit = null;
      if (!line) {
        v.bubble.c.visible = false;
        continue;
      }
      paintBubble(v.bubble, line);
      const [, top] = this.toScreen(a.x, a.y - a.lift);
      const bx = Math.round(clampTo(fx - v.bubble.w / 2, 2, w - v.bubble.w - 2));
      const by = Math.round(clampTo(top - (16 * this.scale + 2) - v.bubble.h, 2, h - v.bubble.h - 2));
      const kind = a.session.status === 'awaiting' ? 'awaiting' : a.session.status === 'injured' ? 'injured' : 'other';
      boxes.push({ id: a.session.id, kind, ...outlined({ x: bx, y: by, w: v.bubble.w, h: v.bubble.h }) });
      shown.set(a.session.id, { v, a, x: bx, tone: line.tone });
    }
    this.pulsing = false;
    const signs = this.signBoxes();
    const taken = [...signs];
    for (const [id, place] of unclutter(boxes, signs, { w, h })) {
      const { v, a, x, tone } = shown.get(id)!;
      if (tone === 'seal' && place.shown) this.pulsing = true;
      v.bubble.c.visible = place.shown;
      v.bubble.c.position.set(x, place.y + OUTLINE);
      if (place.shown) taken.push(outlined({ x, y: place.y + OUTLINE, w: v.bubble.w, h: v.bubble.h }));
      const pulse = tone === 'seal' ? awaitingAlpha(nagLevel(oldestWait(a.session), wall), step) : 1;
      v.bubble.c.alpha = a.alpha * pulse;
      if (place.shown) v.hit = { x, y: place.y + OUTLINE, w: v.bubble.w, h: v.bubble.h };
    }
    for (const [id, place] of placeLabels(labels, taken, { w, h })) {
      const v = this.views.get(id)!;
      v.label.visible = place.shown;
      // A pixel of room on either side keeps the rounded text inside its box.
      v.label.position.set(Math.round(place.x + 1 + v.label.width / 2), place.y);
    }
  }

  // Screen rectangles of the signs and the waiting badge on show, which bubbles keep clear of.
  private signBoxes(): Rect[] {
    const signs = this.signs.filter((s) => s.t.visible).map(({ t }) => ({ x: t.x - t.width / 2, y: t.y, w: t.width, h: t.height }));
    const b = this.badge;
    return b.c.visible ? [...signs, outlined({ x: b.c.x, y: b.c.y, w: b.w, h: b.h })] : signs;
  }

  private drawFollowers(a: ActorState, v: ActorView): void {
    const labels = detailsShown(this.scale);
    const ids = new Set(a.followers.map((f) => f.id));
    for (const [id, f] of v.followers) {
      if (ids.has(id)) continue;
      f.sprite.destroy();
      f.label.destroy();
      v.followers.delete(id);
    }
    for (const f of a.followers) {
      let fv = v.followers.get(f.id);
      if (!fv) {
        fv = { sprite: new Sprite(v.small.idle[0]), label: smallText(9) };
        fv.sprite.anchor.set(0.5, 1);
        this.figures.addChild(fv.sprite);
        this.overlay.addChildAt(fv.label, 0);
        v.followers.set(f.id, fv);
      }
      fv.sprite.texture = frameOf(v.small, f.pose);
      fv.sprite.scale.set(0.7 * a.face, 0.7);
      fv.sprite.position.set(Math.round(f.x), Math.round(f.y));
      fv.sprite.zIndex = f.y;
      fv.sprite.alpha = a.alpha * (f.done ? 0.45 : 1);
      if (fv.label.text !== f.label) fv.label.text = f.label;
      fv.label.visible = labels;
      fv.label.alpha = fv.sprite.alpha;
      const [lx, ly] = this.toScreen(f.x, f.y);
      fv.label.position.set(Math.round(lx), Math.round(ly + 1));
    }
  }

  private drawFx(): void {
    const g = this.fx.clear();
    for (const e of this.model.effects) {
      const p = e.t / e.dur;
      const alpha = 1 - p;
      switch (e.kind) {
        case 'ring':
          g.circle(e.x, e.y, 3 + p * 12).stroke({ color: e.colour, width: 1, alpha });
          break;
        case 'rune': {
          const r = 4 + p * 6;
          g.circle(e.x, e.y, r).stroke({ color: e.colour, width: 0.75, alpha });
          for (let i = 0; i < 6; i++) {
            const ang = p * 3 + (i * Math.PI) / 3;
            g.rect(e.x + Math.cos(ang) * r - 0.75, e.y + Math.sin(ang) * r * 0.5 - 0.75, 1.5, 1.5).fill({ color: e.colour, alpha });
          }
          break;
        }
        case 'ink':
          g.circle(e.x, e.y, 2 + p * 9).fill({ color: e.colour, alpha: alpha * 0.35 }).circle(e.x, e.y, 2 + p * 9).stroke({ color: e.colour, width: 1, alpha });
          break;
        case 'seal': {
          const s = 7 * (1.6 - Math.min(1, p * 4) * 0.6);
          g.rect(e.x - s / 2, e.y - s / 2, s, s).fill({ color: e.colour, alpha }).rect(e.x - s / 4, e.y - s / 4, s / 2, s / 2).stroke({ color: CREAM, width: 0.75, alpha });
          break;
        }
      }
    }
    for (const sp of this.model.sparks) {
      g.rect(sp.x - sp.size / 2, sp.y - sp.size / 2, sp.size, sp.size).fill({ color: sp.colour, alpha: Math.min(1, sp.life * 2) });
    }
  }

  private drawHover(step: number): void {
    const lit = this.drag?.held ? [] : litSpots(this.hover, this.navFocus, this.court);
    const g = this.hoverG.clear();
    const spot = lit[0];
    if (!spot) {
      this.tip.visible = false;
      return;
    }
    const alpha = hoverAlpha(step, this.model.calm);
    for (const s of lit) {
      g.rect(s.x + 0.5, s.y + 0.5, s.w - 1, s.h - 1).stroke({ color: 0xf4c542, width: 0.5, alpha });
      for (const [cx, cy] of [[s.x, s.y], [s.x + s.w - 3, s.y], [s.x, s.y + s.h - 3], [s.x + s.w - 3, s.y + s.h - 3]]) {
        g.rect(cx, cy, 3, 3).fill({ color: 0xf4c542, alpha });
      }
    }
    const text = spotTip(spot.id, this.court);
    if (this.tipKey !== text) {
      this.tipKey = text;
      this.tipText.text = text;
      const w = Math.ceil(drawnWidth(this.tipText)) + 12;
      const h = Math.ceil(this.tipText.height) + 8;
      this.tipBox.clear().roundRect(0, 0, w, h, 3).fill({ color: CREAM, alpha: 0.96 }).stroke({ color: DARK, width: 1.5 });
    }
    const [sx, sy] = this.toScreen(spot.x + spot.w / 2, spot.y);
    const bw = this.tipBox.width;
    const bh = this.tipBox.height;
    this.tip.position.set(
      Math.round(clampTo(sx - bw / 2, 2, this.app.screen.width - bw - 2)),
      Math.round(clampTo(sy - bh - 4, 2, this.app.screen.height - bh - 2)),
    );
    this.tip.visible = true;
  }

  private drawBadge(): void {
    const b = this.badge;
    if (this.model.waitN <= 0) {
      b.c.visible = false;
      return;
    }
    paintBubble(b, { text: `${T.awaiting} ${this.model.waitN}`, tone: 'seal' });
    const [x, y] = this.toScreen(160, 40);
    b.c.position.set(Math.round(x - b.w / 2), Math.round(y - b.h));
    b.c.visible = true;
  }

  private drawStamp(now: number): void {
    const age = (now - this.stampAt) / 1000;
    if (this.stampAt < 0 || age > STAMP_S) {
      this.stampText.visible = false;
      return;
    }
    this.stampText.visible = true;
    this.stampText.scale.set(age < 0.12 ? 2 - age / 0.12 : 1);
    this.stampText.alpha = age < 1 ? 1 : Math.max(0, 1 - (age - 1) * 2.5);
  }

  // Fire or lanterns and the clouds in the gate's sky, as functions of the time in seconds.
  private drawAmbient(t: number): void {
    const g = this.ambient.clear();
    const sky = { x: 12, y: 8, w: 46, h: 44 };
    for (const [speed, off, cy] of [[2.2, 0, 14], [1.4, 30, 26], [3, 55, 36]]) {
      const span = sky.w + 24;
      const cx = sky.x - 16 + ((t * speed + off) % span);
      for (const [dx, dy, w, h] of [[3, 0, 8, 2], [0, 2, 15, 3], [2, 5, 10, 1]]) {
        const x0 = Math.max(sky.x, cx + dx);
        const x1 = Math.min(sky.x + sky.w, cx + dx + w);
        if (x1 > x0) g.rect(x0, cy + dy, x1 - x0, h).fill({ color: 0xffffff, alpha: 0.85 });
      }
    }
    if (this.court) {
      for (const [x, phase] of [[82, 0], [216, 2.1]]) {
        const f = 0.75 + 0.15 * Math.sin(t * 5 + phase) + 0.1 * Math.sin(t * 11.3 + phase);
        g.circle(x + 7, 20, 14).fill({ color: 0xffd27a, alpha: 0.12 * f });
        g.rect(x + 3, 13, 8, 14).fill({ color: 0xffe6a0, alpha: 0.5 * f });
        g.rect(x + 5, 16, 4, 8).fill({ color: 0xfff6d8, alpha: f });
      }
      return;
    }
    g.rect(100, 61, 20, 3).fill(0x8a3a1a);
    for (let i = 0; i < 4; i++) {
      const h = 9 + 4 * Math.sin(t * 7 + i * 1.9) + 2 * Math.sin(t * 13.7 + i);
      const x = 101 + i * 4.5;
      g.rect(x, 62 - h, 5, h).fill(0xe0702a);
      g.rect(x + 1, 62 - h * 0.6, 3, h * 0.6).fill(0xf4c542);
    }
    g.circle(110, 52, 16).fill({ color: 0xff9a3a, alpha: 0.08 + 0.04 * Math.sin(t * 9) });
  }

  // ---- layout and the room

  private layout(): void {
    if (!this.host) return;
    this.wake();
    this.app.resize();
    const w = this.app.screen.width;
    const h = this.app.screen.height;
    this.scale = hallScale(w, h);
    this.world.scale.set(this.scale);
    this.world.position.set(Math.round((w - WORLD.w * this.scale) / 2), Math.round((h - WORLD.h * this.scale) / 2));
    for (const s of this.signs) {
      s.t.visible = detailsShown(this.scale);
      s.t.position.set(...this.toScreen(s.x, s.y).map(Math.round) as [number, number]);
    }
    if (this.card) this.keepCardInside();
  }

  // The furniture, drawn once from the theme's scene colours.
  private room(): Container {
    const c = currentTheme().sceneColors;
    const g = new Graphics();
    g.rect(0, 0, 320, 70).fill(hex(c.wall));
    for (let y = 10; y < 70; y += 10) g.rect(0, y, 320, 1).fill(hex(c.wallLine));
    g.rect(0, 68, 320, 4).fill(hex(c.trim));
    g.rect(0, 72, 320, 128).fill(hex(c.floor));
    for (let y = 80; y < 200; y += 12) g.rect(0, y, 320, 1).fill(hex(c.floorLine));
    for (let x = 20; x < 320; x += 40) g.rect(x, 72, 1, 128).fill(hex(c.floorSeam));
    g.rect(110, 112, 140, 72).fill(hex(c.rugTrim)).rect(114, 116, 132, 64).fill(hex(c.rug)).rect(124, 124, 112, 48).fill(hex(c.rugIn));
    g.rect(6, 2, 58, 64).fill(hex(c.trim)).rect(12, 8, 46, 58).fill(hex(c.sky));
    g.ellipse(24, 66, 22, 14).fill(hex(c.hill)).ellipse(50, 68, 20, 10).fill(hex(c.hill));
    g.rect(234, 10, 70, 46).fill(hex(c.furniture)).rect(237, 13, 64, 40).fill(hex(c.deskTop));
    for (let i = 0; i < 7; i++) g.rect(240 + (i % 4) * 15, 16 + Math.floor(i / 4) * 18, 11, 14).fill(0xf4ead2).rect(242 + (i % 4) * 15, 19 + Math.floor(i / 4) * 18, 7, 1).fill(0x6b5d52);
    if (this.court) {
      g.rect(82, 8, 14, 24).fill(0xc0392b).rect(216, 8, 14, 24).fill(0xc0392b);
      g.rect(84, 12, 10, 16).fill(hex(c.accent)).rect(218, 12, 10, 16).fill(hex(c.accent));
      g.rect(88, 4, 2, 4).fill(0x2e1d14).rect(222, 4, 2, 4).fill(0x2e1d14);
      g.rect(120, 4, 80, 30).fill(hex(c.sky)).poly([120, 34, 140, 14, 160, 34, 180, 12, 200, 34]).fill(hex(c.hill));
      g.circle(136, 12, 4).fill(0xc0392b).circle(184, 12, 4).fill(0xf2efe6);
    } else {
      g.rect(92, 16, 36, 48).fill(0x3a3038).rect(98, 30, 24, 34).fill(0x1b1116);
      g.rect(152, 4, 16, 26).fill(hex(c.banner)).rect(156, 10, 8, 8).fill(hex(c.accent));
      g.rect(196, 12, 24, 30).fill(hex(c.trim)).rect(199, 15, 18, 24).fill(hex(c.sky)).rect(207, 15, 2, 24).fill(hex(c.trim)).rect(199, 26, 18, 2).fill(hex(c.trim));
    }
    g.rect(62, 142, 20, 8).fill(hex(c.furniture)).rect(64, 150, 2, 6).fill(hex(c.trim)).rect(78, 150, 2, 6).fill(hex(c.trim));
    g.rect(260, 120, 22, 8).fill(hex(c.furniture)).rect(262, 128, 2, 6).fill(hex(c.trim)).rect(276, 128, 2, 6).fill(hex(c.trim));
    g.rect(126, 58, 68, 20).fill(hex(c.desk)).rect(126, 56, 68, 4).fill(hex(c.deskTop));
    g.rect(2, 136, 48, 50).fill(hex(c.furniture)).rect(6, 160, 40, 16).fill(0xf4ead2).rect(4, 140, 44, 4).fill(hex(c.trim));
    g.rect(8, 146, 4, 6).fill(0x6fe08a).rect(16, 146, 4, 6).fill(0xc0392b).rect(24, 146, 4, 6).fill(0x6fb0ff);
    g.rect(262, 164, 48, 30).fill(hex(c.furniture)).rect(266, 168, 40, 22).fill(hex(c.desk)).rect(282, 172, 8, 6).fill(hex(c.accent));
    g.rect(270, 160, 6, 4).fill(hex(c.accent)).rect(294, 161, 6, 3).fill(hex(c.accent));
    const room = new Container();
    const master = new Sprite(Texture.from(figureCanvas(currentTheme(), 'master', shade('#888888', 1), 'bodyOnly')));
    master.position.set(152, 42);
    room.addChild(g, this.ambient, master);
    const sign = (text: string, x: number, y: number) => {
      const t = new Text({ text, style: { fontFamily: FONT, fontSize: 10, fontWeight: 'bold', fill: 0xf4ead2, stroke: { color: DARK, width: 3 }, padding: 4 } });
      t.anchor.set(0.5, 0);
      t.alpha = 0.85;
      this.signs.push({ t, x, y });
      this.overlay.addChild(t);
    };
    sign(T.board, 270, 56);
    sign(T.desk, 160, this.court ? 78 : 64);
    sign(T.gate, 34, 0);
    sign(T.infirmary, 26, 128);
    sign(T.vaultShort, 288, 162);
    return room;
  }

  private buildNav(host: HTMLElement): void {
    const nav = el('nav', { class: 'hall-nav', 'aria-label': `${T.hall} 물건` });
    for (const s of spots(this.court)) {
      if (this.navButtons.has(s.id)) continue;
      const b = el('button', { type: 'button', title: spotTip(s.id, this.court), 'data-spot': s.id }, SPOT_NAMES[s.id](this.court));
      // A click without a pointer position came from the keyboard.
      b.addEventListener('click', (e) => this.useSpot(s, e.detail === 0 ? b : null));
      b.addEventListener('focus', () => ((this.navFocus = s.id), this.wake()));
      b.addEventListener('blur', () => ((this.navFocus = null), this.wake()));
      this.navButtons.set(s.id, b);
      nav.append(b);
    }
    host.append(nav);
  }

  // ---- pointer

  private wireInput(): void {
    const c = this.app.canvas;
    // Whatever the pointer does may light, move or open something.
    for (const ev of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'pointerleave']) c.addEventListener(ev, () => this.wake());
    c.addEventListener('pointerdown', (e) => this.onDown(e));
    c.addEventListener('pointermove', (e) => this.onMove(e));
    c.addEventListener('pointerup', (e) => this.onUp(e));
    c.addEventListener('pointercancel', () => this.onCancel());
    c.addEventListener('pointerleave', () => {
      if (!this.drag) this.hover = null;
    });
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.card) this.closeCard();
    });
    // The rebuild held back by a press waits for the click that ends it, so that the press
    // lands on the button it started on.
    window.addEventListener('pointerup', () => {
      this.cardPressed = false;
      if (this.cardStale) setTimeout(() => this.refreshCard(), 0);
    });
  }

  private hitActor(sx: number, sy: number): string | null {
    const [wx, wy] = this.toWorld(sx, sy);
    const live = [...this.model.actors.values()].filter((a) => a.session.status !== 'leaving');
    live.sort((a, b) => Number(b.held) - Number(a.held) || b.y - a.y);
    for (const a of live) {
      const fy = a.y - a.lift;
      if (Math.abs(wx - a.x) <= 9 && wy >= fy - 18 && wy <= fy + 2) return a.session.id;
    }
    for (const a of live) {
      const r = this.views.get(a.session.id)?.hit;
      if (r && sx >= r.x && sx <= r.x + r.w && sy >= r.y && sy <= r.y + r.h) return a.session.id;
    }
    return null;
  }

  private hitSpot(sx: number, sy: number): Spot | null {
    const [wx, wy] = this.toWorld(sx, sy);
    return spots(this.court).find((s) => wx >= s.x && wx < s.x + s.w && wy >= s.y && wy < s.y + s.h) ?? null;
  }

  private onDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const id = this.hitActor(e.offsetX, e.offsetY);
    if (id) {
      this.drag = { id, sx: e.offsetX, sy: e.offsetY, held: false, pointer: e.pointerId };
      this.app.canvas.setPointerCapture(e.pointerId);
      return;
    }
    this.spotPress = this.hitSpot(e.offsetX, e.offsetY);
    if (!this.spotPress) this.closeCard();
  }

  private onMove(e: PointerEvent): void {
    const c = this.app.canvas;
    const d = this.drag;
    if (d) {
      if (!d.held && Math.hypot(e.offsetX - d.sx, e.offsetY - d.sy) > 5) {
        d.held = true;
        this.model.hold(d.id);
        this.closeCard();
      }
      if (d.held) this.model.moveHeld(d.id, ...this.toWorld(e.offsetX, e.offsetY));
      c.style.cursor = d.held ? 'grabbing' : 'pointer';
      return;
    }
    // A figure in front of a piece of furniture takes the press, so the furniture is not lit.
    const onFigure = !!this.hitActor(e.offsetX, e.offsetY);
    this.hover = onFigure ? null : this.hitSpot(e.offsetX, e.offsetY);
    c.style.cursor = this.hover || onFigure ? 'pointer' : '';
  }

  private onUp(e: PointerEvent): void {
    const d = this.drag;
    if (d) {
      this.drag = null;
      if (this.app.canvas.hasPointerCapture(d.pointer)) this.app.canvas.releasePointerCapture(d.pointer);
      if (d.held) this.model.drop(d.id, performance.now());
      else this.touchActor(d.id, null);
      return;
    }
    const spot = this.spotPress;
    this.spotPress = null;
    if (spot && this.hitSpot(e.offsetX, e.offsetY) === spot) this.useSpot(spot);
  }

  private onCancel(): void {
    const d = this.drag;
    this.drag = null;
    if (d?.held) this.model.drop(d.id, performance.now());
  }

  private touchActor(id: string, back: HTMLElement | null): void {
    const a = this.model.actors.get(id);
    if (!a || a.session.status === 'leaving') return;
    this.model.touch(id, performance.now());
    if (a.session.unseen) emit('quarn:seen', id);
    this.showCard({ kind: 'actor', id }, back);
  }

  // ---- cards

  private listModel(kind: 'board' | 'infirmary'): ListCard {
    return kind === 'board' ? boardCard(this.sessions) : infirmaryCard(this.sessions, this.court);
  }

  private listSig(kind: 'board' | 'infirmary'): string {
    return JSON.stringify(this.listModel(kind));
  }

  private buildCard(of: CardOf): { node: HTMLElement; sig: string } | null {
    if (of.kind !== 'actor') {
      const m = this.listModel(of.kind);
      const node = el('div', { class: `hall-card hc-${of.kind}`, role: 'dialog', 'aria-label': m.title, tabindex: '-1' },
        el('header', {}, el('b', { class: 'hc-name' }, m.title), el('span', { class: 'hc-status' }, m.count)),
        m.empty ? el('p', { class: 'hc-empty' }, m.empty) : el('div', { class: 'hc-rows' }, ...m.rows.map((r) => {
          const b = button('', () => this.fromList(r.id), { class: 'hc-row' });
          b.append(el('b', {}, r.name), ' ', el('span', {}, r.text));
          return b;
        })),
        of.kind === 'board' ? el('div', { class: 'hc-acts' },
          button('작업 보드', () => this.closeThen(() => emit('quarn:work', { tab: 'board' })), { class: 'hl' }),
          button('타임라인', () => this.closeThen(() => emit('quarn:work', { tab: 'timeline' }))),
        ) : null,
      );
      return { node, sig: JSON.stringify(m) };
    }
    const a = this.model.actors.get(of.id);
    if (!a) return null;
    const m = actorCard(a.session, !!a.pinned);
    const node = el('div', { class: 'hall-card hc-actor', role: 'dialog', 'aria-label': m.name, 'data-id': of.id, tabindex: '-1' },
      el('header', {}, el('b', { class: 'hc-name' }, m.name), el('span', { class: 'hc-status' }, m.status)),
      ...m.lines.map((l) => el('p', { class: 'hc-line' }, l)),
      el('div', { class: 'hc-acts' }, ...m.buttons.map((b) => button(b.text, () => this.act(of.id, b.action), { class: b.hl ? 'hl' : undefined }))),
      m.tip ? el('p', { class: 'hc-tip' }, m.tip) : null,
    );
    return { node, sig: '' };
  }

  private showCard(of: CardOf, back: HTMLElement | null): void {
    this.closeCard();
    const built = this.buildCard(of);
    if (!built || !this.host) return;
    const node = built.node;
    node.style.left = '0px';
    node.style.top = '0px';
    // On the page rather than in the hall, so that the columns over the hall do not hide it.
    document.body.append(node);
    this.card = { of, el: node, sig: built.sig, back, pos: { left: 0, top: 0 } };
    this.wake();
    this.wireCard(node);
    this.moveCard(this.cardPlace(of, { w: node.offsetWidth, h: node.offsetHeight }));
    if (back) (node.querySelector<HTMLElement>('button') ?? node).focus();
  }

  private cardPlace(of: CardOf, size: { w: number; h: number }): Pos {
    const canvas = { w: this.app.screen.width, h: this.app.screen.height };
    if (of.kind === 'actor') {
      const a = this.model.actors.get(of.id)!;
      const [x, y] = this.toScreen(a.x, a.y - 12);
      return placeCard({ x, y, half: 7 * this.scale }, size, canvas);
    }
    const spot = spots(this.court).find((s) => s.id === of.kind)!;
    if (of.kind === 'board') {
      const [x, y] = this.toScreen(spot.x, spot.y + spot.h);
      return clampCard({ left: x, top: y + 6 }, size, canvas);
    }
    const [x, y] = this.toScreen(spot.x + spot.w, spot.y + spot.h);
    return clampCard({ left: x + 6, top: y - size.h }, size, canvas);
  }

  private moveCard(pos: Pos): void {
    const card = this.card!;
    const r = this.app.canvas.getBoundingClientRect();
    card.pos = pos;
    card.el.style.left = `${Math.round(r.left + pos.left)}px`;
    card.el.style.top = `${Math.round(r.top + pos.top)}px`;
  }

  private keepCardInside(): void {
    const { el: node, pos } = this.card!;
    this.moveCard(clampCard(pos, { w: node.offsetWidth, h: node.offsetHeight }, { w: this.app.screen.width, h: this.app.screen.height }));
  }

  private wireCard(node: HTMLElement): void {
    node.addEventListener('pointerdown', () => (this.cardPressed = true));
  }

  // Rebuilds the open card in place; waits while the pointer is held down inside it, and keeps
  // the focus on the button with the same text.
  private refreshCard(): void {
    const card = this.card;
    if (!card) return;
    if (this.cardPressed) {
      this.cardStale = true;
      return;
    }
    this.cardStale = false;
    const built = this.buildCard(card.of);
    if (!built) return this.closeCard();
    const active = document.activeElement;
    const inside = active instanceof HTMLElement && card.el.contains(active);
    const focused = inside && active !== card.el ? active.textContent : null;
    card.el.replaceWith(built.node);
    card.el = built.node;
    card.sig = built.sig;
    this.wireCard(built.node);
    this.keepCardInside();
    // The focus stays in the card: on the button with the same text, else on the card itself.
    if (inside) ([...built.node.querySelectorAll<HTMLElement>('button')].find((b) => focused !== null && b.textContent === focused) ?? built.node).focus();
  }

  private closeCard(): void {
    const card = this.card;
    if (!card) return;
    this.card = null;
    this.cardStale = false;
    this.wake();
    const hadFocus = card.el.contains(document.activeElement);
    card.el.remove();
    if (card.back && (hadFocus || document.activeElement === document.body)) card.back.focus();
  }

  private closeThen(action: () => void): void {
    this.closeCard();
    action();
  }

  private fromList(id: string): void {
    const back = this.card?.back ?? null;
    this.closeCard();
    this.touchActor(id, back);
  }

  private act(id: string, action: CardAction): void {
    const s = this.model.actors.get(id)?.session;
    this.closeCard();
    if (!s) return;
    switch (action.kind) {
      case 'poster': return emit('quarn:poster', action.key);
      case 'convo': return emit('quarn:convo', s);
      case 'review': return emit('quarn:review', s);
      case 'timeline': return emit('quarn:work', { tab: 'timeline', lane: id });
      case 'term': return emit('quarn:term', { id: action.id });
      case 'goto': return emit('quarn:goto', s);
      case 'home': return this.model.unpin(id);
    }
  }
}

function clampTo(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, v));
}
