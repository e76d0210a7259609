import type { Bridge } from '../bridge/bridge';
import type { Adventurer, Decision, Prefs, QuitCheck, ServerNews, StateSnapshot } from '../bridge/types';
import { ApprovalsColumn } from '../posters/column';
import { cleanName, posterItems, requestItems, type RequestItem } from '../posters/items';
import { AlwaysArm, KeyTarget } from '../posters/keys';
import { MissedPoster } from '../posters/missed';
import { PosterStack } from '../posters/poster';
import { Ledger } from '../ledger/ledger';
import { Settings } from '../settings/settings';
import { openThemeChooser } from '../theme/chooser';
import { currentTheme, T } from '../theme/theme';
import { append, button, byId, el, errorText, openDialog, setAttr, setText, termPanelOpen, tutorialOn, typing } from '../ui/dom';
import { emit, on } from '../ui/events';
import { answerable, countWaiting, platformWords, waitingText, withParticle } from '../ui/helpers';
import type { PageData } from '../ui/screens';
import { pageVisibility, whileShown } from '../ui/visibility';
import { Updates } from '../updates/updates';
import { WorkshopView } from '../workshop/view';
import { StaminaStrip } from '../vault/stamina';
import { VaultBox } from '../vault/vault';
import { quietFace, quietHeading, quietTitle, quitLines, toastMs } from './texts';
import { notYetText, offerScreen, toolOpener, TOOLS, type Tool } from './tools';

export const DEFAULT_PREFS: Prefs = {
  mini: false, alwaysOnTop: false, notify: true, notifyDone: false, waitSecs: 0, budgetKrw: 0, posterAuto: true,
  themeId: 'fantasy-quarn', themeChosen: true, sleepIdleMin: 0, guideSeen: true, quietUntil: 0,
};

const QUIET_CHOICES: [string, number][] = [['30분', 30], ['1시간', 60], ['3시간', 180], ['끌 때까지', 10_000_000]];
const HOOK_ASK_MS = 10_000;

export class MainUi {
  prefs: Prefs = { ...DEFAULT_PREFS };
  sessions: Adventurer[] = [];
  readonly column: ApprovalsColumn;
  readonly posters: PosterStack;
  readonly updates: Updates;
  readonly settings: Settings;
  readonly ledger: Ledger;
  readonly workshop: WorkshopView;
  readonly vault: VaultBox;
  readonly stamina: StaminaStrip;
  private hooksInstalled = true;
  private lastHookAsk = 0;
  private seenReqs = new Set<string>();
  private missed = new MissedPoster();
  private keyTarget = new KeyTarget();
  private arm = new AlwaysArm();
  // Held here: a dialog that removes itself on closing may take the toast out of the page with it.
  private toast = byId('toast');
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private quietMenu: HTMLElement | null = null;
  private fitTimer: ReturnType<typeof setTimeout> | null = null;
  private closeListeners: (() => void) | null = null;
  private fitQueued = false;
  private countsKey = '';
  private motionQuery = window.matchMedia('(prefers-reduced-motion: reduce)');

  constructor(private bridge: Bridge, private shared: PageData, private stamp: (d: Decision | 'answer') => void) {
    this.column = new ApprovalsColumn(byId('approvals'), {
      decide: async (item, d, card) => {
        await this.decide(item, d, card, false);
      },
      openPoster: (key) => this.openPoster(key),
      quietOn: () => this.quietOn(),
    });
    this.posters = new PosterStack(byId('poster-layer'), {
      decide: (item, d) => this.decide(item, d, null, true),
      answer: (reqId, answers) => this.bridge.answerQuestion(reqId, answers).then(() => (this.stamp('answer'), null), (e) => errorText(e)),
    });
    this.updates = new Updates(bridge, (t, bad) => this.flash(t, bad), () => this.live());
    this.settings = new Settings(bridge, {
      prefs: () => this.prefs,
      setPrefs: (changes) => this.setPrefs(changes),
      useTheme: (id) => this.useTheme(id),
      hooksRead: (h) => {
        this.hooksInstalled = h.installed;
        this.shared.hooks.set(h);
      },
      flash: (t, bad) => this.flash(t, bad),
    }, this.updates);
    this.ledger = new Ledger(bridge);
    this.vault = new VaultBox(bridge);
    this.stamina = new StaminaStrip(bridge);
    offerScreen('ledger', () => void this.ledger.open().catch((e) => this.flash(errorText(e), true)));
    this.workshop = new WorkshopView(bridge, (t, bad) => this.flash(t, bad));
    offerScreen('workshop', () => void this.workshop.open().catch((e) => this.flash(errorText(e), true)));
  }

  async init(): Promise<void> {
    byId('demo').hidden = !this.bridge.demo;
    this.wireTopBar();
    this.wireTools();
    this.wireSettings();
    this.wireWindow();
    await this.readPrefs(() => this.shared.prefs.get());
    this.bridge.onPrefs(() => void this.readPrefs(() => this.shared.prefs.refresh()));
    this.bridge.onServer((n) => this.serverNews(n));
    this.bridge.onHooksFixed((acc) => this.flash(`결재 연결(hook)이 빠져 있어 다시 넣었어요(${acc} 계정) — 이미 켜 둔 세션은 한 번 껐다 켜야 여기로 와요`));
    this.bridge.onConfirmQuit((q) => this.confirmQuit(q));
    this.bridge.onFocusWaiting(() => this.focusWaiting());
    this.bridge.onTermFocus((id) => emit('quarn:term', { id }));
    try {
      const hooks = await this.shared.hooks.get();
      this.hooksInstalled = hooks.installed;
      // The server may have failed before this page subscribed to its events.
      if (hooks.error) this.showBanner(hooks.error);
    } catch (e) {
      this.showBanner(errorText(e));
    }
    on('quarn:poster', (key) => this.openPoster(String(key ?? '')));
    on('quarn:poster-close', () => this.posters.close());
    await this.updates.init();
    await Promise.all([this.vault.init(), this.stamina.init()]);
    whileShown(pageVisibility, 1000, () => this.everySecond());
    whileShown(pageVisibility, 5000, () => this.refreshQuiet());
    if (!this.prefs.themeChosen) void openThemeChooser(this.bridge, this);
    else if (!this.prefs.guideSeen) emit('quarn:tutorial');
  }

  flash(text: string, bad = false): void {
    const toast = this.toast;
    const dialog = openDialog();
    const host = dialog ?? document.body;
    if (toast.parentElement !== host) host.append(toast);
    toast.textContent = text;
    toast.classList.toggle('bad', bad);
    toast.classList.toggle('over-update', !dialog && updateBarShown());
    toast.hidden = false;
    toast.onclick = () => (toast.hidden = true);
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => (toast.hidden = true), toastMs(text, bad));
  }

  async setPrefs(changes: Partial<Prefs>): Promise<void> {
    this.prefs = await this.bridge.setPrefs(changes);
    this.shared.prefs.set(this.prefs);
    this.applyPrefs();
  }

  async useTheme(id: string): Promise<void> {
    if (id === currentTheme().id) return;
    await this.setPrefs({ themeId: id });
    if (!this.bridge.demo) return location.reload();
    const url = new URL(location.href);
    url.searchParams.set('theme', id);
    url.searchParams.delete('welcome');
    location.href = url.toString();
  }

  setState(snap: StateSnapshot): void {
    this.sessions = snap.adventurers;
    const live = this.live();
    this.renderCounts();
    this.column.render(this.sessions);
    this.posters.update(posterItems(live), this.sessions);
    const oldest = requestItems(live)[0];
    this.keyTarget.track(oldest ? oldest.ask.reqId : null, Date.now());
    this.announce();
    this.renderEmpty();
  }

  // Marks the card, sends the decision and plays the stamp; answers the error text or null.
  async decide(item: RequestItem, d: Decision, card: HTMLElement | null, fromPoster: boolean): Promise<string | null> {
    if (card) {
      card.classList.add('done');
      card.querySelectorAll('button').forEach((b) => (b.disabled = true));
    }
    try {
      await this.bridge.decide(item.ask.reqId, d);
      this.stamp(d);
      return null;
    } catch (e) {
      card?.remove();
      const text = errorText(e);
      if (!fromPoster) this.flash(text, true);
      return text;
    }
  }

  quietOn(now = Date.now()): boolean {
    return this.prefs.quietUntil > now;
  }

  // The hook server's news: an error keeps the banner up until the server is ok or moved.
  serverNews(n: ServerNews): void {
    if (!n.ok) return this.showBanner(n.error ? String(n.error) : '알 수 없는 오류');
    this.hideBanner();
    if (n.moved !== undefined) this.flash(`결재를 받는 포트를 ${n.moved} 로 옮기고 연결을 다시 썼어요 — 이미 켜 둔 세션은 한 번 껐다 켜 주세요`);
  }

  confirmQuit(q: QuitCheck): void {
    document.getElementById('quit-confirm')?.remove();
    const stay = button('그대로 두기', () => dialog.close(), { class: 'stay' });
    const quit = button('그래도 끄기', () => void this.bridge.quitApp().catch((e) => this.flash(errorText(e), true)), { class: 'quit' });
    const dialog = el('dialog', { id: 'quit-confirm', class: 'confirm', 'aria-labelledby': 'quit-title' },
      el('h2', { id: 'quit-title' }, '톨바네를 끌까요?'),
      ...quitLines(q).map((l) => el('p', { class: 'line' }, l)),
      el('p', {}, `창만 숨기려면 오른쪽 위 ✕ 를 누르세요 — ${withParticle(T.request, '은는')} 계속 받아요.`),
      el('div', { class: 'acts' }, stay, quit));
    dialog.addEventListener('close', () => dialog.remove());
    document.body.append(dialog);
    dialog.showModal();
    stay.focus();
  }

  // The global shortcut: straight to the oldest thing that waits for an answer here.
  focusWaiting(): void {
    document.querySelectorAll<HTMLDialogElement>('dialog[open]').forEach((d) => d.close());
    const live = this.live();
    const req = requestItems(live)[0];
    if (req) return void this.posters.show('r' + req.ask.reqId);
    const asker = live.find((s) => answerable(s) && s.pending.length === 0);
    if (asker) return void this.posters.show('q' + asker.id);
    this.flash(`기다리는 ${withParticle(T.request, '이가')} 없어요`);
  }

  private live(): Adventurer[] {
    return this.sessions.filter((s) => s.status !== 'leaving');
  }

  private openPoster(key: string): void {
    if (!this.posters.show(key || undefined)) this.flash('이미 처리된 요청이에요');
  }

  private async readPrefs(read: () => Promise<Prefs>): Promise<void> {
    try {
      this.prefs = await read();
    } catch (e) {
      this.flash(errorText(e), true);
    }
    this.applyPrefs();
  }

  private applyPrefs(): void {
    this.refreshQuiet();
    const motion = this.prefs.motion ?? 'auto';
    const calm = motion === 'calm' || (motion === 'auto' && this.motionQuery.matches);
    document.documentElement.classList.toggle('calm', calm);
    emit('quarn:motion', calm);
    document.documentElement.classList.toggle('soft', this.prefs.look === 'soft');
    if (this.bridge.demo) document.body.style.zoom = String(this.prefs.uiScale ?? 1);
    this.applyCompact();
    byId('btn-mini').setAttribute('aria-pressed', String(this.prefs.mini));
    byId('btn-top').setAttribute('aria-pressed', String(this.prefs.alwaysOnTop));
  }

  private applyCompact(): void {
    const compact = this.prefs.mini || window.innerWidth < 560;
    document.body.classList.toggle('compact', compact);
    // Below 900 px the list, the hall and the approvals cannot stand side by side: the list becomes a drawer.
    document.body.classList.toggle('narrow', !compact && window.innerWidth <= 900);
    this.fitTopBar();
  }

  // Adds the compact steps tb1..tb7 one by one for as long as the tools overflow the bar. Classes
  // are written only where they change: a refit that ends where it began writes nothing.
  private fitTopBar(): void {
    const bar = byId('topbar');
    const tools = byId('tools');
    const stepTo = (n: number) => {
      for (let i = 1; i <= 7; i++) bar.classList.toggle('tb' + i, i <= n);
    };
    const overflows = () =>
      tools.getBoundingClientRect().right > bar.getBoundingClientRect().right + 1 || bar.scrollWidth > bar.clientWidth + 1;
    stepTo(0);
    for (let i = 1; i <= 7 && overflows(); i++) stepTo(i);
  }

  private fitSoon(): void {
    if (this.fitTimer !== null) return;
    this.fitTimer = setTimeout(() => {
      this.fitTimer = null;
      this.fitTopBar();
    }, 0);
  }

  private queueFit(): void {
    if (this.fitQueued) return;
    this.fitQueued = true;
    requestAnimationFrame(() => {
      this.fitQueued = false;
      this.fitTopBar();
    });
  }

  private wireTopBar(): void {
    byId('btn-roster').addEventListener('click', () => {
      const body = document.body;
      if (body.classList.contains('compact') || body.classList.contains('narrow')) body.classList.toggle('roster-drawer');
      else body.classList.toggle('roster-off');
    });
    byId('btn-quiet').addEventListener('click', () => this.toggleQuietMenu());
    byId('btn-mini').addEventListener('click', () => void this.setPrefs({ mini: !this.prefs.mini }).catch((e) => this.flash(errorText(e), true)));
    byId('btn-top').addEventListener('click', () => void this.setPrefs({ alwaysOnTop: !this.prefs.alwaysOnTop }).catch((e) => this.flash(errorText(e), true)));
    byId('btn-help').addEventListener('click', () => emit('quarn:guide'));
    const bar = byId('topbar');
    // The fit changes the bar's size: done in a task of its own, not inside the observer's
    // delivery, which would leave notifications undelivered, and without asking for a frame.
    new ResizeObserver(() => this.fitSoon()).observe(bar);
    // The fit's own class changes on the bar are no reason to fit again.
    new MutationObserver((records) => {
      if (records.some((r) => r.target !== bar)) this.queueFit();
    }).observe(bar, { subtree: true, childList: true, characterData: true, attributes: true });
  }

  // Each tool opens its screen, or says plainly that the screen is not in this version; the
  // page events other screens send for that screen get the same answer.
  private wireTools(): void {
    for (const tool of TOOLS) {
      const b = byId(tool.button);
      const open = toolOpener(tool.id);
      if (!open) markNotYet(b, tool);
      const press = open ?? (() => this.flash(notYetText(tool)));
      b.addEventListener('click', press);
      // A live terminal panel and work dialog answer their page events themselves, with what was asked for.
      if (!((tool.id === 'term' || tool.id === 'work') && open)) this.onToolEvent(tool, press);
    }
  }

  private onToolEvent(tool: Tool, handler: () => void): void {
    if (tool.id === 'team') on('quarn:team-open', handler);
    else if (tool.id === 'ledger') on('quarn:ledger', handler);
    else if (tool.id === 'work') on('quarn:work', handler);
    else if (tool.id === 'term') on('quarn:term', handler);
  }

  private wireSettings(): void {
    byId('btn-settings').addEventListener('click', () => void this.openSettings());
    on('quarn:settings', (d) => void this.openSettings(d?.place));
  }

  private async openSettings(place?: 'stamina' | 'theme'): Promise<void> {
    try {
      await this.settings.open(place);
    } catch (e) {
      this.flash(errorText(e), true);
    }
  }

  private wireWindow(): void {
    window.addEventListener('resize', () => this.applyCompact());
    this.motionQuery.addEventListener('change', () => this.applyPrefs());
    window.addEventListener('keydown', (e) => this.onKey(e));
    document.querySelectorAll<HTMLDialogElement>('dialog').forEach((d) => d.querySelector('.x')?.addEventListener('click', () => d.close()));
  }

  private renderCounts(): void {
    const live = this.live();
    const waits = countWaiting(live);
    const awaiting = waits.here + waits.terminal;
    const chip = (n: number, word: string, cls: string, title: string) =>
      el('span', { class: 'count ' + cls, title }, el('b', {}, String(n)), ' ' + word);
    const questing = live.filter((s) => s.status === 'questing').length;
    const returned = live.filter((s) => s.status === 'returned' && s.unseen).length;
    const injured = live.filter((s) => s.status === 'injured').length;
    const key = JSON.stringify([questing, waits, returned, injured]);
    if (key === this.countsKey) return;
    this.countsKey = key;
    byId('counts').replaceChildren(...[
      chip(questing, T.questing, 'c-questing', `${T.questing} ${questing}`),
      chip(awaiting, T.awaiting, 'c-awaiting', `${T.awaiting} ${awaiting} — ${waitingText(waits, T.request) || '없음'}`),
      returned ? chip(returned, T.returned, 'c-returned', `${T.returned} ${returned}`) : null,
      injured ? chip(injured, T.injured, 'c-injured', `${T.injured} ${injured}`) : null,
    ].filter((n): n is HTMLElement => !!n));
    this.fitTopBar();
  }

  private announce(): void {
    const live = this.live();
    const fresh = requestItems(live).filter((r) => !this.seenReqs.has('r' + r.ask.reqId));
    if (fresh.length) {
      const first = fresh[0];
      byId('sr-live').textContent = `${cleanName(first.session.name)} — ${T.request} · ${first.ask.tool}` + (fresh.length > 1 ? ` 외 ${fresh.length - 1}건` : '');
      fresh.forEach((r) => this.seenReqs.add('r' + r.ask.reqId));
    }
    const freshQ = live.filter((s) => answerable(s) && !this.seenReqs.has('q' + s.question!.reqId));
    freshQ.forEach((s) => this.seenReqs.add('q' + s.question!.reqId));
    if (fresh.length) this.autoOpen('r' + fresh[0].ask.reqId, fresh[0].session);
    else if (freshQ.length) this.autoOpen('q' + freshQ[0].id, freshQ[0]);
    if (this.seenReqs.size > 500) {
      this.seenReqs = new Set([
        ...requestItems(live).map((r) => 'r' + r.ask.reqId),
        ...live.filter(answerable).map((s) => 'q' + s.question!.reqId),
      ]);
    }
  }

  private autoOpen(key: string, s: Adventurer): void {
    if (!this.prefs.posterAuto || !this.prefs.guideSeen || tutorialOn() || this.posters.isOpen) return;
    const busyTyping = typing();
    if (openDialog() || busyTyping) {
      this.missed.remember(key, busyTyping, Date.now());
      const word = key.startsWith('r') ? T.request : T.question;
      this.flash(`새 ${word} — ${cleanName(s.name)} · ${platformWords.shortcut} 로 바로 보기(지금 창을 닫으면 펼쳐요)`);
      return;
    }
    this.posters.show(key);
  }

  private everySecond(): void {
    const now = Date.now();
    this.column.tick(now);
    this.posters.tick(now);
    const key = this.missed.due({ posterOpen: this.posters.isOpen, dialog: !!openDialog(), tutorial: tutorialOn(), typing: typing() }, now);
    if (key) this.posters.show(key);
  }

  private renderEmpty(): void {
    const empty = byId('empty');
    const none = this.live().length === 0;
    empty.hidden = !none;
    if (!none) return;
    empty.querySelector('.empty-title')!.textContent = `${T.hall} — 아직 조용해요`;
    let hint = 'Claude Code·Codex 세션을 열면 여기로 들어와요.';
    if (!this.hooksInstalled) hint += ` ? 시작 도우미에서 연결하면 도구 이름과 ${T.approve}까지 여기서.`;
    const hintLine = empty.querySelector<HTMLElement>('.empty-hint')!;
    hintLine.textContent = hint;
    // Not connected yet: the hint itself opens the setup guide.
    hintLine.classList.toggle('to-guide', !this.hooksInstalled);
    hintLine.onclick = this.hooksInstalled ? null : () => emit('quarn:guide');
    if (!this.hooksInstalled && Date.now() - this.lastHookAsk >= HOOK_ASK_MS) this.reaskHooks();
  }

  private reaskHooks(): void {
    this.lastHookAsk = Date.now();
    void this.shared.hooks.refresh().then((h) => {
      if (h.installed === this.hooksInstalled) return;
      this.hooksInstalled = h.installed;
      this.renderEmpty();
    }, () => undefined);
  }

  private refreshQuiet(): void {
    const b = byId('btn-quiet');
    const now = Date.now();
    const on = this.quietOn(now);
    setText(b, quietFace(this.prefs.quietUntil, now));
    setAttr(b, 'aria-pressed', String(on));
    // No tooltip while the menu is open: it would cover the menu's first choices.
    setAttr(b, 'title', this.quietMenu ? null : quietTitle(on));
  }

  private toggleQuietMenu(): void {
    if (this.quietMenu) return this.closeQuietMenu();
    const now = Date.now();
    const menu = el('div', { class: 'quiet-menu', role: 'menu' }, el('p', {}, quietHeading(this.prefs.quietUntil, now)));
    if (this.quietOn(now)) {
      append(menu,
        button('지금 끄기', () => void this.quiet(0, `방해 금지를 껐어요 — ${withParticle(T.request, '이가')} 다시 이 앱으로 와요`), { class: 'off' }),
        el('p', {}, '또는 다시 정하기:'));
    }
    for (const [label, minutes] of QUIET_CHOICES) {
      menu.append(button(label, () => void this.quiet(minutes, `방해 금지 — ${label} 동안 ${T.approve}는 터미널에서만 받아요`)));
    }
    const quietBtn = byId('btn-quiet');
    const r = quietBtn.getBoundingClientRect();
    menu.style.top = `${Math.round(r.bottom + 4)}px`;
    menu.style.right = `${Math.round(window.innerWidth - r.right)}px`;
    document.body.append(menu);
    this.quietMenu = menu;
    this.refreshQuiet();
    // A press on the button itself is left to its own toggle.
    const outside = (e: Event) => {
      if (e instanceof KeyboardEvent) {
        if (e.key === 'Escape') this.closeQuietMenu();
      } else if (!menu.contains(e.target as Node) && !quietBtn.contains(e.target as Node)) this.closeQuietMenu();
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', outside);
    this.closeListeners = () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', outside);
    };
  }

  private closeQuietMenu(): void {
    this.quietMenu?.remove();
    this.quietMenu = null;
    this.closeListeners?.();
    this.closeListeners = null;
    this.refreshQuiet();
  }

  private async quiet(minutes: number, message: string): Promise<void> {
    this.closeQuietMenu();
    try {
      this.prefs = await this.bridge.setQuiet(minutes);
      this.shared.prefs.set(this.prefs);
      this.applyPrefs();
      this.flash(message);
    } catch (e) {
      this.flash(errorText(e), true);
    }
  }

  private showBanner(error: string): void {
    this.hideBanner();
    const banner = el('div', { id: 'server-banner', role: 'alert' },
      el('span', {}, `⚠ 결재를 받는 곳을 열지 못했어요 — ${error}. 다른 프로그램이 같은 포트를 쓰는지 확인한 뒤 다시 시도해 주세요(그동안 결재는 터미널에서 물어요)`),
      button('다시 시도', () => void this.bridge.retryServer().catch((e) => this.flash(errorText(e), true))));
    document.body.append(banner);
  }

  private hideBanner(): void {
    document.getElementById('server-banner')?.remove();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.key === 'Escape' && document.body.classList.contains('roster-drawer') && !openDialog()) {
      document.body.classList.remove('roster-drawer');
      return;
    }
    if (this.posters.isOpen || openDialog() || termPanelOpen() || tutorialOn()) return;
    if (e.ctrlKey || e.altKey || e.metaKey || typing() || !this.column.shown) return;
    if (!['1', '2', '3'].includes(e.key)) return;
    const oldest = requestItems(this.live())[0];
    const now = Date.now();
    this.keyTarget.track(oldest ? oldest.ask.reqId : null, now);
    if (!oldest || !this.keyTarget.ready(oldest.ask.since, now)) return;
    const card = document.querySelector<HTMLElement>(`#approvals [data-req="${oldest.ask.reqId}"]`);
    e.preventDefault();
    if (e.key === '1') void this.decide(oldest, 'allow', card, false);
    else if (e.key === '3') void this.decide(oldest, 'deny', card, false);
    else if (oldest.ask.alwaysLabel) {
      if (this.arm.press(oldest.ask.reqId, now) === 'fire') void this.decide(oldest, 'always', card, false);
      else this.flash(`한 번 더 2 를 누르면 '${T.always}' — ${oldest.ask.alwaysLabel}`);
    }
  }
}

function markNotYet(b: HTMLElement, tool: Tool): void {
  b.setAttribute('aria-disabled', 'true');
  b.classList.add('not-yet');
  b.title = `${b.title} — ${notYetText(tool)}`;
}

// The update bar, while shown, keeps the toast clear of it.
function updateBarShown(): boolean {
  const bar = document.getElementById('update-bar');
  return !!bar && !bar.hidden;
}
