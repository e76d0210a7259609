// The first-run tutorial: the theme's guide figure talks the user through connecting, a practice
// request on the real poster, the first session and the top bar, over the live window.
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, Prefs, StateSnapshot, TermKind } from '../bridge/types';
import { connectItems } from '../guide/connect';
import type { Item } from '../guide/model';
import { POSTER_DELAY_MS, testPosterKey } from '../guide/guide';
import { sessionRecord } from '../roster/past';
import { themeAvatar } from '../theme/sprites';
import { currentTheme, T } from '../theme/theme';
import { button, byId, el, errorText, openDialog, termPanelOpen } from '../ui/dom';
import { emit } from '../ui/events';
import { currentOs, folderName, platformWords } from '../ui/helpers';
import {
  AGENT_NAMES, agentsText, applies, connectables, type Agent, type Choices, type Connectable, found, honorific,
  initialChoices, isConnected, josa, missingAgents, needsLogin, program, readStored, startIndex, STEP_IDS, stepFrom, surfacesOn,
  STORE_KEY, type StepId, type Statuses, type Surface, TEST_SESSION,
} from './model';
import { TOUR_STOPS, visibleStops } from './tour';
import './tutorial.css';

export interface TutorialHost {
  flash(text: string, bad?: boolean): void;
  setPrefs(changes: Partial<Prefs>): Promise<void>;
}

type Ops = Pick<Bridge, 'cliStatus' | 'codexStatus' | 'hookStatus' | 'recentSessions' | 'getState' | 'installHooks'
  | 'installStatusline' | 'codexConnect' | 'testRequest' | 'pickFolder' | 'chatOpen' | 'openUrl'>;

type Place = 'bottom' | 'top' | 'corner' | 'modal';
type Child = Node | string | null | false;

interface StepView {
  say: string;
  body: Child[];
  next?: string;
  nextOk?: boolean;
  skippable?: boolean;
  target?: () => Element | null;
  place?: Place;
}

const QUESTS: Record<StepId, () => string> = {
  hello: () => '인사', agents: () => '에이전트 고르기', surfaces: () => '쓰는 곳 고르기', ready: () => '준비하기',
  connect: () => '연결하기', 'codex-trust': () => 'Codex 허락', practice: () => '연습 ' + T.approve, meet: () => '세션 만나기',
  tour: () => '둘러보기', done: () => '출발',
};

// The agent makers' public download pages.
const DOWNLOADS: Record<Agent, string> = { claude: 'https://claude.ai/download', codex: 'https://openai.com/codex/' };
const POLL_MS = 3000;
const INSTALL_MS = 120_000;
const CLOSE_POSTER_MS = 450;
const STAMP_MS = 1200;
const TYPE_MS = 16;

const ITEM_OF: Record<Connectable, Item> = { claude: 'Claude Code', statusline: '한도 보기', codex: 'Codex' };
const calm = () => document.documentElement.classList.contains('calm');
const termClose = () => document.getElementById('term-close');
const convoOpen = () => !!document.querySelector('dialog#convo[open]');

function visible(e: Element | null): e is HTMLElement {
  if (!e || (e as HTMLElement).hidden) return false;
  const r = e.getBoundingClientRect();
  return r.width >= 3 && r.height >= 3;
}

export class Tutorial {
  active = false;
  index = 0;
  readonly root: HTMLElement;
  private ring: HTMLElement;
  private box: HTMLElement;
  private statuses: Statuses = { cli: null, codex: null, hooks: null, recent: null };
  private choices: Choices = { agents: ['claude'], surfaces: [surfacesOn(currentOs)[0]] };
  private sessions: Adventurer[] = [];
  private poll: ReturnType<typeof setInterval> | null = null;
  private typer: ReturnType<typeof setInterval> | null = null;
  private frame: number | null = null;
  private said = '';
  private place: Place = 'bottom';
  private target: (() => Element | null) | null = null;
  private scrolledTo: Element | null = null;
  private installing = new Map<Agent, number>();
  private connecting = false;
  private connectMsg = '';
  practice: '' | 'waiting' | 'allow' | 'deny' | 'fail' = '';
  private practiceMsg = '';
  private meetIds = new Set<string>();
  private met: Adventurer | null = null;
  private metNew = false;
  private convoSeen = false;
  private tourAt = 0;
  private did = { connect: false, practice: false, meet: false };
  private seen = { convo: false, term: false };

  constructor(private bridge: Ops, private host: TutorialHost) {
    this.ring = el('div', { class: 'tut-ring', hidden: true });
    this.box = el('div', { class: 'tut-box', role: 'dialog', 'aria-label': '첫걸음 튜토리얼' });
    this.root = el('div', { class: 'tut', hidden: true }, this.ring, this.box);
    document.body.append(this.root);
  }

  async open(resume: boolean): Promise<void> {
    // Opened again while running: the old step's poll and frame loop end first.
    this.exit();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    const stored = readStored(localStorage.getItem(STORE_KEY));
    await this.refresh();
    this.sessions = (await this.bridge.getState().catch(() => null))?.adventurers ?? this.sessions;
    this.choices = initialChoices(stored, this.statuses, currentOs);
    this.practice = '';
    this.practiceMsg = '';
    this.connectMsg = '';
    this.met = null;
    this.convoSeen = false;
    this.tourAt = 0;
    this.did = { connect: false, practice: false, meet: false };
    this.index = startIndex(stored.step, resume, this.statuses, this.choices);
    this.active = true;
    this.root.hidden = false;
    document.body.classList.add('tut-on');
    this.store();
    this.enter();
    this.draw();
    this.loop();
  }

  close(finished: boolean): void {
    if (!this.active) return;
    this.exit();
    this.active = false;
    this.root.hidden = true;
    document.body.classList.remove('tut-on');
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.stopTyping();
    this.store(finished ? '' : this.id);
    void this.host.setPrefs({ guideSeen: true }).catch(() => undefined);
    if (!finished) this.host.flash('위쪽 ? 버튼에서 튜토리얼을 이어서 할 수 있어요');
  }

  onState(snap: StateSnapshot): void {
    this.sessions = snap.adventurers;
    if (!this.active || this.id !== 'meet' || this.met) return;
    const fresh = this.live().find((s) => !this.meetIds.has(s.id));
    if (!fresh) return;
    this.met = fresh;
    this.metNew = true;
    this.did.meet = true;
    this.celebrate();
    this.draw();
  }

  get id(): StepId {
    return STEP_IDS[this.index];
  }

  move(dir: 1 | -1): void {
    const to = stepFrom(Math.min(STEP_IDS.length - 1, Math.max(0, this.index + dir)), dir, this.statuses, this.choices);
    if (to === this.index) return;
    this.exit();
    this.index = to;
    this.store();
    if (this.id === 'tour') document.querySelectorAll<HTMLDialogElement>('dialog[open]').forEach((d) => d.close());
    this.enter();
    this.draw();
  }

  // --- state -----------------------------------------------------------------------------------

  private async refresh(): Promise<void> {
    const soft = <V>(p: Promise<V>) => p.catch(() => null);
    const b = this.bridge;
    const [cli, codex, hooks, recent] = await Promise.all([soft(b.cliStatus()), soft(b.codexStatus()), soft(b.hookStatus()), soft(b.recentSessions())]);
    this.statuses = { cli, codex, hooks, recent };
  }

  private store(step: string = this.id): void {
    localStorage.setItem(STORE_KEY, JSON.stringify({ agents: this.choices.agents, surfaces: this.choices.surfaces, step }));
  }

  private live(): Adventurer[] {
    return this.sessions.filter((s) => s.status !== 'leaving' && s.id !== TEST_SESSION);
  }

  private enter(): void {
    if (this.id === 'ready' || this.id === 'codex-trust') {
      this.poll = setInterval(() => void this.refresh().then(() => this.active && this.draw()), POLL_MS);
    }
    if (this.id === 'meet') {
      this.meetIds = new Set(this.live().map((s) => s.id));
      if (document.body.classList.contains('compact')) document.body.classList.add('roster-drawer');
    }
    if (this.id === 'tour') this.tourAt = 0;
  }

  private exit(): void {
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
  }

  // --- drawing ---------------------------------------------------------------------------------

  private draw(): void {
    if (!this.active) return;
    const view = this.view();
    const focusId = (document.activeElement as HTMLElement | null)?.id;
    const focusInBox = !document.activeElement || document.activeElement === document.body || this.box.contains(document.activeElement);
    const stepChanged = this.box.dataset.step !== this.id;
    const n = STEP_IDS.length;
    const pips = STEP_IDS.map((id, i) => {
      const past = i < this.index || (i > this.index && !applies(id, this.statuses, this.choices));
      return el('span', { class: 'tut-pip' + (i === this.index ? ' now' : past ? ' done' : '') });
    });
    const last = this.index === n - 1;
    const next = button(view.next ?? '다음 ▶', () => (last ? this.close(true) : this.move(1)), { id: 'tut-next', class: 'main', disabled: view.nextOk === false });
    const say = el('div', { id: 'tut-say', class: 'tut-say' });
    say.addEventListener('click', () => this.showWhole(say, view.say));
    // A stamp still showing outlives the redraw that follows the success it marks.
    const stamp = this.box.querySelector('.tut-stamp');
    this.box.replaceChildren(
      el('header', {},
        el('b', {}, `첫 임무 ${this.index + 1}/${n} · ${QUESTS[this.id]()}`),
        el('span', { class: 'tut-pips' }, ...pips),
        button('나중에 ✕', () => this.close(false), { id: 'tut-later', title: '닫기 — 위쪽 ? 에서 이어서 할 수 있어요' })),
      el('div', { class: 'tut-main' },
        el('figure', {}, themeAvatar(currentTheme(), 'wizard', 'tutorial-guide'), el('figcaption', {}, T.guide)),
        el('div', { class: 'tut-talk' }, say, el('div', { class: 'tut-body' }, ...view.body))),
      el('footer', {},
        this.index > 0 ? button('◀ 이전', () => this.move(-1), { id: 'tut-back' }) : null,
        view.skippable ? button('건너뛰기', () => this.move(1), { id: 'tut-skip' }) : null,
        next),
      ...(stamp ? [stamp] : []));
    this.box.dataset.step = this.id;
    this.target = view.target ?? null;
    this.place = view.place ?? 'bottom';
    this.speak(say, view.say);
    const keep = focusId ? this.box.querySelector<HTMLElement>('#' + CSS.escape(focusId)) : null;
    if (!stepChanged && keep) keep.focus();
    else if (stepChanged && focusInBox) (next.disabled ? this.box.querySelector<HTMLElement>('.tut-body button, footer button') : next)?.focus();
    this.layout();
  }

  private speak(say: HTMLElement, text: string): void {
    this.stopTyping();
    if (text !== this.said) byId('sr-live').textContent = text.replace(/\n/g, ' ');
    if (text === this.said || calm()) return this.showWhole(say, text);
    this.said = text;
    let shown = 0;
    this.typer = setInterval(() => {
      shown += 2;
      this.fill(say, text.slice(0, shown));
      if (shown >= text.length) this.stopTyping();
    }, TYPE_MS);
  }

  private showWhole(say: HTMLElement, text: string): void {
    this.stopTyping();
    this.said = text;
    this.fill(say, text);
  }

  private fill(say: HTMLElement, text: string): void {
    say.replaceChildren(...text.split('\n').map((line) => el('p', {}, line)));
  }

  private stopTyping(): void {
    if (this.typer) clearInterval(this.typer);
    this.typer = null;
  }

  private celebrate(): void {
    if (calm()) return;
    const stamp = el('div', { class: 'tut-stamp', 'aria-hidden': 'true' }, T.seal);
    this.box.append(stamp);
    setTimeout(() => stamp.remove(), STAMP_MS);
  }

  // Every frame: above the topmost dialog, the ring on the target, the box in its place.
  private loop(): void {
    this.frame = requestAnimationFrame(() => {
      if (!this.active) return;
      const host = openDialog() ?? document.body;
      if (this.root.parentElement !== host) host.append(this.root);
      const now = { convo: convoOpen(), term: termPanelOpen() };
      const redraw = now.term !== this.seen.term || (this.id === 'meet' && !!this.met && now.convo !== this.seen.convo);
      this.seen = now;
      if (redraw) this.draw();
      else this.layout();
      this.loop();
    });
  }

  private layout(): void {
    const t = this.target?.() ?? null;
    if (visible(t)) {
      const r = t.getBoundingClientRect();
      const m = 5;
      const left = Math.max(3, r.left - m);
      const top = Math.max(3, r.top - m);
      Object.assign(this.ring.style, {
        left: `${left}px`, top: `${top}px`,
        width: `${Math.min(window.innerWidth - 3, r.right + m) - left}px`,
        height: `${Math.min(window.innerHeight - 3, r.bottom + m) - top}px`,
      });
      this.ring.hidden = false;
      const off = r.bottom < 0 || r.top > window.innerHeight;
      if (off && this.scrolledTo !== t) t.scrollIntoView({ behavior: calm() ? 'auto' : 'smooth', block: 'center' });
      this.scrolledTo = t;
    } else {
      this.ring.hidden = true;
    }
    this.box.dataset.place = this.placement(visible(t) ? t : null);
    this.root.classList.toggle('dim', this.id === 'tour' && visible(t));
  }

  private placement(t: HTMLElement | null): Place {
    if (openDialog()) return 'modal';
    let p = this.place;
    if (p === 'bottom' && document.body.classList.contains('poster-open')) p = 'modal';
    else if (p === 'bottom' && termPanelOpen()) p = 'corner';
    const boxH = this.box.getBoundingClientRect().height || 220;
    if (p === 'bottom' && t && t.getBoundingClientRect().bottom > window.innerHeight - boxH - 70) p = 'top';
    return p;
  }

  // --- steps -----------------------------------------------------------------------------------

  private view(): StepView {
    switch (this.id) {
      case 'hello': return this.hello();
      case 'agents': return this.agents();
      case 'surfaces': return this.surfaces();
      case 'ready': return this.ready();
      case 'connect': return this.connect();
      case 'codex-trust': return this.codexTrust();
      case 'practice': return this.practiceView();
      case 'meet': return this.meet();
      case 'tour': return this.tour();
      case 'done': return this.done();
    }
  }

  private get hon(): string {
    return honorific(T.master);
  }

  private hello(): StepView {
    return {
      say: `어서 오세요, ${this.hon}! 저는 ${josa(T.guide, '이에요')}.\n`
        + `${T.app}에는 Claude Code·Codex 가 "이거 해도 돼요?" 하고 묻는 권한 요청이 한곳에 모여요. ${josa(this.hon, '은')} 여기서 ${T.approve}·${T.deny}만 하시면 돼요.\n`
        + '몇 가지만 여쭙고 연결과 연습까지 같이 해 볼게요. 3분이면 끝나요.',
      body: [],
      next: '좋아요, 시작해요 ▶',
    };
  }

  private choiceCard(id: string, on: boolean, flip: () => void, ...content: Node[]): HTMLButtonElement {
    const b = button('', () => {
      flip();
      this.store();
      this.draw();
    }, { id, class: 'tut-card' + (on ? ' on' : ''), 'aria-pressed': String(on) });
    b.replaceChildren(...content);
    return b;
  }

  private toggle<V extends string>(list: V[], v: V): V[] {
    return list.includes(v) ? list.filter((x) => x !== v) : [...list, v];
  }

  private agents(): StepView {
    const s = this.statuses;
    const note = (a: Agent) => {
      if (program(s, a)) return '✓ 이 PC 에 있어요';
      if (!found(s, a)) return '아직 없어요';
      return a === 'claude' ? '✓ 쓴 적 있어요' : '✓ Codex 앱에서 쓰는 중';
    };
    const card = (a: Agent, role: 'wizard' | 'archer', desc: string) =>
      this.choiceCard('tut-agent-' + a, this.choices.agents.includes(a), () => (this.choices = { ...this.choices, agents: this.toggle(this.choices.agents, a) }),
        themeAvatar(currentTheme(), role, 'tutorial-' + a), el('b', {}, AGENT_NAMES[a]), el('span', {}, desc), el('small', {}, note(a)));
    const cards = [card('claude', 'wizard', 'Anthropic 의 코딩 에이전트'), card('codex', 'archer', 'OpenAI 의 코딩 에이전트')];
    return {
      say: '어떤 코딩 에이전트를 쓰세요?\n둘 다 쓰시면 둘 다 고르세요. 이 PC 에서 찾은 건 미리 골라 뒀어요.',
      body: [el('div', { class: 'tut-cards' }, ...cards)],
      nextOk: this.choices.agents.length > 0,
    };
  }

  private commands(join: string): string {
    return this.choices.agents.join(join);
  }

  private surfaces(): StepView {
    const apps = this.choices.agents.map((a) => (a === 'claude' ? 'Claude 앱의 Code 탭' : 'Codex 앱')).join(' · ') || 'Claude 앱 · Codex 앱';
    const card = (v: Surface, icon: string, name: string, sub: string) =>
      this.choiceCard('tut-surface-' + v, this.choices.surfaces.includes(v), () => (this.choices = { ...this.choices, surfaces: this.toggle(this.choices.surfaces, v) }),
        el('span', { class: 'tut-icon' }, icon), el('b', {}, name), el('span', {}, sub));
    const here = surfacesOn(currentOs);
    const cards = [];
    if (here.includes('app')) cards.push(card('app', '🖥', '데스크톱 앱', apps));
    cards.push(card('term', '⌨', '터미널', `${platformWords.shell}·VS Code 등에서 ${this.commands(' · ')} 명령 — ${T.app} 안에도 터미널이 있어요`));
    const say = here.includes('app')
      ? '주로 어디서 쓰세요? 여러 개 골라도 돼요.\n고른 대로 연결하고, 세션을 여는 법도 거기에 맞춰 알려 드릴게요.'
      : '이 PC 에서는 터미널에서 써요 — Claude·Codex 데스크톱 앱은 Linux 용이 없어요.\n터미널에 맞춰 연결하고, 세션을 여는 법도 알려 드릴게요.';
    return {
      say,
      body: [el('div', { class: 'tut-cards' }, ...cards)],
      nextOk: this.choices.surfaces.length > 0,
    };
  }

  private openTerm(kind: TermKind, cwd = this.statuses.cli?.home ?? ''): void {
    emit('quarn:term', { open: { cwd, kind } });
  }

  private ready(): StepView {
    const s = this.statuses;
    const missing = missingAgents(s, this.choices);
    const login = needsLogin(s, this.choices);
    const now = Date.now();
    const items = this.choices.agents.map((a) => {
      const m = missing.find((x) => x.agent === a);
      let note: string;
      let act: HTMLElement | null = null;
      if (m?.how === 'install') {
        note = `공식 설치 프로그램을 ${T.app} 안 터미널에서 돌려요(1~2분, 관리자 권한 필요 없음). 끝나면 여기 ✓ 가 떠요.`;
        const busy = (this.installing.get(a) ?? 0) > now;
        act = button(busy ? '설치 중…' : '설치하기', () => {
          this.installing.set(a, Date.now() + INSTALL_MS);
          setTimeout(() => this.active && this.draw(), INSTALL_MS);
          this.openTerm(a === 'claude' ? 'install-claude' : 'install-codex');
          this.draw();
        }, { id: 'tut-install-' + a, class: 'main', disabled: busy });
      } else if (m) {
        note = a === 'claude'
          ? 'Claude 데스크톱 앱을 설치하고 Code 탭에서 대화를 한 번 열어 주세요. 열면 여기 ✓ 가 떠요. (톨바네 대화창을 쓰려면 터미널용 설치도 필요해요)'
          : 'Codex 앱을 설치하고 한 번 켜 주세요. 켜면 여기 ✓ 가 떠요.';
        act = button('내려받기', () => void this.bridge.openUrl(DOWNLOADS[a]).catch((e) => this.host.flash(errorText(e), true)), { id: 'tut-download-' + a, class: 'main' });
      } else if (login.includes(a)) {
        note = '설치됐어요 — 한 번 로그인해 주세요(브라우저가 열려요, 구독·API 키 그대로)';
        act = button('로그인하기', () => this.openTerm(a === 'claude' ? 'login-claude' : 'login-codex'), { id: 'tut-login-' + a, class: 'main' });
      } else {
        note = '준비됐어요';
      }
      const ok = !m && !login.includes(a);
      return el('li', { class: ok ? 'ok' : '' }, el('span', { class: 'tut-mark' }, ok ? '✓' : '·'), el('b', {}, AGENT_NAMES[a]), el('p', {}, note), act);
    });
    const say = missing.length
      ? '먼저 준비할 게 있어요.\n아래에서 하나씩 해 볼게요. 설치가 끝나면 저절로 ✓ 로 바뀌어요.'
      : login.length
        ? "설치는 됐어요! 이제 한 번만 로그인해 주세요.\n'로그인하기'를 누르면 브라우저가 열려요(구독·API 키 그대로). 끝나면 저절로 ✓ 로 바뀌어요."
        : `준비 끝! ${josa(agentsText(this.choices.agents), '이')} 이 PC 에 있어요. 다음으로 가요.`;
    return {
      say, body: [el('ul', { class: 'tut-items' }, ...items)],
      next: missing.length || login.length ? '나중에 할게요 ▶' : '다음 ▶',
      target: termPanelOpen() ? termClose : undefined,
    };
  }

  private connect(): StepView {
    const list = connectables(this.statuses, this.choices);
    const open = list.filter((c) => !isConnected(this.statuses, c));
    const names: Record<Connectable, [string, string]> = {
      claude: [`Claude Code ${T.approve}`, `권한 요청이 ${T.app}에도 와요(${surfacesOn(currentOs).includes('app') ? '터미널·데스크톱 앱' : '터미널·대화창'} 모두)`],
      statusline: [`한도 보기(${T.stamina})`, '5시간·주간 사용 한도를 위쪽에 보여요'],
      codex: [`Codex ${T.approve}`, 'Codex 의 권한 요청도 같은 곳으로 와요'],
    };
    const items = list.map((c) => {
      const ok = isConnected(this.statuses, c);
      return el('li', { class: ok ? 'ok' : '' }, el('span', { class: 'tut-mark' }, ok ? '✓' : '·'), el('b', {}, names[c][0]), el('p', {}, names[c][1]));
    });
    const go = open.length
      ? button(this.connecting ? '연결하는 중…' : '한 번에 연결하기', () => void this.connectAll(open), { id: 'tut-connect', class: 'main big', disabled: this.connecting })
      : null;
    return {
      say: open.length
        ? `이제 ${T.app}와 연결할게요. 버튼 하나면 돼요.\n원래 설정 파일은 먼저 백업하고 우리 것만 더해요. 터미널에서 묻는 것도 그대로라 어느 쪽에서 답해도 되고, ⚙ 설정에서 언제든 뺄 수 있어요.`
        : `연결됐어요! 이제 ${josa(agentsText(this.choices.agents), '이')} 묻는 건 여기로도 와요.\n(이미 켜 둔 세션은 한 번 껐다 켜야 여기로 와요)`,
      body: [el('ul', { class: 'tut-items' }, ...items), go, this.connectMsg ? el('p', { class: 'tut-fail' }, this.connectMsg) : null],
      nextOk: open.length === 0,
      skippable: open.length > 0,
    };
  }

  private async connectAll(open: Connectable[]): Promise<void> {
    this.connecting = true;
    this.draw();
    const result = await connectItems(this.bridge, open.map((c) => ITEM_OF[c]));
    await this.refresh();
    this.connecting = false;
    this.connectMsg = result.failed.length ? `연결하지 못한 것: ${result.failed.join(' / ')}` : '';
    if (!result.failed.length) {
      this.did.connect = true;
      this.celebrate();
    }
    this.draw();
  }

  private codexTrust(): StepView {
    const trusted = !!this.statuses.codex?.trustRecorded;
    const cli = !!program(this.statuses, 'codex');
    const lines = cli
      ? ["Codex 를 켜면 hook 검토 창이 떠요 → '2. Trust all and continue'", '창이 안 뜨면 입력 칸에 /hooks → t 키(모두 신뢰)', '끝나면 Codex 를 껐다(/quit) 다시 켜면 적용돼요']
      : ['Codex 앱을 열고 설정(Settings) › Hooks 로 가요', "'톨바네' hook 을 모두 신뢰(Trust all)", '새 대화를 열면 적용돼요'];
    const error = this.statuses.codex?.error;
    return {
      say: trusted
        ? 'Codex 가 이제 톨바네 연결을 믿어요! 다음으로 가요.'
        : `Codex 는 보안 때문에, 새로 붙은 연결을 ${josa(this.hon, '이')} 직접 "믿는다"고 해 줘야 움직여요.\n한 번만 하면 돼요. 끝나면 여기서 저절로 알아차려요.`,
      body: trusted ? [] : [
        error ? el('p', { class: 'tut-fail' }, error) : null,
        el('ol', { class: 'tut-steps' }, ...lines.map((l) => el('li', {}, l))),
        cli ? button('Codex 열어서 허락하기', () => this.openTerm('codex'), { id: 'tut-codex-trust', class: 'main' }) : null,
      ],
      next: trusted ? '다음 ▶' : '나중에 할게요 ▶',
      target: termPanelOpen() ? termClose : undefined,
    };
  }

  private get posterWord(): string {
    return currentTheme().poster === 'scroll' ? '두루마리' : '포스터';
  }

  private async runPractice(): Promise<void> {
    this.practice = 'waiting';
    this.draw();
    const poster = setTimeout(() => {
      if (this.practice === 'waiting') void testPosterKey(this.bridge).then((key) => key && emit('quarn:poster', key));
    }, POSTER_DELAY_MS);
    let answer: string | null = null;
    try {
      answer = String(await this.bridge.testRequest());
    } catch (e) {
      this.practiceMsg = errorText(e);
    }
    clearTimeout(poster);
    setTimeout(() => emit('quarn:poster-close'), CLOSE_POSTER_MS);
    if (answer === 'allow' || answer === 'deny') {
      this.practice = answer;
      this.did.practice = true;
      this.celebrate();
    } else {
      this.practice = 'fail';
      if (answer === 'unsigned') this.practiceMsg = `답의 서명이 맞지 않거나 앱에 닿지 않았어요. ⚙ 설정의 '${T.approve} 연결 다시 하기'를 누른 뒤 한 번 더 해 보세요.`;
      else if (answer !== null) this.practiceMsg = '연습 요청이 끝났어요(연결은 된 거예요). 다시 해 보세요.';
    }
    this.draw();
  }

  private practiceView(): StepView {
    const word = this.posterWord;
    const p = this.practice;
    if (p === 'waiting') {
      return {
        say: `왔어요! 화면에 뜬 ${word}에서 '${T.approve}' 또는 '${T.deny}' 버튼을 눌러 보세요.\n키보드 1(${T.approve})·3(${T.deny})도 돼요. 연습이라 아무것도 실행되지 않아요.`,
        body: [button(`${word} 다시 펼치기`, () => void testPosterKey(this.bridge).then((key) => key && emit('quarn:poster', key)), { class: 'tut-reopen' })],
        nextOk: false, skippable: true, place: 'modal', target: () => document.querySelector('.poster-stage .act.allow'),
      };
    }
    if (p === 'allow' || p === 'deny') {
      const tips: [string, string][] = [
        ['1 · 2 · 3', `${T.approve} · ${T.always} · ${T.deny} — ${word}가 떠 있을 때 숫자 키로도 돼요`],
        [T.always, '같은 요청은 다음부터 묻지 않아요(규칙으로 남아서 2 를 두 번 눌러야 해요)'],
        [platformWords.shortcut, '어디서든 가장 오래 기다린 요청을 열어요'],
        ['🔕', '터미널 앞에 있을 땐 방해 금지 — 잠깐 앱이 요청을 잡지 않아요'],
      ];
      return {
        say: `잘하셨어요! '${p === 'allow' ? T.approve : T.deny}' 신호가 Claude Code 까지 갔어요. 진짜 요청도 똑같이 와요.\n알아 두면 좋은 것:`,
        body: [el('ul', { class: 'tut-tips' }, ...tips.map(([k, t]) => el('li', {}, el('kbd', {}, k), ' ' + t)))],
      };
    }
    const go = button(p === 'fail' ? '다시 해 보기' : `연습 ${T.request} 받기`, () => void this.runPractice(), { id: 'tut-practice', class: 'main big' });
    return {
      say: p === 'fail'
        ? `앗, 연습 ${josa(T.request, '이')} 제대로 오가지 않았어요.\n${this.practiceMsg}`
        : `이제 연습해 볼까요? 가짜 ${josa(T.request, '을')} 하나 보낼게요.\n진짜와 같은 길(설정 → ${T.app} → ${T.approve} 창)로 오지만, 아무것도 실행하지 않아요.`,
      body: [go],
      nextOk: false, skippable: true,
    };
  }

  private async openIn(a: Agent): Promise<void> {
    try {
      const folder = await this.bridge.pickFolder();
      if (!folder) return;
      if (a === 'codex') return this.openTerm('codex', folder);
      const chat = await this.bridge.chatOpen(folder);
      emit('quarn:convo', {
        ...sessionRecord({ id: chat.sid, agent: 'claude', account: chat.account, name: folderName(folder) || '새 대화', cwd: folder, status: 'idle', updated: Date.now() }),
        chat: chat.id,
      });
    } catch (e) {
      this.host.flash(errorText(e), true);
    }
  }

  private meet(): StepView {
    return this.met ? this.metView(this.met) : this.waitView();
  }

  private waitView(): StepView {
    const c = this.choices;
    const lines = [`이제 세션을 만나 볼까요? 세션 하나가 ${T.member} 하나예요.`];
    const body: Child[] = [];
    if (c.surfaces.includes('term')) {
      for (const a of c.agents) {
        const has = !!program(this.statuses, a);
        body.push(button(a === 'claude' ? '📂 폴더 골라 대화창 열기' : `📂 폴더 골라 ${AGENT_NAMES[a]} 켜기`, () => void this.openIn(a),
          { id: 'tut-open-' + a, class: 'main', disabled: !has, title: has ? undefined : '아직 이 PC 에 없어요' }));
      }
      const cmds = josa(this.commands(' 나 '), '을');
      lines.push(c.agents.includes('claude')
        ? `폴더를 고르면 ${T.app} 대화창이 열려요 — 여기서 바로 주고받고 이미지·파일도 붙여요. 평소 쓰는 터미널에서 ${cmds} 켜도 여기 나타나요.`
        : `폴더를 고르면 ${T.app} 안 터미널에서 켜져요. 평소 쓰는 터미널에서 ${cmds} 켜도 똑같이 여기 나타나요.`);
    }
    if (c.surfaces.includes('app')) {
      const apps = c.agents.map((a) => (a === 'claude' ? 'Claude 앱(Code 탭)' : 'Codex 앱')).join('이나 ') || '데스크톱 앱';
      lines.push(`${apps}에서 대화를 하나 열고 말을 걸어 보세요. 그러면 여기 ${josa(T.member, '으로')} 나타나요.`);
      body.push(el('p', { class: 'tut-wait' }, '새 세션을 기다리는 중…'));
    }
    const live = this.live();
    if (live.length) {
      body.push(button(`지금 있는 세션으로 볼게요 (${live.length})`, () => {
        this.met = [...live].sort((x, y) => y.updated - x.updated)[0];
        this.metNew = false;
        this.did.meet = true;
        this.draw();
      }, { id: 'tut-use-live' }));
    }
    const term = termPanelOpen();
    return { say: lines.join('\n'), body, next: '나중에 할게요 ▶', target: term ? termClose : undefined, place: term ? 'corner' : undefined };
  }

  private metView(s: Adventurer): StepView {
    const name = s.name.replace(/^\[(.*)\]$/, '$1');
    if (convoOpen()) {
      this.convoSeen = true;
      const how = s.chat
        ? `${T.app} 대화창이라 아래 칸에 쓰면 바로 보내고 답이 여기 떠요. 이미지는 Ctrl+V 로 붙이고, 파일은 📎 나 끌어다 놓으면 돼요. '멈추기'로 하던 일을 멈출 수도 있어요.`
        : s.term
          ? `${T.app} 안 터미널 세션이라 아래 칸에 쓰면 바로 보내져요. '멈추기'로 지금 하던 일을 멈출 수도 있어요.`
          : s.canType
            ? '다른 터미널에서 연 세션이에요. 아래 칸에 쓰면 그 터미널에 그대로 입력돼요.'
            : s.hostId
              ? "Claude 데스크톱 앱 세션이에요. 여기서 이어 하려면 '대화창으로 가져와 이어 하기'를 누르세요(원래 대화는 그대로)."
              : '아래 칸에 보낼 말을 쓰면 복사해 둬요 — 그 창에 붙여 넣으면 돼요.';
      return { say: `여기가 대화 창이에요. 지금까지 오간 말을 볼 수 있어요.\n${how}\n다 보셨으면 대화창 오른쪽 위 ✕ 로 창만 닫고(대화는 계속돼요) 다음으로 가요.`, body: [], place: 'corner' };
    }
    if (this.convoSeen) {
      return { say: `좋아요! 이렇게 세션마다 대화를 보고, 말을 보내고, ${T.approve}할 수 있어요.\n다음은 위쪽 버튼들을 짧게 둘러볼게요.`, body: [] };
    }
    if (termPanelOpen()) {
      return {
        say: `${name} ${josa(T.member, '이')} 왔어요! 처음이면 로그인 창이 뜰 수 있어요.\n아무 말이나 걸어 보세요(예: "이 폴더에 뭐가 있는지 알려 줘"). 터미널은 오른쪽 위 ✕ 로 숨겨도 계속 돌아요 — 숨기고 목록을 볼까요?`,
        body: [], place: 'corner', target: termClose,
      };
    }
    const row = () => {
      const r = document.querySelector(`#roster [data-id="${CSS.escape(s.id)}"]`);
      const convo = r ? [...r.querySelectorAll('button')].find((b) => b.textContent === '대화 보기' && visible(b)) : null;
      return convo ?? r;
    };
    return {
      say: this.metNew
        ? `${name} ${josa(T.member, '이')} 왔어요! 왼쪽 목록과 ${T.hall}에 나타났죠.\n목록에서 그 줄을 누르고 '대화 보기'를 눌러 보세요.`
        : `${name} ${josa(T.member, '으로')} 해 볼게요. 세션마다 왼쪽 목록에 한 줄, ${T.hall}에 캐릭터 하나가 있어요.\n목록에서 빛나는 줄을 누르고 '대화 보기'를 눌러 보세요.`,
      body: [], target: row,
    };
  }

  private tour(): StepView {
    const stops = visibleStops(TOUR_STOPS, (sel) => visible(document.querySelector(sel)));
    if (!stops.length) return { say: '둘러볼 버튼이 지금 화면에 없어요. 다음으로 가요.', body: [], skippable: true };
    this.tourAt = Math.min(this.tourAt, stops.length - 1);
    const stop = stops[this.tourAt];
    const last = this.tourAt === stops.length - 1;
    return {
      say: `${stop.title()}\n${stop.text()}`,
      body: [el('div', { class: 'tut-tour' },
        button('◀', () => ((this.tourAt -= 1), this.draw()), { class: 'tut-tour-back', disabled: this.tourAt === 0 }),
        el('span', {}, `${this.tourAt + 1} / ${stops.length}`),
        button(last ? '다 봤어요 ✓' : '다음 버튼 ▶', () => (last ? this.move(1) : ((this.tourAt += 1), this.draw())), { id: 'tut-tour-next', class: 'main' }))],
      skippable: true, target: () => document.querySelector(stop.sel),
    };
  }

  private done(): StepView {
    const s = this.statuses;
    const connected = connectables(s, this.choices).filter((c) => isConnected(s, c)).map((c) => ({ claude: 'Claude Code', statusline: '한도 보기', codex: 'Codex' })[c]);
    const claude = this.choices.agents.includes('claude');
    const items = [
      connected.length ? '연결: ' + connected.join(' · ') : '연결은 ⚙ 설정에서 언제든',
      claude ? (this.did.practice ? `연습 ${T.approve} 완료` : `연습 ${T.approve}는 ? 에서 다시`) : null,
      this.did.meet ? '세션 만나기 완료' : '세션은 열면 여기 나타나요',
    ];
    return {
      say: `준비 끝! 이제 ${josa(agentsText(this.choices.agents), '이')} 묻는 건 ${josa(T.app, '으로')} 와요.\n궁금하면 언제든 위쪽 ? 를 누르세요. 그럼 시작해 볼까요, ${this.hon}?`,
      body: [el('div', { class: 'tut-seal', 'aria-hidden': 'true' }, T.seal), el('ul', { class: 'tut-done' }, ...items.filter(Boolean).map((t) => el('li', {}, t!)))],
      next: `${T.app} 시작하기`,
    };
  }
}
