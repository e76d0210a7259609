import type { Adventurer, PendingAsk } from '../bridge/types';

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

export function waitWhere(s: Adventurer): string {
  return s.entry === 'claude-desktop' ? 'Claude 앱' : '터미널';
}

export function cleanName(name: string): string {
  return name.replace(/^\[(.*)\]$/, '$1').trim();
}
