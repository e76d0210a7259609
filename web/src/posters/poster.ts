import type { Adventurer, Decision, QuestionItem } from '../bridge/types';
import { avatarCanvas } from '../theme/sprites';
import { roleOf, T } from '../theme/theme';
import { button, el, openDialog, setText, typing } from '../ui/dom';
import { emit } from '../ui/events';
import { nagLevel, posterClock, questionWaited } from '../ui/helpers';
import { decisionButtons, historyLine, requestFooter, riskChips } from './column';
import { cleanName, itemAnswer, nextItem, togglePick, waitWhere, type PosterItem, type RequestItem } from './items';
import { AlwaysArm, ALWAYS_WINDOW_MS, pastGuard, POSTER_QUESTION_GUARD_MS, POSTER_REQUEST_GUARD_MS } from './keys';

export interface PosterDeps {
  // Both answer with the error text, or null on success.
  decide(item: RequestItem, decision: Decision): Promise<string | null>;
  answer(reqId: number, answers: Record<string, string>): Promise<string | null>;
}

const AGENT_PRODUCT: Record<string, string> = { claude: 'Claude Code', codex: 'Codex', gemini: 'Gemini CLI' };

export function stripError(text: string): string {
  return text.replace(/^Error: /, '');
}

export class PosterStack {
  items: PosterItem[] = [];
  private sessions: Adventurer[] = [];
  cur: string | null = null;
  private curWho: string | null = null;
  private curReq: number | null = null;
  shownAt = 0;
  busy = false;
  isOpen = false;
  private lastFocus: HTMLElement | null = null;
  readonly arm = new AlwaysArm();
  private armTimer: ReturnType<typeof setTimeout> | null = null;
  private picks = new Map<string, string[]>();
  private others = new Map<string, string>();
  private qAt = 0;
  private qShown: number | null | undefined = undefined;
  private stage: HTMLElement;
  private poster: HTMLElement | null = null;
  // Bumped on every render and close, so that a late timer or answer never acts on a later item.
  private gen = 0;
  // After a failed decision or answer the item's choices stay disabled.
  private locked = false;

  constructor(private layer: HTMLElement, private deps: PosterDeps, private now: () => number = Date.now) {
    this.stage = layer.querySelector<HTMLElement>('.poster-stage')!;
    layer.querySelector('.poster-backdrop')!.addEventListener('click', () => this.close());
    window.addEventListener('keydown', (e) => this.onKey(e), true);
  }

  update(items: PosterItem[], sessions: Adventurer[]): void {
    this.items = items;
    this.sessions = sessions;
    if (!this.isOpen || this.busy || !this.cur) return;
    const item = items.find((i) => i.key === this.cur);
    if (!item) {
      const who = sessions.find((s) => s.id === this.curWho);
      this.busy = true;
      this.ribbon(who && who.terminalWait && who.terminalWhy === 'timeout'
        ? `이 앱의 기다리는 시간이 지났어요 — ${waitWhere(who)} 창에서 답해 주세요`
        : '다른 곳에서 처리됐어요');
      const gen = this.gen;
      setTimeout(() => {
        if (gen !== this.gen) return;
        this.busy = false;
        this.moveOn();
      }, 700);
      return;
    }
    if (!item.ask && item.session.question && item.session.question.reqId !== this.curReq) {
      const lost = item.session.question.reqId === null;
      this.render(item);
      if (lost) this.ribbon('이 질문은 이제 여기서 답할 수 없어요 — 원래 창(터미널)에서 골라 주세요');
      return;
    }
    this.renderNav();
  }

  show(key?: string): boolean {
    const item = key ? this.items.find((i) => i.key === key) : this.items[0];
    if (!item) return false;
    if (!this.isOpen) {
      this.lastFocus = document.activeElement as HTMLElement | null;
      this.isOpen = true;
      this.layer.hidden = false;
      document.body.classList.add('poster-open');
    }
    this.render(item);
    return true;
  }

  close(): void {
    if (!this.isOpen) return;
    this.gen++;
    this.isOpen = false;
    this.busy = false;
    this.cur = null;
    this.layer.hidden = true;
    this.stage.replaceChildren();
    this.poster = null;
    document.body.classList.remove('poster-open');
    this.lastFocus?.focus?.();
  }

  step(d: 1 | -1): void {
    if (this.busy || this.items.length < 2) return;
    const at = this.items.findIndex((i) => i.key === this.cur);
    const next = this.items[(at + d + this.items.length) % this.items.length];
    this.render(next);
  }

  tick(now: number): void {
    if (!this.isOpen || !this.poster) return;
    const item = this.items.find((i) => i.key === this.cur);
    if (!item) return;
    const start = item.ask ? item.ask.since : item.session.question?.since;
    if (!start) return;
    const clock = this.poster.querySelector('.tag.clock');
    if (clock) setText(clock, posterClock(now - start));
    const waited = this.poster.querySelector('.waited');
    if (waited) setText(waited, questionWaited(now - start));
    const level = nagLevel(start, now);
    this.poster.classList.toggle('nag1', level === 1);
    this.poster.classList.toggle('nag2', level === 2);
  }

  private moveOn(): void {
    const next = nextItem(this.items);
    if (next) this.render(next);
    else this.close();
  }

  private render(item: PosterItem): void {
    this.gen++;
    this.busy = false;
    this.locked = false;
    if (item.key !== this.cur) {
      this.shownAt = this.now();
      this.arm.clear();
    }
    this.cur = item.key;
    this.curWho = item.session.id;
    const q = item.ask ? null : item.session.question;
    this.curReq = q ? q.reqId : null;
    if (q && q.reqId !== this.qShown) {
      this.picks.clear();
      this.others.clear();
      this.qAt = 0;
    }
    this.qShown = q ? q.reqId : undefined;
    const style = document.documentElement.dataset.poster === 'scroll' ? 'scroll' : 'bounty';
    const start = item.ask ? item.ask.since : q?.since;
    const nag = start ? nagLevel(start, this.now()) : 0;
    const poster = el('article', {
      class: `poster ${style}${q ? ' ask' : ''}${nag ? ' nag' + nag : ''}`, role: 'dialog', 'aria-modal': 'true',
      'aria-labelledby': 'poster-title', tabindex: '-1',
    });
    poster.append(
      el('div', { class: 'p-top' },
        button('대화 보기', () => emit('quarn:convo', item.session), { class: 'p-convo', title: '이 요청 전에 무슨 이야기가 있었는지 — 세션 기록' }),
        button('접기 ✕', () => this.close(), { class: 'p-close', title: `접기(Esc) — ${T.request}은 오른쪽에 그대로 남아요` })),
      el('header', { class: 'p-head' },
        el('p', { class: 'kicker' }, item.ask ? T.requestKicker : T.questionKicker),
        el('h2', { id: 'poster-title' }, item.ask ? T.request : T.question)),
      this.who(item, start),
      el('div', { class: 'p-ribbons' }));
    if (item.ask) poster.append(...this.requestBody(item as RequestItem & PosterItem));
    else if (q && q.reqId !== null) poster.append(...this.questionBody(item.session));
    else poster.append(...this.lockedQuestion(item.session));
    poster.append(el('nav', { class: 'p-nav' }));
    this.poster = poster;
    this.stage.replaceChildren(poster);
    this.renderNav();
    poster.focus();
  }

  private who(item: PosterItem, start: number | null | undefined): HTMLElement {
    const s = item.session;
    const line = [T[roleOf(s.agent)], AGENT_PRODUCT[s.agent] ?? s.agent];
    if (s.account && s.account !== '기본') line.push(`${s.account} 계정`);
    if (s.machine) line.push(s.machine);
    return el('div', { class: 'p-who' },
      avatarCanvas(s.agent, s.id),
      el('div', {},
        el('b', { class: 'name' }, cleanName(s.name)),
        el('p', { class: 'line' }, line.join(' · ')),
        el('p', { class: 'folder' }, s.cwd)),
      el('div', { class: 'tags' },
        el('span', { class: 'tag' }, item.ask ? item.ask.tool : T.question),
        start ? el('span', { class: 'tag clock' }, posterClock(this.now() - start)) : null));
  }

  private requestBody(item: PosterItem & RequestItem): HTMLElement[] {
    const ask = item.ask;
    const rows = ask.detail.length ? ask.detail : [{ label: '요청', text: ask.summary, code: true }];
    const hist = historyLine(ask, ` — 자주 허락한 안전한 요청이라 '${T.always}' 추천`);
    let footer = requestFooter(item.session) + ' · Esc 접기 · ← → 다른 요청';
    if (ask.alwaysLabel) footer += ` · 키보드 2(${T.always})는 두 번`;
    return [
      el('section', { class: 'p-detail' }, ...rows.flatMap((r) => [
        el('h3', {}, r.label),
        r.code ? el('pre', {}, el('code', {}, r.text)) : el('p', {}, r.text),
      ])),
      riskChips(ask, '⚠ '),
      hist ? el('p', { class: 'hist' }, hist) : null,
      decisionButtons(ask, (d) => void this.decide(item, d), 'p-'),
      ask.alwaysLabel ? el('p', { class: 'rule' }, `${T.always} = ${ask.alwaysLabel}`) : null,
      el('footer', { class: 'p-foot' }, footer),
    ].filter((n): n is HTMLElement => !!n);
  }

  private questionBody(s: Adventurer): HTMLElement[] {
    const q = s.question!;
    const several = q.items.length > 1;
    const blocks = q.items.map((it, i) => {
      const field = el('input', { type: 'text', class: 'other', placeholder: '직접 쓰기(보기에 없으면)', value: this.others.get(it.question) ?? '' });
      field.addEventListener('input', () => {
        this.others.set(it.question, field.value);
        this.refreshQuestion();
      });
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          void this.submit();
        }
      });
      return el('section', { class: several && i === this.qAt ? 'q-item target' : 'q-item', 'data-i': i },
        el('p', { class: 'q-head' }, el('span', { class: 'chip' }, it.header), ' ', it.multi ? '여러 개 고르기' : '하나 고르기'),
        el('p', { class: 'q-text' }, it.question),
        el('div', { class: 'q-opts' }, ...it.options.map((o, n) => {
          const b = button('', () => this.pick(i, n), { class: 'q-opt', 'data-label': o.label });
          b.append(el('kbd', { class: 'k' }, String(n + 1)), ' ', el('b', {}, o.label), o.description ? el('span', { class: 'desc' }, o.description) : '');
          return b;
        })),
        field);
    });
    const answerBtn = button('', () => void this.submit(), { class: 'act answer', id: 'p-answer' });
    answerBtn.append(el('kbd', { class: 'k' }, 'Enter'), ' ' + T.answer);
    const footer = el('footer', { class: 'p-foot' });
    if (q.since) footer.append(el('span', { class: 'waited' }, questionWaited(this.now() - q.since)), ' · ');
    footer.append('터미널에서 답해도 돼요 — 어느 쪽이든 먼저 답한 쪽으로 · 숫자 키로 보기 고르기 · Esc 접기');
    queueMicrotask(() => this.refreshQuestion());
    return [el('div', { class: 'q-items' }, ...blocks), el('div', { class: 'acts' }, answerBtn), footer];
  }

  private lockedQuestion(s: Adventurer): HTMLElement[] {
    const q = s.question;
    return [
      el('p', { class: 'q-text' }, q?.text ?? ''),
      el('ol', { class: 'q-list' }, ...(q?.options ?? []).map((o) => el('li', {}, o))),
      el('p', { class: 'note' }, '이 질문은 여기서 답할 수 없어요 — 답은 원래 창(터미널·에디터)에서 골라 주세요. (방해 금지 중이었거나, 앱과 연결되기 전·앱을 다시 켜기 전에 온 질문이에요)'),
      el('div', { class: 'acts' }, button('닫기', () => this.close(), { class: 'act' })),
    ];
  }

  private renderNav(): void {
    const nav = this.poster?.querySelector('.p-nav');
    if (!nav) return;
    const n = this.items.length;
    const at = this.items.findIndex((i) => i.key === this.cur) + 1;
    // Left alone while it would say the same, so that a focused arrow keeps the focus.
    const shows = n < 2 ? '' : `${at} / ${n}`;
    if (nav instanceof HTMLElement && nav.dataset.shows === shows) return;
    if (nav instanceof HTMLElement) nav.dataset.shows = shows;
    if (n < 2) return nav.replaceChildren();
    nav.replaceChildren(
      button('‹', () => this.step(-1), { class: 'prev', title: '이전 요청(←)' }),
      el('span', { class: 'pos' }, `${at} / ${n}`),
      button('›', () => this.step(1), { class: 'next', title: '다음 요청(→)' }));
  }

  private ribbon(text: string): void {
    this.poster?.querySelector('.p-ribbons')?.append(el('p', { class: 'ribbon' }, text));
  }

  private questionItems(): QuestionItem[] {
    return this.sessions.find((s) => s.id === this.curWho)?.question?.items ?? [];
  }

  private answerOf(it: QuestionItem): string {
    return itemAnswer(this.picks.get(it.question) ?? [], this.others.get(it.question) ?? '');
  }

  private answers(): Record<string, string> | null {
    const out: Record<string, string> = {};
    for (const it of this.questionItems()) {
      const a = this.answerOf(it);
      if (!a) return null;
      out[it.question] = a;
    }
    return out;
  }

  // Marks the picks, the keyboard's target item and the answer button in place, so that a typed
  // answer keeps its focus and caret.
  // `follow`: the keyboard's target moved, so that its options are scrolled into view.
  private refreshQuestion(follow = false): void {
    const poster = this.poster;
    if (!poster) return;
    const items = this.questionItems();
    poster.querySelectorAll<HTMLElement>('.q-item').forEach((block) => {
      const i = Number(block.dataset.i);
      const it = items[i];
      if (!it) return;
      block.classList.toggle('target', items.length > 1 && i === this.qAt);
      if (follow && i === this.qAt) block.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const picked = this.picks.get(it.question) ?? [];
      block.querySelectorAll<HTMLButtonElement>('.q-opt').forEach((b) => {
        const on = picked.includes(b.dataset.label ?? '');
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', String(on));
      });
    });
    const answer = poster.querySelector<HTMLButtonElement>('#p-answer');
    if (answer && !this.busy && !this.locked) answer.disabled = this.answers() === null;
  }

  private pick(i: number, n: number): void {
    if (this.busy || this.locked) return;
    const items = this.questionItems();
    const it = items[i];
    const opt = it?.options[n];
    if (!opt) return;
    this.picks.set(it.question, togglePick(this.picks.get(it.question) ?? [], opt.label, it.multi));
    const before = this.qAt;
    if (!it.multi) {
      const next = items.findIndex((x, j) => j > i && !this.answerOf(x));
      if (next >= 0) this.qAt = next;
    }
    this.refreshQuestion(this.qAt !== before);
  }

  private shake(btn: HTMLElement | null | undefined): void {
    if (!btn) return;
    btn.classList.remove('shake');
    void btn.offsetWidth;
    btn.classList.add('shake');
  }

  private async submit(): Promise<void> {
    if (this.busy || this.locked || !this.poster) return;
    const poster = this.poster;
    const answers = this.answers();
    const reqId = this.curReq;
    if (!answers || reqId === null) return this.shake(poster.querySelector<HTMLElement>('#p-answer'));
    this.busy = true;
    const gen = this.gen;
    poster.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input').forEach((c) => (c.disabled = true));
    const err = await this.deps.answer(reqId, answers);
    if (gen !== this.gen) return;
    if (err !== null) {
      this.ribbon(`답이 전달되지 않았어요 — 원래 창(터미널)에서 골라 주세요 · ${stripError(err)}`);
      poster.querySelectorAll<HTMLButtonElement>('.p-top button, .p-nav button').forEach((b) => (b.disabled = false));
      this.busy = false;
      this.locked = true;
      return;
    }
    this.finish(T.stampAnswer);
  }

  private async decide(item: PosterItem & RequestItem, d: Decision): Promise<void> {
    if (this.busy || this.locked || !this.poster) return;
    this.busy = true;
    const gen = this.gen;
    this.poster.querySelectorAll<HTMLButtonElement>('.acts button').forEach((b) => (b.disabled = true));
    const err = await this.deps.decide(item, d);
    if (gen !== this.gen) return;
    if (err !== null) {
      this.ribbon(`반영되지 않았어요 — ${err}`);
      this.busy = false;
      this.locked = true;
      return;
    }
    this.finish(d === 'deny' ? T.stampDeny : d === 'always' ? T.stampAlways : T.stampApprove);
  }

  // The stamp, 140 ms later the thud, 560 ms later the poster leaves, 260 ms later the next item.
  private finish(word: string): void {
    const poster = this.poster!;
    const key = this.cur;
    const gen = this.gen;
    const later = (ms: number, then: () => void) => setTimeout(() => gen === this.gen && then(), ms);
    poster.append(el('div', { class: 'p-stamp' }, word));
    later(140, () => {
      this.stage.classList.add('thud');
      later(560, () => {
        poster.classList.add('leave');
        later(260, () => {
          this.stage.classList.remove('thud');
          this.items = this.items.filter((i) => i.key !== key);
          this.busy = false;
          this.moveOn();
        });
      });
    });
  }

  private onKey(e: KeyboardEvent): void {
    if (!this.isOpen || e.ctrlKey || e.altKey || e.metaKey || openDialog() || typing()) return;
    if (this.handleKey(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }

  // True for the keys the poster takes; while busy it takes them all and does nothing.
  private handleKey(e: KeyboardEvent): boolean {
    const own = ['Escape', 'ArrowRight', 'ArrowLeft', 'Enter', 'Tab'].includes(e.key) || /^[0-9]$/.test(e.key);
    if (this.busy) return own;
    if (e.key === 'Escape') return this.close(), true;
    if (e.key === 'ArrowRight') return this.step(1), true;
    if (e.key === 'ArrowLeft') return this.step(-1), true;
    const item = this.items.find((i) => i.key === this.cur);
    if (!item) return false;
    return item.ask ? this.requestKey(e, item as PosterItem & RequestItem) : this.questionKey(e);
  }

  private questionKey(e: KeyboardEvent): boolean {
    if (this.curReq === null) return false;
    const digitOrEnter = /^[0-9]$/.test(e.key) || e.key === 'Enter';
    if (digitOrEnter && !pastGuard(this.shownAt, this.now(), POSTER_QUESTION_GUARD_MS)) return true;
    const items = this.questionItems();
    if (/^[1-9]$/.test(e.key)) {
      this.pick(this.qAt, Number(e.key) - 1);
      return true;
    }
    if (e.key === 'Tab' && items.length > 1) {
      this.qAt = (this.qAt + (e.shiftKey ? -1 : 1) + items.length) % items.length;
      this.refreshQuestion(true);
      return true;
    }
    if (e.key === 'Enter') {
      const f = document.activeElement;
      if (f instanceof HTMLButtonElement && f.id !== 'p-answer') return false;
      void this.submit();
      return true;
    }
    return false;
  }

  private requestKey(e: KeyboardEvent, item: PosterItem & RequestItem): boolean {
    if (!['1', '2', '3'].includes(e.key)) return false;
    const now = this.now();
    if (!pastGuard(this.shownAt, now, POSTER_REQUEST_GUARD_MS) || this.locked) return true;
    if (e.key === '1') void this.decide(item, 'allow');
    else if (e.key === '3') void this.decide(item, 'deny');
    else if (item.ask.alwaysLabel) {
      if (this.arm.press(item.ask.reqId, now) === 'fire') void this.decide(item, 'always');
      else this.showArmed();
    }
    return true;
  }

  private showArmed(): void {
    const b = this.poster?.querySelector<HTMLButtonElement>('.act.always');
    const hint = b?.querySelector('kbd');
    if (!b || !hint) return;
    b.classList.add('armed');
    hint.textContent = '2 한 번 더';
    if (this.armTimer) clearTimeout(this.armTimer);
    this.armTimer = setTimeout(() => {
      b.classList.remove('armed');
      hint.textContent = '2';
    }, ALWAYS_WINDOW_MS);
  }
}
