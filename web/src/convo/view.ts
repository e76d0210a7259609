// The conversation view: one session's conversation read live in a modal dialog, with its
// status line and the compose area. The renderer (markdown, formulas, sanitiser) and the
// diagram library load on first use, so the page's first load stays light.
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, ChatInfo, Msg, PendingAsk, SentState, TeamState, TranscriptPage } from '../bridge/types';
import { T } from '../theme/theme';
import { avatarCanvas } from '../theme/sprites';
import { button, el, errorText } from '../ui/dom';
import { emit, on } from '../ui/events';
import { won, type Toast } from '../ui/helpers';
import { GraphView } from '../graph/view';
import { Compose } from './compose';
import { whereIs, type Where } from './composeLogic';
import { placeCached, renderNew } from './diagrams';
import { agentWord, friendlyError, isLoginError } from './errors';
import { shortAddress } from './keys';
import { buildMessages } from './messages';
import { graphOffered, shownTab, type Tab } from './tabs';
import { remoteAsks, remoteHeadLine, type ConvoDesc, type RemoteRef, remoteLine, remoteStateText, waitingForFeed } from './remote';
import { remoteAskRow } from '../team/askRow';
import './convo.css';

type RenderModule = typeof import('./render');

const REFRESH_MS = 2500;
const STICK_PX = 80;
const AUTO_RECONNECT_MS = 600_000;
const LIVE = '● 실시간';
const HELD = '● 새 말 있음 — 고른 글을 풀면 보여요';
const NOT_FOUND = '기록 파일을 찾지 못했어요';
const REMOTE_ASK_ROWS = 2;


interface Held {
  msgs: Msg[];
  truncated: boolean;
}

export class ConvoView {
  readonly dialog = el('dialog', { id: 'convo', class: 'convo' });
  private readonly head = el('header', { class: 'cv-head' });
  private readonly body = el('div', { class: 'body cv-body', tabindex: -1 });
  private readonly live = el('span', { class: 'cv-live' }, LIVE);
  private readonly compose: Compose;
  private readonly graph = new GraphView();
  private tab: Tab = 'bubbles';
  private graphAsked = 0;
  private desc: ConvoDesc | null = null;
  private size: number | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private sessions: Adventurer[] = [];
  private chats: ChatInfo[] = [];
  private ended = new Map<string, number>();
  private altId: string | null = null;
  private renderer: Promise<RenderModule> | null = null;
  private asked = 0;
  private painted = 0;
  private pointerDown = false;
  private held: Held | null = null;
  private statusHeld = false;
  private autoAt = new Map<string, number>();
  private loginAsked = false;
  // A session of another PC: the last feed's time and state, what was sent from here.
  private feedAt: number | null = null;
  private remoteState: string | null = null;
  private sentStates: SentState[] = [];
  private mine = new Map<string, string>();
  private putBack = new Set<string>();
  private team: TeamState | null = null;
  private teamBound = false;

  constructor(private readonly bridge: Bridge, private readonly toast: Toast) {
    this.compose = new Compose({
      bridge, toast,
      desc: () => this.desc,
      where: () => this.where(),
      setChats: (list) => (this.chats = list),
      statusLine: () => this.statusLine(),
      statusHeld: () => this.statusHeld,
      refreshSoon: (ms) => setTimeout(() => void this.refresh(false), ms),
      closeDialog: () => this.close(),
      reopen: (d) => this.open(d),
      endedAt: (id) => this.ended.get(id),
      markEnded: (id) => this.ended.set(id, Date.now()),
      sentRemote: (rid, text) => {
        this.mine.set(rid, text);
        this.compose.refreshStatus();
      },
    });
    this.dialog.append(this.head, this.body, this.graph.root, this.compose.root);
    document.body.append(this.dialog);
    this.dialog.addEventListener('close', () => this.closed());
    this.watchLinks();
    this.watchHolds();
    this.watchDrops();
    bridge.onChatList((list) => {
      this.chats = list;
      if (this.isOpen) this.compose.build();
    });
    bridge.onChatChanged((sid) => {
      if (this.isOpen && (sid === this.desc?.id || (this.altId !== null && sid === this.altId))) void this.refresh(false);
    });
    bridge.onRemoteFeed((feed) => {
      const r = this.desc?.remote;
      if (this.isOpen && r && feed.member === r.member && feed.session === r.session) void this.refresh(false);
    });
    on('quarn:chat-ended', (id) => this.ended.set(id, Date.now()));
    void bridge.chatList().then((list) => (this.chats = list)).catch(() => undefined);
  }

  get isOpen(): boolean {
    return this.dialog.open && this.desc !== null;
  }

  private where(): Where {
    return whereIs(this.desc as Adventurer, this.chats, this.sessions);
  }

  // Every state snapshot: the status line, the compose area and the others-waiting button follow.
  setSessions(list: Adventurer[]): void {
    this.sessions = list;
    if (!this.isOpen) return;
    this.compose.build();
    this.othersButton();
  }

  open(desc: ConvoDesc): void {
    this.renderer ??= import('./render');
    // Another session opened over a remote one: that PC need not keep sending its feed.
    const was = this.dialog.open ? this.desc?.remote : undefined;
    if (was && (was.member !== desc.remote?.member || was.session !== desc.remote?.session)) {
      void this.bridge.teamWatch(was.member, was.session, false).catch(() => undefined);
    }
    this.desc = desc;
    this.size = null;
    this.held = null;
    this.altId = this.chats.find((c) => c.sid === desc.id && c.exited === null)?.forkedFrom ?? null;
    this.feedAt = null;
    this.remoteState = null;
    this.sentStates = [];
    this.mine.clear();
    this.putBack.clear();
    this.compose.take(desc);
    this.header(desc);
    this.body.replaceChildren(el('div', { class: 'cv-sys' }, '기록을 읽는 중…'));
    this.graph.reset();
    this.showTab();
    this.compose.build();
    if (!this.dialog.open) this.dialog.showModal();
    // The input, else the conversation, takes the focus: a key still held from the press that
    // opened the view must not press the first button.
    (this.dialog.querySelector<HTMLElement>('#cv-input') ?? this.body).focus();
    if (this.timer) clearInterval(this.timer);
    this.timer = setInterval(() => void this.refresh(false), REFRESH_MS);
    if (desc.remote) this.watchRemote(desc.remote);
    void this.refresh(true);
  }

  private watchRemote(r: RemoteRef): void {
    if (!this.teamBound) {
      this.teamBound = true;
      this.bridge.onTeam((team) => this.teamChanged(team));
      void this.bridge.getTeam().then((team) => this.teamChanged(team)).catch(() => undefined);
    }
    void this.bridge.teamWatch(r.member, r.session, true).catch((e) => this.toast(errorText(e), true));
  }

  private teamChanged(team: TeamState): void {
    this.team = team;
    if (this.isOpen && this.desc?.remote) this.compose.refreshStatus();
  }

  close(): void {
    if (this.dialog.open) this.dialog.close();
  }

  private closed(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    const remote = this.desc?.remote;
    if (remote) void this.bridge.teamWatch(remote.member, remote.session, false).catch(() => undefined);
    this.compose.saveDraft();
    this.compose.forget();
    this.desc = null;
    this.held = null;
    if (remote) emit('quarn:team-open');
  }

  private header(desc: ConvoDesc): void {
    if (desc.remote) return this.remoteHeader(desc, desc.remote);
    const sub = [desc.model, desc.costKrw >= 1 ? won(desc.costKrw) : null].filter(Boolean).join(' · ');
    const line = [sub, desc.cwd].filter(Boolean).join(' · ');
    this.live.textContent = LIVE;
    this.head.replaceChildren(
      avatarCanvas(desc.agent, desc.id),
      el('div', { class: 'cv-info' }, el('b', {}, desc.name), el('div', { class: 'cv-sub' }, line)),
      this.live,
      ...(graphOffered(desc) ? (['bubbles', 'graph'] as const) : []).map((tab) => button(tab === 'bubbles' ? '말풍선' : '흐름 그래프', () => this.choose(tab), {
        id: `cv-mode-${tab}`, class: `cv-mode${shownTab(this.tab, desc) === tab ? ' on' : ''}`,
      })),
      button('변경 보기', () => emit('quarn:review', desc), { class: 'cv-review' }),
      this.closeButton(),
    );
    this.othersButton();
  }

  private remoteHeader(desc: Adventurer, r: RemoteRef): void {
    this.live.textContent = LIVE;
    this.head.replaceChildren(
      avatarCanvas(desc.agent, desc.id),
      el('div', { class: 'cv-info' }, el('b', {}, desc.name), el('div', { class: 'cv-sub' }, remoteHeadLine(r.pc))),
      this.live,
      this.closeButton(),
    );
    this.othersButton();
  }

  private closeButton(): HTMLButtonElement {
    return button('✕', () => this.close(), { class: 'x', 'aria-label': '닫기', title: '창만 닫기 — 대화·세션은 그대로, 쓰던 말도 남아요' });
  }

  private choose(tab: Tab): void {
    this.tab = tab;
    for (const b of this.head.querySelectorAll<HTMLElement>('.cv-mode')) b.classList.toggle('on', b.id === `cv-mode-${tab}`);
    this.showTab();
  }

  // The chosen tab's pane is shown; the graph is read whenever its tab is shown.
  private showTab(): void {
    // Where no graph can be drawn the conversation is read as bubbles.
    const graph = shownTab(this.tab, this.desc) === 'graph';
    this.body.hidden = graph;
    this.graph.root.hidden = !graph;
    if (graph) void this.loadGraph();
  }

  private async loadGraph(): Promise<void> {
    const desc = this.desc;
    if (!desc) return;
    const ask = ++this.graphAsked;
    try {
      const graph = await this.bridge.getGraph(desc.id);
      if (ask === this.graphAsked && this.desc === desc) this.graph.set(graph);
    } catch (e) {
      if (ask === this.graphAsked && this.desc === desc) this.graph.showError(errorText(e));
    }
  }

  private othersButton(): void {
    this.head.querySelector('.cv-others')?.remove();
    const others = this.sessions.filter((s) => s.id !== this.desc?.id);
    const n = others.reduce((sum, s) => sum + s.pending.length + (s.question?.reqId != null ? 1 : 0), 0);
    if (n === 0) return;
    const first = others.find((s) => s.pending.length > 0 || s.question?.reqId != null) as Adventurer;
    const b = button(`다른 ${T.request} ${n}`, () => {
      this.close();
      emit('quarn:poster', first.pending.length ? `r${first.pending[0].reqId}` : `q${first.id}`);
    }, { class: 'cv-others', title: `다른 세션에서 ${n}건이 기다려요 — 누르면 이 창을 접고(쓰던 말은 남아요) ${T.approve} 창을 열어요` });
    this.head.insertBefore(b, this.live);
  }

  // Overlapping reads are not stopped, but an answer older than the one painted is dropped.
  async refresh(first: boolean): Promise<void> {
    const desc = this.desc;
    if (!desc || !this.dialog.open) return;
    if (desc.remote) return this.refreshRemote(desc, desc.remote, first);
    const ask = ++this.asked;
    let page: TranscriptPage | null = null;
    let failure: unknown = null;
    try {
      page = await this.bridge.getTranscript(desc.id, this.size);
    } catch (e) {
      failure = e;
      if (this.altId) page = await this.bridge.getTranscript(this.altId, this.size).catch(() => null);
    }
    if (this.desc !== desc || ask < this.painted) return;
    if (!page) {
      if (first) this.body.replaceChildren(el('div', { class: 'cv-sys' }, this.failureText(desc, errorText(failure))));
      return;
    }
    if (page.unchanged) return;
    this.painted = ask;
    this.size = page.size;
    await this.paint(page.messages, page.truncated, first);
    if (!first && shownTab(this.tab, this.desc) === 'graph') void this.loadGraph();
  }

  private async refreshRemote(desc: ConvoDesc, r: RemoteRef, first: boolean): Promise<void> {
    const ask = ++this.asked;
    let feed;
    try {
      feed = await this.bridge.teamFeed(r.member, r.session);
    } catch (e) {
      if (first && this.desc === desc) this.body.replaceChildren(el('div', { class: 'cv-sys' }, errorText(e)));
      return;
    }
    if (this.desc !== desc || ask < this.painted) return;
    this.painted = ask;
    this.sentStates = feed.sent;
    this.remoteState = remoteStateText(feed.status, feed.tool);
    if (first || feed.at !== this.feedAt) {
      this.feedAt = feed.at;
      if (feed.at > 0) await this.paint(feed.msgs, false, first);
      else this.body.replaceChildren(el('div', { class: 'cv-sys' }, waitingForFeed(r.pc)));
    }
    if (this.desc === desc) this.compose.refreshStatus();
  }

  private failureText(desc: Adventurer, error: string): string {
    if (desc.chat && error.includes(NOT_FOUND)) return '아래에 첫 말을 적어 보내면 여기에 대화가 쌓여요.';
    if (desc.agent === 'claude' || desc.agent === 'codex') return error;
    return '이 에이전트의 대화 보기는 아직 준비 중이에요 — 결재·상태·비용은 그대로 보여요.';
  }

  private holding(): boolean {
    if (this.pointerDown) return true;
    const sel = document.getSelection();
    if (!sel || sel.isCollapsed || sel.toString() === '') return false;
    return this.body.contains(sel.anchorNode) || this.body.contains(sel.focusNode);
  }

  private async paint(msgs: Msg[], truncated: boolean, first: boolean): Promise<void> {
    if (!first && this.holding()) {
      this.held = { msgs, truncated };
      this.live.textContent = HELD;
      return;
    }
    const r = await (this.renderer ??= import('./render'));
    const body = this.body;
    const stick = first || body.scrollHeight - body.scrollTop - body.clientHeight <= STICK_PX;
    const anchor = stick ? null : this.anchor();
    const oldTop = body.scrollTop;
    const open = new Map<string, number>();
    for (const d of body.querySelectorAll<HTMLDetailsElement>('details[open][data-key]')) open.set(d.dataset.key as string, d.querySelector('pre')?.scrollTop ?? 0);
    const nodes = buildMessages(msgs, truncated, r.renderAgentText, new Set(open.keys()));
    const holder = document.createDocumentFragment();
    holder.append(...nodes);
    placeCached(holder, r.fragmentOfSvg);
    body.replaceChildren(holder);
    for (const d of body.querySelectorAll<HTMLDetailsElement>('details[open][data-key]')) {
      const pre = d.querySelector('pre');
      if (pre) pre.scrollTop = open.get(d.dataset.key as string) ?? 0;
    }
    if (stick) body.scrollTop = body.scrollHeight;
    else this.restore(anchor, oldTop);
    this.held = null;
    this.live.textContent = LIVE;
    const drawn = await renderNew(body, r.cleanSvg, r.fragmentOfSvg).catch(() => 0);
    if (drawn > 0 && stick && !this.held) body.scrollTop = body.scrollHeight;
  }

  private anchor(): { key: string; offset: number } | null {
    const top = this.body.getBoundingClientRect().top;
    for (const child of this.body.children) {
      const key = (child as HTMLElement).dataset.key;
      const box = child.getBoundingClientRect();
      if (key && box.bottom > top) return { key, offset: box.top - top };
    }
    return null;
  }

  private restore(anchor: { key: string; offset: number } | null, oldTop: number): void {
    const node = anchor ? [...this.body.children].find((c) => (c as HTMLElement).dataset.key === anchor.key) : null;
    if (!node || !anchor) {
      this.body.scrollTop = oldTop;
      return;
    }
    this.body.scrollTop += node.getBoundingClientRect().top - this.body.getBoundingClientRect().top - anchor.offset;
  }

  private watchHolds(): void {
    this.body.addEventListener('pointerdown', () => (this.pointerDown = true));
    // The redraws held back by a press wait for the click that ends it: replacing the pressed
    // element before then would swallow the click.
    const release = () => {
      const status = this.statusHeld;
      this.pointerDown = false;
      this.statusHeld = false;
      setTimeout(() => {
        this.releaseHeld();
        if (status) this.compose.refreshStatus();
      }, 0);
    };
    for (const ev of ['pointerup', 'pointercancel', 'blur']) window.addEventListener(ev, release);
    document.addEventListener('selectionchange', () => this.releaseHeld());
  }

  private releaseHeld(): void {
    const held = this.held;
    if (!held || !this.isOpen || this.holding()) return;
    void this.paint(held.msgs, held.truncated, false);
  }

  // Links in the dialog are copied, never opened.
  private watchLinks(): void {
    const swallow = (e: MouseEvent) => {
      const a = (e.target as Element | null)?.closest?.('a');
      if (!a || !this.dialog.contains(a)) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.type === 'click') void this.copyLink(a.getAttribute('href') ?? '');
    };
    this.dialog.addEventListener('click', swallow, true);
    this.dialog.addEventListener('auxclick', swallow, true);
  }

  private async copyLink(href: string): Promise<void> {
    if (href === '' || href.startsWith('#')) return;
    const short = shortAddress(href);
    try {
      await navigator.clipboard.writeText(href);
      this.toast(/^https?:/i.test(href) ? `주소를 복사했어요 — 브라우저 주소창에 붙여 넣으세요 · ${short}` : `링크를 복사했어요 · ${short}`);
    } catch {
      this.toast(`주소를 복사하지 못했어요 — ${short}`, true);
    }
  }

  private watchDrops(): void {
    const d = this.dialog;
    d.addEventListener('dragover', (e) => {
      if (!e.dataTransfer?.types.includes('Files')) return;
      e.preventDefault();
      d.classList.add('cv-drop');
    });
    d.addEventListener('dragleave', (e) => {
      if (e.target === d) d.classList.remove('cv-drop');
    });
    d.addEventListener('drop', (e) => {
      d.classList.remove('cv-drop');
      const files = [...(e.dataTransfer?.files ?? [])];
      if (files.length === 0) return;
      e.preventDefault();
      void this.compose.addFiles(files);
    });
  }

  // The status line of the open session: its waiting request or question, else its chat.
  private statusLine(): HTMLElement {
    const line = el('div', { id: 'cv-status', class: 'cv-status' });
    line.addEventListener('pointerdown', () => (this.statusHeld = true));
    const desc = this.desc;
    if (!desc) return line;
    if (desc.remote) return this.remoteStatus(line, desc.remote);
    const w = this.where();
    const s = w.session;
    const ask = s?.pending[0];
    const question = s?.question ?? null;
    const chat = w.newest;
    if (!ask && !question && (w.mode !== 'chat' || !chat)) {
      line.hidden = true;
      return line;
    }
    if (chat?.error) line.classList.add('bad');
    else if (chat?.busy) line.classList.add('busy');
    this.dropDelivered(desc.id, chat);
    if (chat?.error && isLoginError(chat.error) && !ask) return this.loginLine(line, desc, chat);
    if (chat && chat.exited !== null && !ask) {
      this.compose.putBackUnsent();
      line.append(el('span', { title: chat.error ?? '' }, chat.error ? `대화창이 닫혔어요 — ${friendlyError(chat.error)}` : '대화창이 닫혔어요'),
        this.compose.opener('다시 연결', '대화(기록)는 그대로 두고 대화창을 다시 띄워 이어 가요', (b) => this.compose.continueIn(false, b)));
      return line;
    }
    if (ask) return this.askLine(line, s as Adventurer, ask);
    if (question) {
      line.className = 'cv-status ask';
      line.append(el('span', {}, [T.question, question.text].join(' · ')), button('답하러 가기', () => {
        this.close();
        emit('quarn:poster', `q${desc.id}`);
      }));
      return line;
    }
    const c = chat as ChatInfo;
    const parts = [
      c.busy ? `● ${c.activity ?? '일하는 중'}` : null,
      c.queued > 0 ? `줄 선 말 ${c.queued}` : null,
      c.error ? `오류: ${friendlyError(c.error)}` : null,
    ].filter(Boolean);
    line.append(el('span', { title: c.error ?? undefined }, parts.length ? parts.join(' · ') : c.forkedFrom ? '대화창 · 가져온 대화를 이어 가요' : '대화창 · 보내면 바로 답해요'));
    return line;
  }

  private remoteStatus(line: HTMLElement, r: RemoteRef): HTMLElement {
    const feedSeen = this.feedAt !== null && this.remoteState !== null;
    const shown = remoteLine(r.pc, feedSeen ? this.remoteState : null, this.sentStates, this.mine);
    if (shown.style) line.classList.add(shown.style);
    line.append(el('span', {}, shown.text));
    if (shown.failed && !this.putBack.has(shown.failed.rid)) {
      if (this.compose.putBackText(shown.failed.text)) {
        this.putBack.add(shown.failed.rid);
        this.toast('전해지지 않은 말을 입력 칸에 다시 넣어 뒀어요');
      }
    }
    const asks = remoteAsks(this.team, r.member, r.session);
    if (asks) {
      line.className = 'cv-status ask remote-ask';
      line.append(...asks.asks.slice(0, REMOTE_ASK_ROWS).map((a) => remoteAskRow(this.bridge, asks.member, a, this.toast, () => this.compose.refreshStatus())));
    }
    return line;
  }

  private dropDelivered(sessionId: string, chat: ChatInfo | null): void {
    const last = this.compose.lastSentOf(sessionId);
    if (last && chat && !chat.busy && chat.queued === 0 && !chat.error && chat.exited === null && chat.lastEvent > last.at + 500) {
      this.compose.dropLastSent(sessionId);
    }
  }

  private askLine(line: HTMLElement, s: Adventurer, ask: PendingAsk): HTMLElement {
    line.className = 'cv-status ask';
    const text = [T.request, ask.tool, ask.summary].join(' · ') + (ask.risks.length ? ` ⚠ ${ask.risks.join(' · ')}` : '');
    const decide = (decision: 'allow' | 'always' | 'deny') => (e: MouseEvent) => {
      (e.currentTarget as HTMLButtonElement).disabled = true;
      void this.bridge.decide(ask.reqId, decision).catch((err) => this.toast(errorText(err), true));
    };
    line.append(el('span', { title: ask.summary }, text),
      button(T.approve, decide('allow'), { class: 'main', title: `이번 한 번 ${T.approve}` }),
      ask.alwaysLabel ? button(T.always, decide('always'), { title: `${T.always} — ${ask.alwaysLabel}` }) : '',
      button(T.deny, decide('deny'), { title: `${T.deny} — 실행하지 않아요` }),
      s.pending.length > 1 ? el('span', { class: 'cv-more' }, `+${s.pending.length - 1}`) : '');
    return line;
  }

  private loginLine(line: HTMLElement, desc: Adventurer, chat: ChatInfo): HTMLElement {
    this.compose.putBackUnsent();
    const agent = desc.agent === 'codex' ? 'codex' : 'claude';
    if (!this.loginAsked) {
      this.loginAsked = true;
      void this.bridge.cliStatus().then((st) => {
        if (st.claudeLogin === false) this.compose.neverLoggedIn.set('claude', true);
        if (st.codexLogin === false) this.compose.neverLoggedIn.set('codex', true);
        if (this.isOpen) this.compose.refreshStatus();
      }).catch(() => undefined);
    }
    const never = this.compose.neverLoggedIn.get(agent) === true;
    const lastAuto = this.autoAt.get(desc.id) ?? 0;
    if (!never && chat.exited === null && !this.compose.busyOpening && Date.now() - lastAuto > AUTO_RECONNECT_MS) {
      this.autoAt.set(desc.id, Date.now());
      line.append(el('span', {}, '🔑 로그인 정보를 다시 읽으려고 대화를 다시 연결하는 중…'));
      setTimeout(() => void this.compose.reconnect(null, true), 0);
      return line;
    }
    line.className = 'cv-status bad login';
    const word = agentWord(agent);
    const login = this.compose.loginButton();
    if (never) {
      line.append(el('span', {}, `🔑 ${word} 로그인이 필요해요 — [로그인하기]를 눌러 한 번 로그인해 주세요`), login ?? '');
      return line;
    }
    line.append(el('span', {}, `🔑 ${word} 로그인이 풀렸어요 — [다시 연결]로 안 되면 [로그인하기]`),
      this.compose.opener('다시 연결', '대화(기록)는 그대로 두고 대화창만 다시 띄워 최신 로그인 정보를 읽어요', (b) => this.compose.reconnect(b, false)),
      login ?? '');
    return line;
  }
}
