import './term.css';
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, StateSnapshot, TermInfo, TermKind } from '../bridge/types';
import { offerScreen, toolReady } from '../main/tools';
import { sessionRecord } from '../roster/past';
import { button, el, errorText, openDialog, tutorialOn } from '../ui/dom';
import { emit, on, type TermOpen } from '../ui/events';
import { currentOs, platformWords, twoPress, type Toast } from '../ui/helpers';
import {
  barActions, barLine, chipFolders, decodeBase64, EarlyOutput, ENTER_AFTER_MS, estimateSize, fieldDefault, GUIDE_AFTER_MS,
  INSTALL_FAILED, inputBarDefault, inputBytes, itemDot, itemState, KINDS, killNeedsTwo, knownFolders, liveSession,
  pickCurrent, recentFolders, RESIZE_AFTER_MS, route, suggestions, syncPlan, TYPED_QUIET_MS, wakeLabel, type BarAction,
} from './model';
import { TermView } from './view';

export const STORE_INPUT = 'tollvane.term.input';
const MAX_INPUT_LINES = 6;

const KIND_LABEL: Record<string, () => string> = {
  claude: () => 'Claude Code',
  codex: () => 'Codex',
  shell: () => platformWords.shell,
};

function readFlag(): string | null {
  try {
    return localStorage.getItem(STORE_INPUT);
  } catch {
    return null;
  }
}

function storeFlag(on: boolean): void {
  try {
    localStorage.setItem(STORE_INPUT, on ? '1' : '0');
  } catch {
    // A refused storage only forgets the choice.
  }
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The in-app terminals: a list on the left with the form for a new one, and the current
// terminal's emulator with its bar. Terminals run on while the panel is hidden.
export class TermPanel {
  shown = false;
  current: number | null = null;
  readonly views = new Map<number, TermView>();
  kind: TermKind = 'claude';
  sessions: Adventurer[] = [];
  readonly layer: HTMLElement;

  private order: number[] = [];
  private accounts = new Map<string, string>();
  private recent: string[] = [];
  private recentAsked = false;
  private typed: string | null = null;
  private typedAt = 0;
  private composing = false;
  private handled = new Set<number>();
  private snapshotting = new Set<number>();
  private early = new EarlyOutput();
  private inputOn: boolean;
  private escBound = false;
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private keys = { list: '', kinds: '', chips: '', bar: '' };

  private readonly list = el('div', { class: 'term-list' });
  private readonly kinds = el('div', { class: 'term-kinds' });
  private readonly chips = el('div', { class: 'term-chips' });
  private readonly dir = el('input', { id: 'term-dir', type: 'text', list: 'term-dirs', spellcheck: 'false', autocomplete: 'off' });
  private readonly dirs = el('datalist', { id: 'term-dirs' });
  private readonly bar = el('div', { class: 'term-bar' });
  private readonly stage = el('div', { class: 'term-stage' });
  private readonly inputRow = el('div', { class: 'term-input' });
  private readonly area = el('textarea', { rows: 1, placeholder: '여기에 쓰고 Enter — 지금 터미널로 보내요 (Shift+Enter 줄바꿈, 한글 OK)', spellcheck: 'false' });
  private readonly inputToggle: HTMLButtonElement;

  constructor(private bridge: Bridge, private toast: Toast) {
    this.inputOn = inputBarDefault(readFlag(), currentOs === 'mac');
    this.inputToggle = button('⌨ 입력 칸', () => this.toggleInput(), {
      class: 'term-input-toggle', title: '아래 칸에 쓰고 Enter 로 터미널에 보내요 — 한글 입력이 터미널에서 안 될 때(맥)',
    });
    this.layer = this.build();
    document.body.append(this.layer);
    new ResizeObserver(() => this.refit()).observe(this.stage);
    offerScreen('term', () => this.toggle());
    if (!toolReady('term')) return;
    on('quarn:term', (d) => this.request(d));
    bridge.onTermData((id, data) => this.output(Number(id), String(data ?? '')));
    bridge.onTermList((list) => this.sync(list));
    void bridge.termList().then((list) => this.sync(list), () => undefined);
  }

  request(detail: Parameters<typeof route>[0]): void {
    const r = route(detail);
    if (r.to === 'open') return void this.open(r.open);
    this.show();
    if (r.to === 'select' && this.views.has(r.id)) this.select(r.id);
  }

  toggle(): void {
    if (this.shown) this.hide();
    else this.show();
  }

  show(): void {
    if (!this.escBound) {
      this.escBound = true;
      window.addEventListener('keydown', (e) => this.onKey(e));
    }
    this.layer.hidden = false;
    document.body.classList.add('term-open');
    this.shown = true;
    this.loadRecent();
    this.current = pickCurrent(this.current, this.order);
    this.drawAll();
    if (this.current !== null) this.select(this.current);
  }

  hide(): void {
    if (!this.shown) return;
    this.layer.hidden = true;
    document.body.classList.remove('term-open');
    this.shown = false;
    emit('quarn:term-hidden');
  }

  onState(snap: StateSnapshot): void {
    this.sessions = snap.adventurers;
    for (const s of this.sessions) if (s.account) this.accounts.set(s.id, s.account);
    if (!this.shown) return;
    if (!this.fieldBusy()) this.drawSide();
    this.drawBar();
  }

  // Installers, logins and the Codex trust step ask for no folder: they run in the home folder.
  private async homeFolder(): Promise<string> {
    return (await this.bridge.cliStatus().catch(() => null))?.home ?? '';
  }

  // Opens a new terminal and makes it current; answers whether it opened.
  async open(req: TermOpen): Promise<boolean> {
    this.show();
    const { cols, rows } = estimateSize(this.stage.clientWidth, this.stage.clientHeight);
    let info: TermInfo;
    try {
      info = await this.bridge.termOpen(req.cwd || (await this.homeFolder()), req.kind, req.resume ?? null, cols, rows, req.account ?? null);
    } catch (e) {
      this.toast(errorText(e), true);
      return false;
    }
    const view = this.views.get(info.id) ?? this.createView(info, false);
    view.info = info;
    if (!this.order.includes(info.id)) this.order = [...this.order, info.id].sort((a, b) => a - b);
    this.select(info.id);
    return true;
  }

  select(id: number): void {
    const view = this.views.get(id);
    if (!view) return;
    this.current = id;
    for (const v of this.views.values()) v.show(v === view);
    this.drawAll();
    requestAnimationFrame(() => {
      if (this.current !== id) return;
      this.refit();
      view.focus();
    });
  }

  private output(id: number, data: string): void {
    if (!data) return;
    let bytes: Uint8Array;
    try {
      bytes = decodeBase64(data);
    } catch {
      return;
    }
    if (this.snapshotting.has(id)) return;
    const view = this.views.get(id);
    if (view) view.write(bytes);
    else this.early.keep(id, bytes);
  }

  private sync(list: TermInfo[]): void {
    const plan = syncPlan(list, new Set(this.views.keys()), this.handled, Date.now());
    for (const done of plan.installs) {
      this.handled.add(done.id);
      this.installEnded(done.code);
    }
    for (const id of plan.drop) {
      this.views.get(id)?.dispose();
      this.views.delete(id);
      if (this.current === id) this.current = null;
    }
    const fresh = new Map(plan.create.map((c) => [c.id, c.snapshot]));
    for (const info of list) {
      const view = this.views.get(info.id) ?? this.createView(info, fresh.get(info.id) ?? false);
      view.info = info;
    }
    this.order = list.map((t) => t.id);
    this.early.prune(this.order);
    if (!this.shown) return;
    if (this.current === null && this.order.length) return this.select(this.order[this.order.length - 1]);
    this.drawAll();
  }

  private installEnded(code: number | null): void {
    if (code) return this.toast(INSTALL_FAILED(code), true);
    setTimeout(() => {
      if (!tutorialOn()) emit('quarn:guide');
    }, GUIDE_AFTER_MS);
  }

  private createView(info: TermInfo, fromSnapshot: boolean): TermView {
    const id = info.id;
    const view = new TermView(info, this.stage, {
      input: (data) => void this.bridge.termWrite(id, data).catch(() => undefined),
      copy: (text) => void navigator.clipboard?.writeText(text).catch(() => undefined),
    });
    this.views.set(id, view);
    const early = this.early.take(id);
    if (!fromSnapshot) {
      for (const bytes of early) view.write(bytes);
      return view;
    }
    // What arrives meanwhile is already in the kept output.
    this.snapshotting.add(id);
    void this.bridge.termSnapshot(id)
      .then((data) => {
        if (data && this.views.get(id) === view) view.write(decodeBase64(data));
      }, () => undefined)
      .finally(() => this.snapshotting.delete(id));
    return view;
  }

  // Fits the current view to the stage; the terminal follows once the size has settled.
  private refit(): void {
    const view = this.current !== null ? this.views.get(this.current) : undefined;
    if (!view || !this.shown || !this.stage.clientWidth || !this.stage.clientHeight) return;
    if (!view.fit()) return;
    if (this.resizeTimer) clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.resizeTimer = null;
      if (view.info.exited === null) void this.bridge.termResize(view.info.id, view.term.cols, view.term.rows).catch(() => undefined);
    }, RESIZE_AFTER_MS);
  }

  private loadRecent(): void {
    if (this.recentAsked) return;
    this.recentAsked = true;
    void this.bridge.recentSessions().then((r) => {
      this.recent = recentFolders(r);
      this.drawSide();
    }, () => undefined);
  }

  private infos(): TermInfo[] {
    return this.order.flatMap((id) => this.views.get(id)?.info ?? []);
  }

  private currentInfo(): TermInfo | undefined {
    return this.current !== null ? this.views.get(this.current)?.info : undefined;
  }

  private fieldBusy(): boolean {
    return document.activeElement === this.dir && (this.composing || Date.now() - this.typedAt < TYPED_QUIET_MS);
  }

  private drawAll(): void {
    this.drawSide();
    this.drawBar();
  }

  private drawSide(): void {
    this.drawList();
    this.drawForm();
  }

  private drawList(): void {
    const items = this.infos().map((info) => {
      const s = liveSession(info, this.sessions);
      return { info, state: itemState(info, s), dot: itemDot(info, s) };
    });
    const key = JSON.stringify([this.current, items.map((i) => [i.info.id, i.info.title, i.info.cwd, i.state, i.dot])]);
    if (key === this.keys.list) return;
    this.keys.list = key;
    if (!items.length) return void this.list.replaceChildren(el('p', { class: 'term-none' }, '아직 연 터미널이 없어요'));
    this.list.replaceChildren(...items.map(({ info, state, dot }) => {
      const cls = ['term-item', info.id === this.current ? 'cur' : '', info.exited !== null ? 'done' : ''].filter(Boolean).join(' ');
      const item = el('button', { type: 'button', id: `term-item-${info.id}`, class: cls, title: info.cwd, 'aria-current': info.id === this.current ? 'true' : undefined },
        el('span', { class: `dot ${dot}` }), el('b', {}, info.title), el('span', { class: 'state' }, state));
      item.addEventListener('click', () => this.select(info.id));
      return item;
    }));
  }

  private drawForm(): void {
    const kindsKey = this.kind;
    if (kindsKey !== this.keys.kinds) {
      this.keys.kinds = kindsKey;
      this.kinds.replaceChildren(...KINDS.map((k) => button(KIND_LABEL[k](), () => this.chooseKind(k), {
        id: `term-kind-${k}`, class: k === this.kind ? 'on' : undefined, 'aria-pressed': String(k === this.kind),
      })));
    }
    const known = knownFolders(this.sessions, this.infos());
    const chips = chipFolders(known, this.recent);
    const hints = suggestions(known);
    const chipsKey = JSON.stringify([chips, hints]);
    if (chipsKey !== this.keys.chips) {
      this.keys.chips = chipsKey;
      this.chips.replaceChildren(...chips.map((c) => button(c.label, () => void this.open({ cwd: c.path, kind: this.kind }), { class: 'chip', title: `${c.path} 에서 열기` })));
      this.dirs.replaceChildren(...hints.map((h) => el('option', { value: h })));
    }
    if (this.typed === null && document.activeElement !== this.dir) this.dir.value = fieldDefault(this.currentInfo(), known);
  }

  private chooseKind(k: TermKind): void {
    this.kind = k;
    this.drawForm();
  }

  private drawBar(): void {
    const info = this.currentInfo();
    if (!info) {
      if (this.keys.bar === 'none') return;
      this.keys.bar = 'none';
      return void this.bar.replaceChildren(el('p', { class: 'term-empty' }, '왼쪽에서 새 터미널을 열어 보세요'));
    }
    const s = liveSession(info, this.sessions);
    const line = barLine(info, s);
    const actions = barActions(info);
    const two = killNeedsTwo(info, s);
    const key = JSON.stringify([info.id, info.title, line, actions, info.slept, two]);
    if (key === this.keys.bar) return;
    this.keys.bar = key;
    this.bar.replaceChildren(
      el('div', { class: 'term-info' }, el('b', {}, info.title), el('span', { class: 'line' }, line)),
      el('div', { class: 'term-acts' }, ...actions.map((a) => this.actionButton(a, info, two))));
  }

  private actionButton(a: BarAction, info: TermInfo, two: boolean): HTMLButtonElement {
    const id = info.id;
    const sid = info.sid ?? '';
    const act = (call: () => Promise<unknown>) => () => void call().catch((e) => this.toast(errorText(e), true));
    switch (a) {
      case 'stop':
        return button('멈추기(Esc)', act(() => this.bridge.sessionInterrupt(sid)), { id: 'term-stop', title: '지금 턴을 멈춰요' });
      case 'convo':
        return button('대화 보기', () => this.convo(info), { id: 'term-convo' });
      case 'sleep':
        return button('잠재우기', act(() => this.bridge.sessionSleep(sid)), {
          id: 'term-sleep', title: "/exit 로 끝내 메모리를 돌려받아요 — '깨우기'로 같은 세션을 이어서 열어요",
        });
      case 'wake':
        return button(wakeLabel(info), () => void this.wake(info), { id: 'term-wake' });
      case 'remove':
        return button('목록에서 지우기', act(() => this.bridge.termClose(id)), { id: 'term-remove', class: 'end' });
      case 'kill': {
        const attrs = { id: 'term-kill', class: 'end', title: "이 터미널을 바로 닫아요(하던 일도 멈춰요) — 기록은 남아 '이어서 열기'로 이어 가요" };
        const kill = act(() => this.bridge.termKill(id));
        if (!two) return button('끝내기', kill, attrs);
        const b = el('button', { type: 'button', ...attrs }, '끝내기');
        twoPress(b, '한 번 더 누르면 끝내요', kill);
        return b;
      }
    }
  }

  private convo(info: TermInfo): void {
    const live = liveSession(info, this.sessions);
    const sid = info.sid ?? '';
    emit('quarn:convo', live ?? {
      ...sessionRecord({ id: sid, agent: 'claude', account: this.accounts.get(sid) ?? '', name: info.title, cwd: info.cwd, status: 'idle', updated: Date.now() }),
      model: null, costKrw: 0,
    });
  }

  // Opens the same session again in a new terminal, which takes the old one's place.
  private async wake(info: TermInfo): Promise<void> {
    const sid = info.sid ?? '';
    const account = liveSession(info, this.sessions)?.account ?? this.accounts.get(sid) ?? null;
    if (!(await this.open({ cwd: info.cwd, kind: 'claude', resume: sid, account }))) return;
    await this.bridge.termClose(info.id).catch((e) => this.toast(errorText(e), true));
  }

  private openFromField(): void {
    const folder = this.dir.value.trim();
    if (!folder) return void this.dir.focus();
    void this.open({ cwd: folder, kind: this.kind });
  }

  private async pick(): Promise<void> {
    try {
      const folder = await this.bridge.pickFolder(null);
      if (folder) await this.open({ cwd: folder, kind: this.kind });
    } catch (e) {
      this.toast(errorText(e), true);
    }
  }

  private toggleInput(): void {
    this.inputOn = !this.inputOn;
    storeFlag(this.inputOn);
    this.showInput();
    if (this.inputOn) this.area.focus();
    requestAnimationFrame(() => this.refit());
  }

  private showInput(): void {
    this.inputRow.hidden = !this.inputOn;
    this.inputToggle.setAttribute('aria-pressed', String(this.inputOn));
  }

  private growArea(): void {
    this.area.rows = Math.min(MAX_INPUT_LINES, Math.max(1, this.area.value.split('\n').length));
  }

  // The input bar's text as one write (a bracketed paste when it has several lines), then Enter.
  private async send(): Promise<void> {
    const bytes = inputBytes(this.area.value);
    const id = this.current;
    if (bytes === null || id === null) return;
    try {
      await this.bridge.termWrite(id, bytes);
      await wait(ENTER_AFTER_MS);
      await this.bridge.termWrite(id, '\r');
      this.area.value = '';
      this.growArea();
    } catch (e) {
      this.toast(errorText(e), true);
    }
  }

  private onKey(e: KeyboardEvent): void {
    if (e.key !== 'Escape' || !this.shown || openDialog()) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && (t.closest('.xterm') || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName))) return;
    this.hide();
  }

  private build(): HTMLElement {
    const close = button('✕', () => this.hide(), { id: 'term-close', class: 'x', title: '창 숨기기(터미널은 계속 돌아요)', 'aria-label': '창 숨기기(터미널은 계속 돌아요)' });
    this.dir.placeholder = `또는 폴더 경로 (예: ${platformWords.dirExample})`;
    this.dir.addEventListener('input', () => {
      this.typed = this.dir.value;
      this.typedAt = Date.now();
    });
    this.dir.addEventListener('compositionstart', () => (this.composing = true));
    this.dir.addEventListener('compositionend', () => {
      this.composing = false;
      this.typedAt = Date.now();
    });
    this.dir.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing && e.keyCode !== 229) this.openFromField();
    });
    this.area.addEventListener('input', () => this.growArea());
    this.area.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      void this.send();
    });
    this.inputRow.append(this.area, button('보내기', () => void this.send(), { class: 'term-send' }));
    this.showInput();
    const form = el('div', { class: 'term-new' },
      el('h3', {}, '새 터미널'),
      this.kinds,
      button('📂 폴더 고르기…', () => void this.pick(), { class: 'term-pick', title: '폴더 창에서 클릭으로 골라 바로 열어요' }),
      this.chips,
      el('div', { class: 'term-dirrow' }, this.dir, this.dirs, button('열기', () => this.openFromField(), { id: 'term-go' })),
      el('p', { class: 'term-note' }, "톨바네를 끄면 여기서 연 터미널도 닫혀요. Claude 세션은 나중에 '깨우기'·'이어하기'로 다시 열 수 있어요."));
    const layer = el('div', { id: 'term', class: 'term-layer' },
      el('div', { class: 'term-backdrop' }),
      el('section', { class: 'term-panel', role: 'dialog', 'aria-label': '터미널' },
        el('header', { class: 'term-head' },
          el('h2', {}, '터미널'),
          el('span', { class: 'term-sub' }, '여기서 연 Claude Code 에는 앱에서 말 보내기·멈추기·잠재우기가 돼요'),
          this.inputToggle, close),
        el('div', { class: 'term-body' },
          el('aside', { class: 'term-side' }, this.list, form),
          el('div', { class: 'term-main' }, this.bar, this.stage, this.inputRow))));
    layer.hidden = true;
    return layer;
  }
}
