import './roster.css';
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, ChatEntry, Decision, HookStatus, RecentSession } from '../bridge/types';
import { T } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import { emit } from '../ui/events';
import { toolNotYet, toolReady } from '../main/tools';
import { countWaiting, currentOs, folderName, platformWords, waitingText, type Toast } from '../ui/helpers';
import { KeptNodes, placeChildren, type Keyed } from '../ui/keep';
import type { Shared } from '../ui/store';
import { pageVisibility, whileShown } from '../ui/visibility';
import { renderPlan } from './defer';
import { captureFocus, focusedField, restoreFocus } from './focus';
import { agentName, applyFilter, filterAxes, keepPlace, sortRoster, type Axis } from './order';
import { openedRecord, pastSessions } from './past';
import { pastBox, pastKey, refreshPastClocks, type PastContext } from './pastBox';
import { DEFAULT_ACCOUNT, resumeCommand, type ResumeTarget } from './resume';
import { refreshRowClocks, rowKey, sessionRow } from './row';
import {
  accountOf, offersAccount, offersAgent, offersShell, PICKER, readStored, sendFolders, startKindOf, STORE_ACCOUNT, STORE_AGENT,
  STORE_WHERE, store, whereOf, type AgentKind, type StartKind, type Where,
} from './send';
import { sendBox, type SendContext } from './sendBox';

const REDRAW_MS = 5000;
const RECENT_MS = 60_000;
const AFTER_CHAT_EXIT_MS = 1500;

// The session list at the left edge: what needs the user first, a box to start a new session
// and the past conversations that can be opened again.
function rowIdOf(target: EventTarget | Element | null): string | null {
  const row = target instanceof Element ? target.closest<HTMLElement>('.r-row') : null;
  return row?.dataset.id ?? null;
}

export class Roster {
  list: Adventurer[] = [];
  openId: string | null = null;
  filter: string | null = null;
  recent: RecentSession[] = [];
  recentLoaded = false;
  recentQ = '';
  recentOpen: string | null = null;
  recentAll = false;
  opening = new Set<string>();
  acctDirs = new Map<string, string>();
  codexHere = false;
  claudeHere = true;
  claudeApp = false;
  sendOpen = false;
  sendPath = '';
  sendBusy: string | null = null;

  private remote: HTMLElement | null = null;
  private pointerDown = false;
  private redrawOnRelease = false;
  private deferTimer: ReturnType<typeof setTimeout> | null = null;
  private composing = false;
  private lastTyped = 0;
  private exitedChats = 0;
  private rows = new KeptNodes<HTMLElement>();
  private parts = new KeptNodes<HTMLElement>();
  // The row under the pointer, and the order the rows were last shown in.
  private hovered: string | null = null;
  private shownOrder: string[] = [];

  constructor(
    private host: HTMLElement,
    private bridge: Bridge,
    hooks: Shared<HookStatus>,
    private toast: Toast,
    private stamp: (d: Decision) => void,
  ) {
    host.addEventListener('pointerdown', () => (this.pointerDown = true));
    host.addEventListener('pointerover', (e) => this.hover(rowIdOf(e.target)));
    host.addEventListener('pointerleave', () => this.hover(null));
    host.addEventListener('focusout', (e) => {
      if (rowIdOf(e.target) !== rowIdOf(e.relatedTarget)) setTimeout(() => this.render(), 0);
    });
    for (const ev of ['pointerup', 'pointercancel', 'blur']) window.addEventListener(ev, () => this.release());
    // Capture, so that a field's own compositionend handler already sees the composition over.
    host.addEventListener('compositionstart', () => (this.composing = true), true);
    host.addEventListener('compositionend', () => {
      this.composing = false;
      this.lastTyped = Date.now();
    }, true);
    const typed = () => {
      if (focusedField(host)) this.lastTyped = Date.now();
    };
    host.addEventListener('keydown', typed, true);
    host.addEventListener('input', typed, true);
    whileShown(pageVisibility, REDRAW_MS, () => this.render());
    setInterval(() => void this.loadRecent(), RECENT_MS);
    bridge.onChatList((chats) => this.chatsChanged(chats));
    // The accounts come with the hook status the main window reads; until then, and without it,
    // only the default one is offered.
    hooks.subscribe((st) => this.useAccounts(st));
    void this.loadCli();
    void this.loadRecent();
  }

  set(sessions: Adventurer[]): void {
    this.list = sessions.filter((s) => s.status !== 'leaving');
    this.render();
  }

  // Other PCs' requests that this PC may decide, above the sessions.
  setRemote(node: HTMLElement | null): void {
    this.remote = node;
    this.render();
  }

  // Redraws now, or as soon as the user no longer holds the pointer, composes or types;
  // byUser marks a redraw asked for by the user's own action in the list.
  render(byUser = false): void {
    const plan = renderPlan({
      now: Date.now(), pointerDown: this.pointerDown, inField: !!focusedField(this.host), composing: this.composing,
      lastTyped: this.lastTyped, armed: !!this.host.querySelector('.armed'), byUser,
    });
    if (plan.kind === 'on-release') {
      this.redrawOnRelease = true;
      return;
    }
    if (this.deferTimer) clearTimeout(this.deferTimer);
    this.deferTimer = null;
    if (plan.kind === 'later') {
      this.deferTimer = setTimeout(() => this.render(), plan.ms);
      return;
    }
    this.redrawOnRelease = false;
    this.draw();
  }

  async loadRecent(): Promise<void> {
    try {
      this.recent = await this.bridge.recentSessions();
      this.recentLoaded = true;
      this.render();
    } catch {
      // The previous list stays.
    }
  }

  // Leaving a held row lets the list take its order again.
  private hover(id: string | null): void {
    if (id === this.hovered) return;
    const left = this.hovered;
    this.hovered = id;
    if (left !== null) this.render();
  }

  private held(): string | null {
    return this.hovered ?? rowIdOf(document.activeElement);
  }

  private release(): void {
    if (!this.pointerDown) return;
    this.pointerDown = false;
    // After the click that the release may still bring.
    if (this.redrawOnRelease) setTimeout(() => this.render(), 0);
  }

  private useAccounts(st: HookStatus): void {
    this.acctDirs = new Map(st.accounts.map((a) => [a.label, a.dir]));
    this.render();
  }

  private async loadCli(): Promise<void> {
    try {
      const st = await this.bridge.cliStatus();
      const codex = !!st.codex;
      const claude = !!st.claude;
      const app = !!st.claudeApp;
      if (codex === this.codexHere && claude === this.claudeHere && app === this.claudeApp) return;
      this.codexHere = codex;
      this.claudeHere = claude;
      this.claudeApp = app;
      this.render();
    } catch {
      // The previous guess stays.
    }
  }

  private chatsChanged(chats: ChatEntry[]): void {
    const exited = chats.filter((c) => c.exited).length;
    if (exited > this.exitedChats) setTimeout(() => void this.loadRecent(), AFTER_CHAT_EXIT_MS);
    this.exitedChats = exited;
  }

  private past(): RecentSession[] {
    return pastSessions(this.recent, new Set(this.list.map((s) => s.id)));
  }

  private draw(): void {
    const mark = captureFocus(this.host);
    const now = Date.now();
    const axes = filterAxes(this.list);
    if (this.filter && !axes.has(this.filter.split(':')[0] as Axis)) this.filter = null;
    const visible = keepPlace(sortRoster(applyFilter(this.list, this.filter)), this.shownOrder, this.held());
    this.shownOrder = visible.map((s) => s.id);
    const past = this.past();
    const rows = this.rows.nodes(visible.map((s) => {
      const open = this.openId === s.id;
      return {
        id: s.id, key: rowKey(s, axes, open, now),
        build: () => sessionRow(s, {
          bridge: this.bridge, toast: this.toast, axes, open, now,
          toggle: (x) => this.toggleRow(x),
          decide: (reqId, d) => void this.decide(reqId, d),
          resumeCommand: (x) => this.resume(x),
        }),
      };
    }));
    rows.forEach((row, i) => refreshRowClocks(row, visible[i], now));
    // The parts around the rows are kept like the rows, so that a new state rebuilds only what it changed.
    const parts = [
      this.head(visible), this.newButton(), this.sendOpen ? this.sendView(past) : null, axes.size ? this.filterBar(axes) : null,
      rows.length ? null : this.emptyPart(past), past.length ? this.pastPart(past, now) : null,
    ].filter((p): p is Keyed<HTMLElement> => p !== null);
    const kept = this.parts.nodes(parts);
    const node = new Map(parts.map((p, i) => [p.id, kept[i]]));
    const pick = (ids: string[]) => ids.flatMap((id) => node.get(id) ?? []);
    const remote = this.remote ? [this.remote] : [];
    placeChildren(this.host, [...pick(['head', 'new', 'send', 'filters']), ...remote, ...rows, ...pick(['none', 'past'])]);
    const pastNode = node.get('past');
    if (pastNode) refreshPastClocks(pastNode, past, now);
    restoreFocus(this.host, mark);
  }

  private head(visible: Adventurer[]): Keyed<HTMLElement> {
    const all = countWaiting(this.list);
    const seen = countWaiting(visible);
    let summary = waitingText(all, T.request) || '기다리는 사람 없음';
    if (this.filter && seen.here + seen.terminal !== all.here + all.terminal) summary += ` (보이는 것 ${seen.here + seen.terminal})`;
    let tip = `앱에서 바로 답할 것 ${all.here} · 터미널에서만 답할 세션 ${all.terminal}`;
    if (this.filter) tip += '\n(거르기와 상관없이 전체 수예요)';
    const heading = this.filter ? `${T.member} ${visible.length}/${this.list.length}` : `${T.member} ${visible.length}`;
    return {
      id: 'head', key: JSON.stringify([heading, summary, tip]),
      build: () => el('header', { class: 'r-head' }, el('h2', {}, heading), el('p', { class: 'r-sum', title: tip }, summary)),
    };
  }

  private emptyPart(past: RecentSession[]): Keyed<HTMLElement> {
    const text = this.emptyText(past);
    return { id: 'none', key: text, build: () => el('p', { class: 'r-none' }, text) };
  }

  private pastPart(past: RecentSession[], now: number): Keyed<HTMLElement> {
    const c: PastContext = {
      past, query: this.recentQ, all: this.recentAll, openId: this.recentOpen, opening: this.opening, now, claudeApp: this.claudeApp,
      setQuery: (q, composing) => {
        this.recentQ = q;
        if (!composing) this.render(true);
      },
      showAll: () => ((this.recentAll = true), this.render(true)),
      toggle: (r) => ((this.recentOpen = this.recentOpen === r.id ? null : r.id), this.render(true)),
      actions: {
        bridge: this.bridge, toast: this.toast, resumeCommand: (r) => this.resume(r),
        openChat: (r) => void this.openChat(r.cwd, r, 'claude', r.account),
      },
    };
    return { id: 'past', key: pastKey(c), build: () => pastBox(c)! };
  }

  private emptyText(past: RecentSession[]): string {
    if (past.length) return '지금 일하는 세션은 없어요 — 아래 지난 대화를 누르면 이어서 열려요';
    if (this.recentLoaded) return "아직 아무도 없어요 — 위 '+' 로 폴더를 골라 시작하거나, 터미널·데스크톱 앱에서 Claude Code·Codex 를 켜면 여기 나와요";
    return '지난 대화를 읽는 중…';
  }

  private filterBar(axes: Map<Axis, string[]>): Keyed<HTMLElement> {
    return { id: 'filters', key: JSON.stringify([this.filter, [...axes]]), build: () => this.filterButtons(axes) };
  }

  private filterButtons(axes: Map<Axis, string[]>): HTMLElement {
    const bar = el('div', { class: 'r-filters' }, button('전체', () => this.setFilter(null), { class: this.filter ? 'f' : 'f on' }));
    for (const [axis, values] of axes) {
      for (const v of values) {
        const key = `${axis}:${v}`;
        const label = axis === 'agent' ? agentName(v) : axis === 'account' ? `${v} 계정` : v;
        bar.append(button(label, () => this.setFilter(this.filter === key ? null : key), { class: this.filter === key ? 'f on' : 'f' }));
      }
    }
    return bar;
  }

  private setFilter(f: string | null): void {
    this.filter = f;
    this.render(true);
  }

  private toggleRow(s: Adventurer): void {
    this.openId = this.openId === s.id ? null : s.id;
    if (this.openId && s.unseen) void this.bridge.markSeen(s.id).catch(() => undefined);
    this.render(true);
  }

  private resume(t: ResumeTarget): string {
    return resumeCommand(t, this.acctDirs, currentOs);
  }

  private async decide(reqId: number, d: Decision): Promise<void> {
    try {
      await this.bridge.decide(reqId, d);
      this.stamp(d);
    } catch (e) {
      this.toast(errorText(e), true);
    }
  }

  private newButton(): Keyed<HTMLElement> {
    const starting = this.sendBusy !== null && this.sendBusy !== PICKER;
    const open = this.sendOpen;
    return {
      id: 'new', key: JSON.stringify([starting, open]),
      build: () => button(`+ ${T.newQuest}${starting ? ' — 여는 중…' : ''}`, () => this.toggleSend(), {
        class: open ? 'r-new on' : 'r-new', 'aria-expanded': String(open),
        title: '폴더를 골라 Claude Code·Codex 를 시작해요 — 기본은 앱 대화창(터미널도 고를 수 있어요)',
      }),
    };
  }

  private toggleSend(): void {
    this.sendOpen = !this.sendOpen;
    if (this.sendOpen) void this.loadCli();
    this.render(true);
  }

  private sendChoices(): { where: Where; agent: StartKind; account: string; offerAgent: boolean; offerShell: boolean; offerAccount: boolean } {
    const where = whereOf(readStored(STORE_WHERE));
    const agent = startKindOf(readStored(STORE_AGENT), where, this.codexHere, this.claudeHere);
    const offerAccount = offersAccount(agent, where, this.acctDirs.size);
    const account = offerAccount ? accountOf(readStored(STORE_ACCOUNT), [...this.acctDirs.keys()]) : DEFAULT_ACCOUNT;
    return { where, agent, account, offerAgent: offersAgent(where, this.codexHere), offerShell: offersShell(where), offerAccount };
  }

  private sendView(past: RecentSession[]): Keyed<HTMLElement> {
    const shown = {
      ...this.sendChoices(), busy: this.sendBusy, path: this.sendPath, folders: sendFolders(this.list, past), accounts: [...this.acctDirs],
    };
    return { id: 'send', key: JSON.stringify(shown), build: () => this.sendButtons(shown) };
  }

  private sendButtons(shown: Pick<SendContext, 'where' | 'agent' | 'account' | 'offerAgent' | 'offerShell' | 'offerAccount' | 'busy' | 'path' | 'folders' | 'accounts'>): HTMLElement {
    const chosen = (key: string, value: string) => {
      store(key, value);
      this.render(true);
    };
    return sendBox({
      ...shown,
      setWhere: (w) => chosen(STORE_WHERE, w),
      setAgent: (a) => chosen(STORE_AGENT, a),
      setAccount: (label) => chosen(STORE_ACCOUNT, label),
      setPath: (text) => (this.sendPath = text),
      start: (folder) => void this.startIn(folder),
      pick: () => void this.pickAndStart(),
    });
  }

  private async pickAndStart(): Promise<void> {
    if (this.sendBusy !== null) return;
    this.sendBusy = PICKER;
    this.render(true);
    let folder: string | null = null;
    try {
      folder = await this.bridge.pickFolder(null);
    } catch (e) {
      this.toast(errorText(e), true);
    }
    this.sendBusy = null;
    if (folder) await this.startIn(folder);
    else this.render(true);
  }

  // Starts a session in a folder, one at a time, where the user chose.
  private async startIn(folder: string): Promise<void> {
    if (this.sendBusy !== null) return;
    const c = this.sendChoices();
    this.sendBusy = folder;
    this.render(true);
    let ok = false;
    try {
      if (c.where === 'chat') ok = await this.openChat(folder, null, c.agent === 'shell' ? 'claude' : c.agent, c.account);
      else if (c.where === 'app') {
        ok = toolReady('term');
        if (ok) emit('quarn:term', { open: { cwd: folder, kind: c.agent, account: c.account } });
        else this.toast(`${toolNotYet('term')} — 대화창이나 ${platformWords.extTerm}을 골라 주세요`, true);
      } else {
        await this.bridge.startSession(folder);
        this.toast(`터미널을 열었어요: ${folderName(folder)}`);
        ok = true;
      }
    } catch (e) {
      this.toast(errorText(e), true);
    }
    this.sendBusy = null;
    if (ok) {
      this.sendOpen = false;
      this.sendPath = '';
    }
    this.render(true);
  }

  // Opens a chat window on a folder, resuming a past session when one is given.
  private async openChat(folder: string, past: RecentSession | null, agent: AgentKind, account: string): Promise<boolean> {
    const kind: AgentKind = past ? (past.agent === 'codex' ? 'codex' : 'claude') : agent;
    const options = past
      ? { resume: past.id, account: past.account, agent: kind }
      : { agent: kind, ...(account !== DEFAULT_ACCOUNT ? { account } : {}) };
    if (past) {
      if (this.opening.has(past.id)) return false;
      this.opening.add(past.id);
      this.render(true);
    }
    try {
      const entry = await this.bridge.chatOpen(folder, options);
      const live = this.list.find((s) => s.id === entry.sid);
      emit('quarn:convo', live ? { ...live, chat: entry.id } : openedRecord(entry.sid, entry.id, folder, past, kind, account, Date.now()));
      this.toast(past ? '대화창에서 이어 열었어요' : `대화창을 열었어요: ${folderName(folder)}`);
      return true;
    } catch (e) {
      this.toast(errorText(e), true);
      return false;
    } finally {
      if (past) {
        this.opening.delete(past.id);
        this.render(true);
      }
    }
  }
}
