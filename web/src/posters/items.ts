import type { Adventurer, PendingAsk } from '../bridge/types';
import { T } from '../theme/theme';

export interface RequestItem {
  session: Adventurer;
  ask: PendingAsk;
}

export interface PosterItem {
  key: string;
  session: Adventurer;
  ask: PendingAsk | null;
}

const RISKY = ['삭제', '관리자', '되돌리기', '올림'];

export function isRisky(ask: PendingAsk): boolean {
  return ask.risks.some((r) => RISKY.some((w) => r.includes(w)));
}

export function isRiskyText(risk: string): boolean {
  return RISKY.some((w) => risk.includes(w));
}

// Every pending request of every session, the oldest first.
export function requestItems(sessions: Adventurer[]): RequestItem[] {
  const items: RequestItem[] = [];
  for (const session of sessions) for (const ask of session.pending) items.push({ session, ask });
  return items.sort((a, b) => a.ask.since - b.ask.since);
}

export function posterItems(sessions: Adventurer[]): PosterItem[] {
  const items: PosterItem[] = requestItems(sessions).map(({ session, ask }) => ({ key: 'r' + ask.reqId, session, ask }));
  for (const session of sessions) {
    if (session.question && session.pending.length === 0) items.push({ key: 'q' + session.id, session, ask: null });
  }
  return items;
}

// Where the poster goes after its item is done: the first request, else the first question that
// can be answered here.
export function nextItem(items: PosterItem[]): PosterItem | undefined {
  return items.find((i) => i.ask) ?? items.find((i) => i.session.question?.reqId != null);
}

// The batch bar's approve-all button: risky requests are left out and must be answered one by one.
export interface BatchPlan {
  label: string;
  title: string | undefined;
  safe: RequestItem[];
}

export function batchPlan(requests: RequestItem[]): BatchPlan {
  const safe = requests.filter((r) => !isRisky(r.ask));
  const risky = requests.length - safe.length;
  return risky
    ? { label: `${T.approveAll} ${safe.length} (위험 ${risky}건 빼고)`, title: `⚠ 표시가 붙은 ${risky}건은 하나씩 보고 ${T.approve}해 주세요`, safe }
    : { label: `${T.approveAll} ${requests.length}`, title: undefined, safe };
}

// The answer of one question item: its picked labels, then the typed text.
export function itemAnswer(picks: string[], typed: string): string {
  const t = typed.trim();
  return [...picks, ...(t ? [t] : [])].join(', ');
}

// A pick toggles a label of a multiple-choice item and replaces the choice of a single-choice one.
export function togglePick(picks: string[], label: string, multi: boolean): string[] {
  if (!multi) return [label];
  return picks.includes(label) ? picks.filter((l) => l !== label) : [...picks, label];
}

// The card's text of a request: the summary, or, where the summary was cut, the detail it was
// cut from, so that the card shows the whole of what is approved.
export function cardText(ask: PendingAsk): string {
  if (!ask.summary.endsWith('…')) return ask.summary;
  const head = ask.summary.slice(0, -1).trimEnd();
  const full = ask.detail.find((d) => d.text.replace(/\s+/g, ' ').trim().startsWith(head));
  return full ? full.text : ask.summary;
}

export function waitWhere(s: Adventurer): string {
  return s.entry === 'claude-desktop' ? 'Claude 앱' : '터미널';
}

export function cleanName(name: string): string {
  return name.replace(/^\[(.*)\]$/, '$1').trim();
}
