// The lower part of the conversation view: where the user writes to the open session, in the
// way that fits where it runs, with attachments, drafts and put-back text, and the buttons that
// resume, fork or reconnect a chat and start a login.
import type { Bridge } from '../bridge/bridge';
import type { Adventurer, ChatInfo } from '../bridge/types';
import { toolReady } from '../main/tools';
import { button, el, errorText } from '../ui/dom';
import { emit, on } from '../ui/events';
import type { Toast } from '../ui/helpers';
import {
  addPaths, attachWay, draftKeyOf, remoteRefusal, chatParts, composeKey, MAX_FILE_BYTES, pastNote, putBack, readDrafts, withPaths, writeDrafts,
  type Attachment, type AttachWay, type LastSent, type Mode, type Where,
} from './composeLogic';
import { agentWord } from './errors';
import type { ConvoDesc } from './remote';
import { base64Of, prepareForChat, prepareForRemote } from './images';

export interface ComposeHost {
  bridge: Bridge;
  toast: Toast;
  desc(): ConvoDesc | null;
  where(): Where;
  setChats(list: ChatInfo[]): void;
  statusLine(): HTMLElement;
  // While the pointer is down on the status line it is not rebuilt.
  statusHeld(): boolean;
  refreshSoon(ms: number): void;
  closeDialog(): void;
  reopen(desc: Adventurer): void;
  endedAt(sessionId: string): number | undefined;
  markEnded(sessionId: string): void;
  // A message sent to another PC's session, followed by the status line.
  sentRemote(rid: string, text: string): void;
}

const PLACEHOLDERS: Partial<Record<Mode, string>> = {
  chat: '보낼 말 · Enter 보내기 · 이미지 Ctrl+V · 파일 📎·끌어다 놓기',
  term: '보낼 말 — Enter 보내기 · Shift+Enter 줄바꿈 · 이미지·파일은 경로로 함께 보내요',
  type: '보낼 말 — 그 터미널에 그대로 입력돼요 · 이미지·파일은 경로로 함께 보내요',
};
const TYPE_NOTE = '다른 터미널에서 켠 세션이에요. 보낸 말은 그 터미널 입력 칸에 그대로 쳐져요.';
const REMOTE_NOTE = '다른 PC 로 가는 말은 몇 초 걸려요(그 PC 가 켜져 있어야 해요). 파일은 보낼 수 없고, 붙여 넣은 이미지는 작게 줄여서 보내요.';
const OPENING = '여는 중…';
const DRAFT_SAVE_MS = 700;
const CLOSE_ARM_MS = 3500;
const IMAGE_TYPE = /^image\/(png|jpeg|gif|webp)$/;
const storage = (): Storage | null => (typeof localStorage !== 'undefined' ? localStorage : null);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class Compose {
  readonly root = el('footer', { class: 'cv-compose' });
  private key = '';
  private atts: Attachment[] = [];
  private way: AttachWay = null;
  private input: HTMLTextAreaElement | null = null;
  // The text typed while no input is shown, carried into the next one.
  private pending = '';
  private reconnecting = false;
  private drafts = readDrafts(storage() ?? { getItem: () => null });
  private lastSent = new Map<string, LastSent>();
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private opening = false;
  private openers: HTMLButtonElement[] = [];
  private loginFor: Adventurer | null = null;
  readonly neverLoggedIn = new Map<string, boolean>();

  constructor(private readonly host: ComposeHost) {
    host.bridge.onFileDrop((paths: string[]) => this.dropped(paths));
    // Raised by the terminal panel when it is hidden, after a login in it.
    on('quarn:term-hidden', () => this.afterLogin());
  }

  get busyOpening(): boolean {
    return this.opening;
  }

  // On opening: the descriptor's draft becomes the pending text and attachments.
  take(desc: Adventurer): void {
    const d = this.drafts.get(draftKeyOf(desc));
    this.atts = d ? [...d.atts] : [];
    this.key = '';
    this.root.replaceChildren();
    this.input = null;
    this.pending = d?.text ?? '';
  }

  // On closing: what is typed and attached stays as the draft.
  saveDraft(): void {
    const desc = this.host.desc();
    if (!desc) return;
    const text = this.input?.value ?? this.pending;
    const key = draftKeyOf(desc);
    if (text.trim() === '' && this.atts.length === 0) this.drafts.delete(key);
    else {
      this.drafts.delete(key);
      this.drafts.set(key, { text, atts: [...this.atts] });
    }
    this.store();
  }

  forget(): void {
    this.atts = [];
    this.input = null;
    this.pending = '';
    this.key = '';
  }

  private store(): void {
    const s = storage();
    if (s) writeDrafts(s, this.drafts);
  }

  // Rebuilt only when its key changes; the typed text is carried over.
  build(): void {
    const desc = this.host.desc();
    if (!desc) return;
    const w = this.host.where();
    const key = composeKey(w, this.reconnecting);
    if (key === this.key) return this.refreshStatus();
    if (this.input) this.pending = this.input.value;
    if (this.pending.trim() !== '' || this.atts.length > 0) {
      this.drafts.delete(draftKeyOf(desc));
      this.drafts.set(draftKeyOf(desc), { text: this.pending, atts: [...this.atts] });
    }
    this.key = key;
    this.way = key === 'reconnecting' ? null : attachWay(w.mode);
    this.openers = [];
    this.input = null;
    if (key === 'reconnecting') {
      this.root.replaceChildren(el('div', { class: 'cv-note' }, '🔄 대화창을 다시 여는 중… 쓰던 말은 그대로 남아요'));
      return;
    }
    const inputMode = w.mode === 'chat' || w.mode === 'term' || w.mode === 'type' || w.mode === 'remote';
    this.root.replaceChildren(...(inputMode ? this.inputArea(w) : this.otherArea(desc, w)));
  }

  refreshStatus(): void {
    if (this.host.statusHeld()) return;
    const old = this.root.querySelector('#cv-status');
    if (old) old.replaceWith(this.host.statusLine());
  }

  private inputArea(w: Where): HTMLElement[] {
    const pc = this.host.desc()?.remote?.pc ?? '';
    const input = el('textarea', { id: 'cv-input', rows: 2, placeholder: w.mode === 'remote' ? `${pc}의 세션에 보낼 말 · Enter 보내기 · 이미지 Ctrl+V(작게 줄여서)` : PLACEHOLDERS[w.mode] ?? '' });
    input.value = this.pending;
    this.input = input;
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        void this.send();
      }
    });
    input.addEventListener('input', () => this.draftLater());
    input.addEventListener('paste', (e) => this.pasted(e));
    const send = button('보내기', () => void this.send(), { id: 'cv-send', class: 'main' });
    const stop = button('멈추기', () => void this.stop(w.mode), { id: 'cv-stop', title: '지금 하던 일을 멈춰요' });
    if (w.mode === 'remote') {
      return [this.attachRow(), this.host.statusLine(), el('div', { class: 'cv-row' }, input, send), el('div', { class: 'cv-note' }, REMOTE_NOTE)];
    }
    const extra: HTMLElement[] = [stop];
    if (w.mode === 'chat') extra.push(this.closeButton(w));
    if (w.mode === 'term' && toolReady('term')) {
      extra.push(button('터미널', () => {
        const term = w.session?.term;
        this.host.closeDialog();
        if (term) emit('quarn:term', { id: term });
      }));
    }
    const attach = button('📎', () => void this.pick(), { id: 'cv-attach', title: '파일 첨부(이미지·문서·코드) — 끌어다 놓아도 돼요' });
    return [
      this.attachRow(),
      this.host.statusLine(),
      el('div', { class: 'cv-row' }, attach, input, send, ...extra),
      w.mode === 'type' ? el('div', { class: 'cv-note' }, TYPE_NOTE) : null,
    ].filter((n): n is HTMLElement => n !== null);
  }

  private closeButton(w: Where): HTMLButtonElement {
    const label = '대화 끝내기';
    let armed: ReturnType<typeof setTimeout> | null = null;
    const b = button(label, () => {
      const live = w.live;
      if ((live?.busy || (live?.queued ?? 0) > 0) && !armed) {
        b.textContent = '일하는 중 — 한 번 더 누르면 멈추고 끝내요';
        b.classList.add('armed');
        armed = setTimeout(() => {
          armed = null;
          b.textContent = label;
          b.classList.remove('armed');
        }, CLOSE_ARM_MS);
        return;
      }
      if (armed) clearTimeout(armed);
      armed = null;
      void this.endChat();
    }, { id: 'cv-chat-close', title: "이 대화를 끝내요(창만 닫으려면 오른쪽 위 ✕) — 기록은 남아서 '지난 대화'에서 언제든 이어 열 수 있어요" });
    return b;
  }

  private async endChat(): Promise<void> {
    const desc = this.host.desc();
    if (!desc) return;
    this.host.markEnded(desc.id);
    try {
      await this.host.bridge.chatClose(desc.id);
      this.host.toast('대화를 끝냈어요 — 지난 대화에서 이어 열 수 있어요');
    } catch (e) {
      this.host.toast(errorText(e), true);
    }
  }

  private otherArea(desc: Adventurer, w: Where): HTMLElement[] {
    const word = agentWord(desc.agent);
    if (w.mode === 'past') {
      const note = pastNote(w, desc.agent, this.host.endedAt(desc.id), Date.now());
      if (w.ended) this.putBackUnsent();
      const buttons: HTMLButtonElement[] = [];
      if (note.error) buttons.push(this.opener('다시 연결', '대화(기록)는 그대로 두고 대화창을 다시 띄워 이어 가요', (b) => this.reconnect(b, false)));
      else buttons.push(this.opener('대화창에서 이어 하기', '대화(기록)는 그대로 두고 대화창을 다시 띄워 이어 가요', (b) => this.continueIn(false, b), 'cv-resume'));
      if (note.login) { const l = this.loginButton(); if (l) buttons.push(l); }
      if (toolReady('term')) {
        buttons.push(button('앱 터미널에서 이어하기', () => {
          this.host.closeDialog();
          emit('quarn:term', { open: { cwd: desc.cwd, kind: desc.agent === 'codex' ? 'codex' : 'claude', resume: desc.id, account: desc.account } });
        }));
      }
      return [this.host.statusLine(), el('div', { class: 'cv-row cv-buttons' }, ...buttons), el('div', { class: 'cv-note', title: note.title }, note.text)];
    }
    const take = this.opener('톨바네 대화창으로 가져와 이어 하기', '지금까지의 대화를 그대로 가져와 새 갈래(복사본)로 이어 가요 — 원래 대화는 그대로예요', (b) => this.continueIn(true, b), 'cv-take');
    const buttons: HTMLButtonElement[] = [take];
    let note = `다른 곳(터미널·${word} 앱)에서 켠 세션이라 여기서 바로 넣을 수 없어요. 대화창으로 가져오면 지금까지의 대화를 이어서 여기서 바로 주고받아요(원래 세션은 그대로).`;
    if (w.mode === 'desktop') {
      const hostId = w.session?.hostId ?? desc.hostId;
      buttons.push(button('Claude 앱에서 열기', () => void this.host.bridge.openClaude('claude://code/continue?session=' + hostId).catch((e) => this.host.toast(errorText(e), true))));
      note = 'Claude 데스크톱 앱에서 연 대화예요. 그 앱의 입력 칸에 밖에서 말을 넣는 공식 방법은 없어서, 여기서 이어 하려면 대화창으로 가져와요(이미지·파일 첨부도 돼요). 원래 대화는 그대로 남아요.';
    }
    return [this.host.statusLine(), el('div', { class: 'cv-row cv-buttons' }, ...buttons), el('div', { class: 'cv-note' }, note)];
  }

  loginButton(): HTMLButtonElement | null {
    if (!toolReady('term')) return null;
    return button('로그인하기', () => this.login(), { title: '앱 안 터미널에서 로그인해요 — 끝나고 터미널을 닫으면 이 대화창으로 돌아와 다시 연결해요' });
  }

  // Every button that opens a chat shares one guard.
  opener(label: string, title: string, run: (b: HTMLButtonElement) => Promise<void>, id?: string): HTMLButtonElement {
    this.openers = this.openers.filter((o) => o.isConnected);
    const b = button(label, () => {
      if (this.opening) return this.host.toast('대화창을 여는 중이에요 — 잠시만 기다려 주세요');
      void run(b);
    }, { id, title, disabled: this.opening });
    b.dataset.label = label;
    this.openers.push(b);
    return b;
  }

  private async guarded(pressed: HTMLButtonElement | null, work: () => Promise<void>): Promise<void> {
    if (this.opening) return this.host.toast('대화창을 여는 중이에요 — 잠시만 기다려 주세요');
    this.opening = true;
    const codex = this.host.desc()?.agent === 'codex';
    for (const b of this.openers) {
      b.disabled = true;
      if (!pressed || b === pressed) b.textContent = OPENING;
      if (codex && (!pressed || b === pressed)) b.title = 'Codex 는 대화창을 여는 데 길게는 50초쯤 걸려요';
    }
    try {
      await work();
    } catch (e) {
      this.host.toast(errorText(e), true);
    } finally {
      this.opening = false;
      for (const b of this.openers) {
        b.disabled = false;
        b.textContent = b.dataset.label ?? b.textContent;
      }
    }
  }

  continueIn(fork: boolean, pressed: HTMLButtonElement | null): Promise<void> {
    return this.guarded(pressed, () => this.openChat(fork));
  }

  private async openChat(fork: boolean): Promise<void> {
    const desc = this.host.desc();
    if (!desc) return;
    const entry = await this.host.bridge.chatOpen(desc.cwd, {
      resume: desc.id, fork, account: desc.account, agent: desc.agent === 'codex' ? 'codex' : 'claude',
    });
    this.host.toast(entry.forkedFrom ? '대화창으로 가져왔어요 — 원래 대화는 그대로예요' : '대화창에서 이어 열었어요');
    this.saveDraft();
    const draft = this.drafts.get(desc.id);
    if (draft && entry.sid !== desc.id) {
      this.drafts.delete(desc.id);
      this.drafts.set(entry.sid, draft);
      this.store();
    }
    const list = await this.host.bridge.chatList().catch(() => null);
    this.host.setChats(list ?? [entry]);
    this.host.reopen({
      ...desc, id: entry.sid, chat: entry.id, status: 'idle', pending: [], question: null, term: null, hostId: '', canType: false,
    });
  }

  // Plain, or automatic after a login error (then every opening button reads "opening").
  reconnect(pressed: HTMLButtonElement | null, afterLogin: boolean): Promise<void> {
    return this.guarded(pressed, async () => {
      const desc = this.host.desc();
      if (!desc) return;
      this.saveDraft();
      this.reconnecting = true;
      this.build();
      try {
        await this.closeLive(desc.id);
        await sleep(400);
        await this.openChat(false);
        this.host.toast(afterLogin ? '로그인 정보를 다시 읽어 대화를 이어 열었어요 — 다시 보내 보세요' : '다시 연결했어요 — 다시 보내 보세요');
      } finally {
        const wasSet = this.reconnecting;
        this.reconnecting = false;
        if (wasSet) {
          this.key = '';
          this.build();
        }
      }
    });
  }

  private async closeLive(sessionId: string): Promise<void> {
    const live = (list: ChatInfo[]) => list.some((c) => c.sid === sessionId && c.exited === null);
    if (!live(await this.host.bridge.chatList())) return;
    await this.host.bridge.chatClose(sessionId);
    for (let i = 0; i < 20; i++) {
      const list = await this.host.bridge.chatList();
      this.host.setChats(list);
      if (!live(list)) return;
      await sleep(300);
    }
  }

  login(): void {
    const desc = this.host.desc();
    if (!desc) return;
    this.saveDraft();
    this.loginFor = desc;
    this.host.closeDialog();
    const codex = desc.agent === 'codex';
    this.host.toast(codex
      ? '브라우저가 열리면 로그인하세요 — 끝나고 터미널을 닫으면 대화창으로 돌아와요'
      : '터미널에서 로그인을 마치고(브라우저가 열리면 승인) 터미널을 닫으면 대화창으로 돌아와 다시 연결해요');
    emit('quarn:term', { open: { cwd: desc.cwd, kind: codex ? 'login-codex' : 'login-claude', account: desc.account } });
  }

  private afterLogin(): void {
    const desc = this.loginFor;
    if (!desc) return;
    this.loginFor = null;
    this.neverLoggedIn.clear();
    setTimeout(() => {
      this.host.reopen(desc);
      void this.reconnect(null, false);
    }, 300);
  }

  // A message the other PC did not take comes back, once, into an empty input.
  putBackText(text: string): boolean {
    const input = this.input;
    if (!input || input.value !== '') return false;
    input.value = text;
    this.pending = text;
    return true;
  }

  // Called by the status line when the chat failed, and by the past mode for an ended chat.
  putBackUnsent(): void {
    const desc = this.host.desc();
    if (!desc) return;
    const plan = putBack(this.lastSent.get(desc.id), Date.now(), this.input?.value ?? this.pending, this.atts.length);
    this.lastSent.delete(desc.id);
    if (!plan) return;
    if (plan.into === 'input') {
      this.pending = plan.draft.text;
      if (this.input) this.input.value = plan.draft.text;
      if (plan.draft.atts.length) this.setAtts(plan.draft.atts);
      this.host.toast('보내지 못한 말을 입력 칸에 다시 넣어 뒀어요 — 다시 연결한 뒤 보내 주세요');
    } else {
      this.drafts.delete(desc.id);
      this.drafts.set(desc.id, plan.draft);
      this.store();
    }
  }

  lastSentOf(sessionId: string): LastSent | undefined {
    return this.lastSent.get(sessionId);
  }

  dropLastSent(sessionId: string): void {
    this.lastSent.delete(sessionId);
  }

  private draftLater(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.saveDraft(), DRAFT_SAVE_MS);
  }

  private async send(): Promise<void> {
    const desc = this.host.desc();
    const input = this.input;
    const sendBtn = this.root.querySelector<HTMLButtonElement>('#cv-send');
    if (!desc || !input || sendBtn?.disabled) return;
    const text = input.value.trim();
    if (text === '' && this.atts.length === 0) return;
    const mode = this.host.where().mode;
    if (sendBtn) sendBtn.disabled = true;
    const atts = [...this.atts];
    this.lastSent.set(draftKeyOf(desc), { text: input.value, atts, at: Date.now() });
    try {
      if (mode === 'remote' && desc.remote) {
        const r = desc.remote;
        const images = atts.filter((a) => a.kind === 'image' && a.data).map((a) => ({ data: a.data as string, mediaType: a.mediaType ?? 'image/jpeg' }));
        const rid = await this.host.bridge.teamSend(r.member, r.session, input.value, images);
        this.host.sentRemote(rid, input.value);
        this.host.toast(`${r.pc}(으)로 보내는 중 — 몇 초 걸려요`);
      } else if (mode === 'chat') {
        const { images, files } = chatParts(atts);
        await this.host.bridge.chatSend(desc.id, input.value, images, files);
      } else {
        const paths = await this.pathsOf(atts);
        const body = withPaths(input.value, paths);
        if (mode === 'term') await this.host.bridge.sessionSend(desc.id, body);
        else await this.host.bridge.sessionType(desc.id, body, null);
      }
      input.value = '';
      this.pending = '';
      this.setAtts([]);
      this.drafts.delete(draftKeyOf(desc));
      this.store();
      this.host.refreshSoon(mode === 'chat' ? 300 : 1200);
    } catch (e) {
      this.host.toast(errorText(e), true);
    } finally {
      if (sendBtn) sendBtn.disabled = false;
      input.focus();
    }
  }

  private async pathsOf(atts: Attachment[]): Promise<string[]> {
    const paths: string[] = [];
    for (const a of atts) {
      if (a.path) paths.push(a.path);
      else if (a.data) paths.push(await this.host.bridge.attachSave(a.name, a.data, null));
    }
    return paths;
  }

  private async stop(mode: Mode): Promise<void> {
    const desc = this.host.desc();
    if (!desc) return;
    try {
      if (mode === 'chat') await this.host.bridge.chatInterrupt(desc.id);
      else if (mode === 'term') await this.host.bridge.sessionInterrupt(desc.id);
      else await this.host.bridge.sessionType(desc.id, '', 'esc');
      this.host.toast('멈추라고 보냈어요');
    } catch (e) {
      this.host.toast(errorText(e), true);
    }
  }

  private async pick(): Promise<void> {
    try {
      const paths = await this.host.bridge.pickFiles();
      if (paths?.length) this.setAtts(addPaths(this.atts, paths));
    } catch (e) {
      this.host.toast(errorText(e), true);
    }
  }

  // Files dropped on the window arrive as paths from the window shell.
  private dropped(paths: string[]): void {
    if (!this.host.desc() || !this.root.isConnected) return;
    if (!this.way) {
      this.host.toast("이 세션에는 여기서 파일을 보낼 수 없어요 — 원래 창(데스크톱 앱·터미널)에 놓거나 '가져와 이어 하기'로 대화창에서 열어 주세요", true);
      return;
    }
    if (this.way === 'remote') {
      this.host.toast('다른 PC 로는 붙여 넣은 이미지(Ctrl+V)만 보낼 수 있어요', true);
      return;
    }
    this.setAtts(addPaths(this.atts, paths));
  }

  private pasted(e: ClipboardEvent): void {
    const files = [...(e.clipboardData?.items ?? [])].filter((i) => i.kind === 'file').map((i) => i.getAsFile()).filter((f): f is File => !!f);
    if (files.length === 0) return;
    e.preventDefault();
    void this.addFiles(files);
  }

  // Files held by the page: images prepared, other files stored at once and attached by path.
  async addFiles(files: File[]): Promise<void> {
    if (!this.way) {
      this.host.toast("이 세션에는 여기서 파일을 보낼 수 없어요 — 원래 창(데스크톱 앱·터미널)에 놓거나 '가져와 이어 하기'로 대화창에서 열어 주세요", true);
      return;
    }
    for (const f of files) {
      const label = f.name || '첨부';
      try {
        if (this.way === 'remote') {
          const refused = remoteRefusal(f.type, this.atts.length);
          if (refused) {
            this.host.toast(refused, true);
            continue;
          }
          const p = await prepareForRemote(f);
          const name = f.name || `붙여넣은 이미지-${this.atts.length + 1}.jpg`;
          this.setAtts([...this.atts, { kind: 'image', name, data: p.data, mediaType: p.mediaType, thumb: p.thumb }]);
        } else if (IMAGE_TYPE.test(f.type)) {
          const p = await prepareForChat(f);
          const name = f.name || `붙여넣은 이미지-${this.atts.length + 1}.png`;
          this.setAtts([...this.atts, { kind: 'image', name, data: p.data, mediaType: p.mediaType, thumb: p.thumb }]);
        } else if (f.size > MAX_FILE_BYTES) {
          this.host.toast(`${label} — 첨부 파일은 50MB까지예요`, true);
        } else {
          const desc = this.host.desc();
          const session = this.way === 'chat' && desc ? desc.id : null;
          const path = await this.host.bridge.attachSave(label, await base64Of(f), session);
          this.setAtts(addPaths(this.atts, [path]));
        }
      } catch (err) {
        this.host.toast(`${label}: ${errorText(err)}`, true);
      }
    }
  }

  private setAtts(atts: Attachment[]): void {
    this.atts = atts;
    const row = this.root.querySelector('.cv-atts');
    if (row) row.replaceWith(this.attachRow());
  }

  private attachRow(): HTMLElement {
    const row = el('div', { class: 'cv-atts' }, ...this.atts.map((a, i) => el('span', { class: 'cv-chip', title: a.path ?? a.name },
      a.thumb ? el('img', { src: a.thumb, alt: '' }) : el('span', {}, a.kind === 'image' ? '🖼' : '📄'),
      el('span', { class: 'cv-chip-name' }, a.name),
      button('✕', () => this.setAtts(this.atts.filter((_, j) => j !== i)), { title: '빼기' }))));
    row.hidden = this.atts.length === 0;
    return row;
  }
}
