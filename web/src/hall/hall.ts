import 'pixi.js/unsafe-eval';
import { Application, Container, Graphics, Sprite, Text, Texture, TextureSource } from 'pixi.js';
import type { Adventurer, Decision, Status } from '../bridge/types';
import { answerable, countWaiting, emit } from '../ui/helpers';
import { figureCanvas, shade, tintFor, type Pose } from '../theme/sprites';
import { currentTheme, roleOf, T } from '../theme/theme';
import type { SpriteRole } from '../theme/builtins';
import { el } from '../ui/dom';
import { assignTargets, DOOR, hallScale, spots, WORLD, zoneOf, type Placed, type Spot } from './layout';

export function usePixelScaling(): void {
  TextureSource.defaultOptions.scaleMode = 'nearest';
}

interface Frames {
  idle: Texture[];
  walk: Texture[];
}

const frameCache = new Map<string, Frames>();

// Hall textures of a role in a tint, cached per theme, role and tint.
export function agentFrames(role: SpriteRole, tint: string): Frames {
  const theme = currentTheme();
  const key = `${theme.id}|${role}|${tint}`;
  let f = frameCache.get(key);
  if (!f) {
    const tex = (pose: Pose) => Texture.from(figureCanvas(theme, role, tint, pose));
    f = { idle: [tex('stand'), tex('idleLow')], walk: [tex('walkA'), tex('walkB')] };
    frameCache.set(key, f);
  }
  return f;
}

interface Actor extends Placed {
  frames: Frames;
  sprite: Sprite;
  label: Text;
  bubble: Container;
  bubbleText: Text;
  bubbleBox: Graphics;
  tx: number;
  ty: number;
  t: number;
  alpha: number;
  doneUntil: number;
  nextWander: number;
  lastStatus: Status;
}

const SPOT_NAMES: Record<Spot['id'], () => string> = {
  board: () => T.board, desk: () => T.desk, gate: () => T.gate, infirmary: () => T.infirmary, vault: () => T.vault,
  hearth: () => (currentTheme().scene === 'joseon-court' ? '청사초롱' : '벽난로'),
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

// The pixel room behind everything: one figure per live session, at the place of its state.
export class Hall {
  readonly app = new Application();
  private world = new Container();
  private figures = new Container();
  private actors = new Map<string, Actor>();
  private sessions: Adventurer[] = [];
  private scale = 1;
  private calm = false;
  private court = false;
  private waitN = 0;
  private badge = new Text({ text: '', style: { fontSize: 10, fontWeight: 'bold', fill: 0xc0392b } });
  private stampText = new Text({ text: '', style: { fontSize: 26, fontWeight: '900', fill: 0xc0392b, stroke: { color: 0xfff3c4, width: 4 } } });
  private stampAt = -1;
  private signs: Text[] = [];
  private host: HTMLElement | null = null;

  async init(host: HTMLElement): Promise<void> {
    this.host = host;
    const theme = currentTheme();
    this.court = theme.scene === 'joseon-court';
    await this.app.init({
      resizeTo: host, background: theme.palette.bg, antialias: false,
      resolution: Math.min(window.devicePixelRatio || 1, 2), autoDensity: true, preference: 'webgl',
    });
    this.app.canvas.setAttribute('aria-hidden', 'true');
    host.append(this.app.canvas);
    this.world.addChild(this.room(), this.figures, this.badge, this.stampText);
    this.stampText.anchor.set(0.5);
    this.stampText.position.set(160, 54);
    this.stampText.rotation = -0.18;
    this.stampText.visible = false;
    this.badge.anchor.set(0.5);
    this.badge.position.set(160, 30);
    this.app.stage.addChild(this.world);
    this.buildNav(host);
    this.layout();
    new ResizeObserver(() => this.layout()).observe(host);
    this.app.ticker.add((tk) => this.frame(tk.deltaMS / 1000));
  }

  sync(sessions: Adventurer[]): void {
    this.sessions = sessions;
    const now = performance.now();
    const ids = new Set(sessions.map((s) => s.id));
    const placeNow: Actor[] = [];
    for (const s of sessions) {
      let a = this.actors.get(s.id);
      if (!a) {
        a = this.addActor(s, now);
        if (s.status !== 'entering') placeNow.push(a);
      }
      if (s.status === 'returned' && a.lastStatus !== 'returned') a.doneUntil = now + 8000;
      a.session = s;
      a.lastStatus = s.status;
    }
    for (const a of this.actors.values()) {
      if (!ids.has(a.session.id) && a.session.status !== 'leaving') a.session = { ...a.session, status: 'leaving', pending: [] };
    }
    const w = countWaiting(sessions);
    this.waitN = w.here + w.terminal;
    this.retarget();
    for (const a of placeNow) [a.x, a.y] = [a.tx, a.ty];
  }

  stamp(decision: Decision | 'answer'): void {
    const word = decision === 'deny' ? T.stampDeny : decision === 'always' ? T.stampAlways : decision === 'answer' ? T.stampAnswer : T.stampApprove;
    this.stampText.text = word;
    this.stampText.style.fill = decision === 'deny' ? 0x5b5f6b : 0xc0392b;
    this.stampAt = performance.now();
  }

  setCalm(on: boolean): void {
    this.calm = on;
    this.app.ticker.maxFPS = on ? 12 : 30;
  }

  private addActor(s: Adventurer, now: number): Actor {
    const frames = agentFrames(roleOf(s.agent), tintFor(s.id));
    const sprite = new Sprite(frames.idle[0]);
    sprite.anchor.set(0.5, 1);
    const label = new Text({ text: s.name.replace(/^\[(.*)\]$/, '$1').slice(0, 14), style: { fontSize: 7, fill: 0xfff3c4, stroke: { color: 0x2b2233, width: 2 } } });
    label.anchor.set(0.5, 0);
    label.resolution = 4;
    const bubbleBox = new Graphics();
    const bubbleText = new Text({ text: '', style: { fontSize: 7, fontWeight: 'bold', fill: 0x2b2233 } });
    bubbleText.resolution = 4;
    bubbleText.anchor.set(0.5, 1);
    const bubble = new Container();
    bubble.addChild(bubbleBox, bubbleText);
    const a: Actor = {
      session: s, held: false, pinned: null, wx: 0, wy: 0, x: DOOR[0], y: DOOR[1], frames, sprite, label, bubble,
      bubbleText, bubbleBox, tx: DOOR[0], ty: DOOR[1], t: Math.random(), alpha: 1, doneUntil: 0,
      nextWander: now + 4000 + Math.random() * 8000, lastStatus: s.status,
    };
    this.figures.addChild(sprite, label, bubble);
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

  private say(a: Actor, now: number): { text: string; tone: 'seal' | 'done' | 'hurt' | 'plain' } | null {
    const s = a.session;
    const moving = Math.hypot(a.tx - a.x, a.ty - a.y) > 0.6;
    if (s.status === 'awaiting') {
      const since = Math.min(...s.pending.map((p) => p.since), answerable(s) ? s.question!.since : Infinity, s.updated);
      const m = Math.floor((Date.now() - since) / 60_000);
      const suffix = m >= 5 ? ` ${m}분째` : '';
      if (s.question && !s.pending.length) return { text: T.sayAsk + suffix, tone: 'seal' };
      if (s.pending.length) return { text: `${T.sayAwaiting} ${s.pending[0].tool}${suffix}`, tone: 'seal' };
      return { text: `${T.sayAwaiting} 터미널`, tone: 'seal' };
    }
    if (moving) return null;
    if (s.status === 'questing') {
      if (Date.now() - s.updated > 7_200_000) return { text: '…조용', tone: 'plain' };
      return { text: s.tool ? `${T.sayQuesting} · ${s.tool}` : T.sayAccepted, tone: 'plain' };
    }
    if (s.status === 'returned') {
      if (now < a.doneUntil) return { text: T.sayDone, tone: 'done' };
      return s.unseen ? { text: '✓', tone: 'done' } : null;
    }
    if (s.status === 'injured') return { text: s.note ? `${T.sayHurt} · ${s.note}` : `${T.sayHurt}…`, tone: 'hurt' };
    if (s.status === 'entering') return { text: T.sayHello, tone: 'plain' };
    return null;
  }

  private frame(dt: number): void {
    const now = performance.now();
    let moved = false;
    for (const a of [...this.actors.values()]) {
      if (!this.calm && zoneOf(a.session.status) === 'lounge' && !a.pinned && now > a.nextWander) {
        a.wx = Math.round((Math.random() - 0.5) * 22);
        a.wy = Math.round((Math.random() - 0.5) * 10);
        a.nextWander = now + 6000 + Math.random() * 9000;
        moved = true;
      }
      const dx = a.tx - a.x;
      const dy = a.ty - a.y;
      const d = Math.hypot(dx, dy);
      const walking = d > 0.6;
      if (walking) {
        const stepLen = this.calm ? d : Math.min(d, 48 * dt);
        a.x += (dx / d) * stepLen;
        a.y += (dy / d) * stepLen;
        if (Math.abs(dx) > 0.3) a.sprite.scale.x = dx < 0 ? -1 : 1;
      } else if (a.session.status === 'awaiting') {
        a.sprite.scale.x = a.x > 160 ? -1 : 1;
      }
      a.t += dt;
      const atGate = a.session.status === 'questing' && !walking;
      if (this.calm) a.sprite.texture = a.frames.idle[0];
      else if (walking) a.sprite.texture = a.frames.walk[Math.floor(a.t / 0.14) % 2];
      else if (atGate) {
        a.sprite.scale.x = -1;
        a.sprite.texture = a.frames.walk[Math.floor(a.t / 0.22) % 2];
      } else a.sprite.texture = a.frames.idle[Math.floor(a.t / 0.6) % 2];
      if (a.session.status === 'leaving' && !walking) {
        a.alpha -= 2 * dt;
        if (a.alpha <= 0) {
          a.sprite.destroy();
          a.label.destroy();
          a.bubble.destroy({ children: true });
          this.actors.delete(a.session.id);
          continue;
        }
      }
      a.sprite.alpha = a.label.alpha = a.bubble.alpha = a.alpha;
      a.sprite.position.set(Math.round(a.x), Math.round(a.y));
      a.sprite.zIndex = a.y;
      a.label.position.set(Math.round(a.x), Math.round(a.y) + 1);
      a.label.visible = this.scale >= 2;
      this.drawBubble(a, now);
    }
    if (moved) this.retarget();
    this.figures.sortableChildren = true;
    this.badge.text = this.waitN > 0 ? `${T.awaiting} ${this.waitN}` : '';
    this.drawStamp(now);
  }

  private drawBubble(a: Actor, now: number): void {
    const line = this.say(a, now);
    a.bubble.visible = !!line;
    if (!line) return;
    if (a.bubbleText.text !== line.text) a.bubbleText.text = line.text;
    const fill = { seal: 0xfff3c4, done: 0xe9fbe4, hurt: 0xffe4e4, plain: 0xffffff }[line.tone];
    const border = line.tone === 'seal' ? 0xc0392b : 0x2b2233;
    const w = a.bubbleText.width + 6;
    const h = a.bubbleText.height + 3;
    a.bubbleBox.clear().roundRect(-w / 2, -h, w, h, 3).fill(fill).stroke({ color: border, width: 1 });
    a.bubble.position.set(Math.round(Math.max(w / 2, Math.min(WORLD.w - w / 2, a.x))), Math.round(Math.max(h, a.y - 17)));
    a.bubble.zIndex = 1000 + a.y;
    a.bubbleText.position.set(0, -1.5);
    if (line.tone === 'seal' && !this.calm) a.bubble.alpha = a.alpha * (0.75 + 0.25 * Math.sin(now / 180));
  }

  private drawStamp(now: number): void {
    const age = (now - this.stampAt) / 1000;
    if (this.stampAt < 0 || age > 1.4) {
      this.stampText.visible = false;
      return;
    }
    this.stampText.visible = true;
    this.stampText.scale.set(age < 0.12 && !this.calm ? 2 - age / 0.12 : 1);
    this.stampText.alpha = age < 1 ? 1 : Math.max(0, 1 - (age - 1) * 2.5);
  }

  private layout(): void {
    if (!this.host) return;
    const w = this.host.clientWidth;
    const h = this.host.clientHeight;
    this.scale = hallScale(w, h);
    this.world.scale.set(this.scale);
    this.world.position.set(Math.round((w - WORLD.w * this.scale) / 2), Math.round((h - WORLD.h * this.scale) / 2));
    for (const s of this.signs) s.visible = this.scale >= 2;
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
    for (let i = 0; i < 7; i++) g.rect(240 + (i % 4) * 15, 16 + Math.floor(i / 4) * 18, 11, 14).fill(0xf4ead2);
    if (this.court) {
      g.rect(82, 8, 14, 24).fill(0xc0392b).rect(216, 8, 14, 24).fill(0xc0392b);
      g.rect(84, 12, 10, 16).fill(hex(c.accent)).rect(218, 12, 10, 16).fill(hex(c.accent));
      g.rect(120, 4, 80, 30).fill(hex(c.sky)).poly([120, 34, 140, 14, 160, 34, 180, 12, 200, 34]).fill(hex(c.hill));
      g.circle(136, 12, 4).fill(0xc0392b).circle(184, 12, 4).fill(0xf2efe6);
    } else {
      g.rect(92, 16, 36, 48).fill(0x3a3038).rect(98, 30, 24, 34).fill(0x1b1116).rect(102, 44, 16, 20).fill(0xe0702a).rect(106, 50, 8, 14).fill(0xf4c542);
      g.rect(152, 4, 16, 26).fill(hex(c.banner)).rect(156, 10, 8, 8).fill(hex(c.accent));
    }
    g.rect(126, 58, 68, 20).fill(hex(c.desk)).rect(126, 56, 68, 4).fill(hex(c.deskTop));
    g.rect(2, 136, 48, 50).fill(hex(c.furniture)).rect(6, 160, 40, 16).fill(0xf4ead2).rect(4, 140, 44, 4).fill(hex(c.trim));
    g.rect(262, 164, 48, 30).fill(hex(c.furniture)).rect(266, 168, 40, 22).fill(hex(c.desk)).rect(282, 172, 8, 6).fill(hex(c.accent));
    const room = new Container();
    const master = new Sprite(Texture.from(figureCanvas(currentTheme(), 'master', shade('#888888', 1), 'bodyOnly')));
    master.anchor.set(0.5, 1);
    master.position.set(160, 60);
    room.addChild(g, master);
    const sign = (text: string, x: number, y: number) => {
      const t = new Text({ text, style: { fontSize: 10, fontWeight: 'bold', fill: 0xf4ead2, stroke: { color: 0x2b2233, width: 3 } } });
      t.resolution = 4;
      t.scale.set(0.5);
      t.anchor.set(0.5, 0);
      t.alpha = 0.85;
      t.position.set(x, y);
      this.signs.push(t);
      room.addChild(t);
    };
    sign(T.board, 270, 56);
    sign(T.desk, 160, this.court ? 78 : 64);
    sign(T.gate, 34, 0);
    sign(T.infirmary, 26, 128);
    sign(T.vaultShort, 288, 162);
    for (const s of spots(this.court)) {
      const hit = new Graphics().rect(s.x, s.y, s.w, s.h).fill({ color: 0xffffff, alpha: 0.001 });
      hit.eventMode = 'static';
      hit.cursor = 'pointer';
      hit.on('pointertap', () => this.useSpot(s.id));
      room.addChild(hit);
    }
    return room;
  }

  private buildNav(host: HTMLElement): void {
    const seen = new Set<string>();
    const nav = el('nav', { class: 'hall-nav', 'aria-label': `${T.hall} 물건` });
    for (const s of spots(this.court)) {
      if (seen.has(s.id)) continue;
      seen.add(s.id);
      const b = el('button', { type: 'button', title: spotTip(s.id, this.court), 'data-spot': s.id }, SPOT_NAMES[s.id]());
      b.addEventListener('click', () => this.useSpot(s.id));
      nav.append(b);
    }
    host.append(nav);
  }

  useSpot(id: Spot['id']): void {
    switch (id) {
      case 'desk': {
        const req = this.sessions.find((s) => s.status !== 'leaving' && s.pending.length);
        const q = this.sessions.find((s) => s.status !== 'leaving' && answerable(s));
        if (req) emit('quarn:poster', 'r' + req.pending[0].reqId);
        else if (q) emit('quarn:poster', 'q' + q.id);
        else emit('quarn:ledger');
        return;
      }
      case 'gate': return emit('quarn:term', {});
      case 'vault': return emit('quarn:vault');
      case 'hearth': return emit('quarn:work', { tab: 'diary' });
      case 'board': return emit('quarn:work', { tab: 'board' });
      case 'infirmary': {
        const hurt = this.sessions.find((s) => s.status === 'injured');
        if (hurt) emit('quarn:convo', hurt);
        return;
      }
    }
  }
}
