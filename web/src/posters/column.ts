import type { Adventurer, Decision, PendingAsk } from '../bridge/types';
import { roleOf, T } from '../theme/theme';
import { append, button, el, setText } from '../ui/dom';
import { emit } from '../ui/events';
import { canJump, cardClock, nagLevel, twoPress } from '../ui/helpers';
import { placeChildren } from '../ui/keep';
import { batchPlan, cardText, cleanName, isRisky, isRiskyText, requestItems, waitWhere, type RequestItem } from './items';

export interface ColumnDeps {
  decide(item: RequestItem, decision: Decision, card: HTMLElement): Promise<void>;
  openPoster(key: string): void;
  quietOn(): boolean;
}

function keyHint(k: string): HTMLElement {
  return el('kbd', { class: 'k' }, k);
}

export function historyLine(ask: PendingAsk, suggestion: string): string | null {
  if (ask.priorAllows === 0 && ask.priorDenies === 0) return null;
  let line = `지난 90일 같은 요청: ${T.approve} ${ask.priorAllows} · ${T.deny} ${ask.priorDenies}`;
  if (ask.suggestAlways) line += suggestion;
  return line;
}

export function riskChips(ask: PendingAsk, prefix = ''): HTMLElement | null {
  if (!ask.risks.length) return null;
  return el('div', { class: 'risks' }, ...ask.risks.map((r) => el('span', { class: isRiskyText(r) ? 'risk hot' : 'risk' }, prefix + r)));
}

export function requestFooter(s: Adventurer): string {
  return s.agent === 'codex' && !s.chat ? 'Codex 창은 이 앱이 놓은 뒤에 떠요 — 여기서 답해 주세요' : '터미널에서 답해도 돼요 — 어느 쪽이든 둘 다 닫혀요';
}

// The three decision buttons of a request, shared by the cards and the poster.
export function decisionButtons(ask: PendingAsk, act: (d: Decision, b: HTMLButtonElement) => void, idPrefix = ''): HTMLElement {
  const approve = button('', () => act('allow', approve), { class: 'act allow', title: '이번 한 번 허용', id: idPrefix && `${idPrefix}allow-${ask.reqId}` });
  approve.append(keyHint('1'), ' ' + T.approve);
  const deny = button('', () => act('deny', deny), { class: 'act deny', title: '거절 — 에이전트에게 이유가 전달돼요', id: idPrefix && `${idPrefix}deny-${ask.reqId}` });
  deny.append(keyHint('3'), ' ' + T.deny);
  const row = el('div', { class: 'acts' }, approve);
  if (ask.alwaysLabel) {
    const always = el('button', {
      type: 'button', class: ask.suggestAlways ? 'act always sug' : 'act always', title: `앞으로 묻지 않음: ${ask.alwaysLabel}`,
      id: idPrefix && `${idPrefix}always-${ask.reqId}`,
    }, keyHint('2'), ' ' + T.always);
    twoPress(always, `한 번 더 = ${T.always}`, () => act('always', always));
    row.append(always);
  }
  row.append(deny);
  return row;
}

interface Card {
  node: HTMLElement;
  change: string;
  start: number | null;
  clock: HTMLElement | null;
}

export class ApprovalsColumn {
  private cards = new Map<string, Card>();
  private bar: HTMLElement | null = null;
  private barKey = '';
  private pending = new Set<number>();
  private remote: HTMLElement | null = null;
  private sessions: Adventurer[] = [];
  shown = false;

  constructor(private host: HTMLElement, private deps: ColumnDeps) {}

  // Other PCs' requests that this PC may decide, placed first.
  setRemote(node: HTMLElement | null): void {
    this.remote = node;
    this.render(this.sessions);
  }

  render(sessions: Adventurer[]): void {
    this.sessions = sessions;
    const live = sessions.filter((s) => s.status !== 'leaving');
    const requests = requestItems(live);
    this.pending = new Set(requests.map((r) => r.ask.reqId));
    const quiet = this.deps.quietOn();
    const want = new Map<string, { change: string; build: () => HTMLElement; start: number | null }>();
    for (const item of requests) {
      want.set(String(item.ask.reqId), { change: 'r', build: () => this.requestCard(item), start: item.ask.since });
    }
    for (const s of live) {
      if (!s.terminalWait || s.pending.length) continue;
      // The quiet flag changes the text of a plain terminal card.
      const change = s.question ? `q:${s.question.text}:${s.question.reqId}` : `t:${s.terminalWhy}:${quiet}`;
      want.set('t-' + s.id, { change, build: () => (s.question ? this.questionCard(s) : this.terminalCard(s)), start: s.question?.since || null });
    }
    for (const [key, card] of this.cards) {
      // A card taken out after a failed decision is built again if its request still waits.
      if (!card.node.isConnected || want.get(key)?.change !== card.change) {
        card.node.remove();
        this.cards.delete(key);
      }
    }
    this.renderBar(requests);
    const order = [...want.keys()];
    for (const key of order) {
      if (!this.cards.has(key)) {
        const w = want.get(key)!;
        const node = w.build();
        this.cards.set(key, { node, change: w.change, start: w.start, clock: node.querySelector('.clock') });
      }
    }
    const nodes = order.map((k) => this.cards.get(k)!.node);
    const oldest = requests.length ? String(requests[0].ask.reqId) : null;
    order.forEach((k, i) => nodes[i].classList.toggle('first', k === oldest));
    placeChildren(this.host, [...(this.remote ? [this.remote] : []), ...(this.bar ? [this.bar] : []), ...nodes]);
    this.shown = nodes.length > 0 || this.remote !== null;
    this.host.hidden = !this.shown;
    document.body.classList.toggle('has-approvals', this.shown);
    this.tick(Date.now());
  }

  tick(now: number): void {
    for (const card of this.cards.values()) {
      if (card.start === null) continue;
      if (card.clock) setText(card.clock, cardClock(now - card.start));
      const level = nagLevel(card.start, now);
      card.node.classList.toggle('nag1', level === 1);
      card.node.classList.toggle('nag2', level === 2);
    }
  }

  // The bar is kept while the same requests wait, so that an armed deny-all survives new states.
  private renderBar(requests: RequestItem[]): void {
    const key = requests.length >= 2 ? requests.map((r) => `${r.ask.reqId}${isRisky(r.ask) ? '!' : ''}`).join(',') : '';
    if (key === this.barKey) return;
    this.barKey = key;
    this.bar = key ? this.batchBar(requests) : null;
  }

  private batchBar(requests: RequestItem[]): HTMLElement {
    const plan = batchPlan(requests);
    // With every request risky there is nothing to approve at once: the reason stands in place
    // of a button that could never be pressed.
    const all = plan.safe.length === 0
      ? el('span', { class: 'batch-none' }, plan.title ?? '')
      : button(plan.label, () => void this.decideEach(plan.safe, 'allow'), { class: 'batch allow', title: plan.title });
    const denyAll = el('button', { type: 'button', class: 'batch deny' }, `${T.denyAll} ${requests.length}`);
    const denyEach = () => void this.decideEach(requests, 'deny');
    if (requests.length >= 3) twoPress(denyAll, `한 번 더 = ${requests.length}건 모두 ${T.deny}`, denyEach);
    else denyAll.addEventListener('click', denyEach);
    const big = button('⤢ 크게', () => this.deps.openPoster('r' + requests[0].ask.reqId), { class: 'batch big' });
    return el('div', { class: 'batchbar' },
      el('div', { class: 'row' }, all, denyAll, big),
      el('p', { class: 'hint' }, `1 ${T.approve} · 2 ${T.always} · 3 ${T.deny} = 가장 오래 기다린 요청`));
  }

  // One after the other, each request that still waits and is not already being decided.
  private async decideEach(items: RequestItem[], d: Decision): Promise<void> {
    for (const item of items) {
      const card = this.cards.get(String(item.ask.reqId));
      if (!card || !this.pending.has(item.ask.reqId) || card.node.classList.contains('done')) continue;
      await this.deps.decide(item, d, card.node);
    }
  }

  private requestCard(item: RequestItem): HTMLElement {
    const { session: s, ask } = item;
    const key = 'r' + ask.reqId;
    const card = el('article', { class: 'card req', 'data-req': ask.reqId });
    const act = (d: Decision) => void this.deps.decide(item, d, card);
    append(card,
      el('header', {},
        el('span', { class: 'seal' }, T.seal),
        el('b', { class: 'name', title: `${T[roleOf(s.agent)]} · ${s.cwd}` }, cleanName(s.name)),
        el('span', { class: 'tool' }, ask.tool),
        el('span', { class: 'clock' }),
        button('⤢', (e) => (e.stopPropagation(), this.deps.openPoster(key)), { class: 'grow', 'aria-label': '크게 보기' })),
      el('p', { class: 'summary', title: '눌러서 크게 보기' }, cardText(ask)),
      riskChips(ask),
      historyLine(ask, ` — '${T.always}' 추천`) ? el('p', { class: 'hist' }, historyLine(ask, ` — '${T.always}' 추천`)!) : null,
      decisionButtons(ask, act),
      ask.alwaysLabel ? el('p', { class: 'rule' }, `${T.always} = ${ask.alwaysLabel}`) : null,
      el('footer', {}, requestFooter(s)));
    card.addEventListener('click', (e) => {
      if (!(e.target as HTMLElement).closest('button')) this.deps.openPoster(key);
    });
    return card;
  }

  private questionCard(s: Adventurer): HTMLElement {
    const q = s.question!;
    const can = q.reqId !== null;
    const key = 'q' + s.id;
    const card = el('article', { class: can ? 'card ask can' : 'card ask' },
      el('header', {},
        el('span', { class: 'seal' }, '?'),
        el('b', { class: 'name' }, cleanName(s.name)),
        el('span', { class: 'tool' }, T.question),
        q.since ? el('span', { class: 'clock' }) : null,
        button('⤢', (e) => (e.stopPropagation(), this.deps.openPoster(key)), { class: 'grow', 'aria-label': '크게 보기' })),
      el('p', { class: 'summary' }, q.text),
      el('div', { class: 'opts' }, ...q.options.map((o) => el('span', { class: 'opt' }, o))),
      el('footer', {}, can ? `눌러서 여기서 ${T.answer} — 터미널에서 답해도 돼요` : '여기서는 답할 수 없어요 — 원래 창(터미널·에디터)에서 골라 주세요'),
      !can && canJump(s) ? button('↗ 가서 답하기', (e) => (e.stopPropagation(), emit('quarn:goto', s)), { class: 'jump' }) : null);
    card.addEventListener('click', (e) => {
      if (!(e.target as HTMLElement).closest('button')) this.deps.openPoster(key);
    });
    return card;
  }

  private terminalCard(s: Adventurer): HTMLElement {
    const where = waitWhere(s);
    let why: string;
    if (s.terminalWhy === 'timeout') why = `이 앱의 기다리는 시간이 지나 여기서는 못 눌러요 — ${where} 창에서 답해 주세요(⚙ 설정에서 '답할 때까지'로 바꿀 수 있어요)`;
    else if (s.terminalWhy === 'question') why = `${where} 창에서 답을 기다려요(질문·고를 것) — 방해 금지 중이었거나 앱을 다시 켜기 전에 온 것이라 여기서는 못 골라요`;
    else if (this.deps.quietOn()) why = `${where} 창에서 권한 확인을 기다려요 — 방해 금지 중이라 여기로 받지 않았어요`;
    else why = `${where} 창에서 권한 확인을 기다려요 — 앱이 꺼져 있었거나 다시 켜기 전에 온 요청이라 여기서는 못 눌러요`;
    return el('article', { class: 'card term' },
      el('header', {},
        el('span', { class: 'seal' }, s.terminalWhy === 'question' ? '?' : T.seal),
        el('b', { class: 'name' }, cleanName(s.name)),
        el('span', { class: 'tool' }, where)),
      el('p', { class: 'summary' }, why),
      canJump(s) ? button('↗ 가서 확인하기', () => emit('quarn:goto', s), { class: 'jump' }) : null);
  }
}
