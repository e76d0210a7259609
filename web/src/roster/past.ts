import type { Adventurer, RecentSession, Status } from '../bridge/types';
import { dayGroup, folderName } from '../ui/helpers';

export const SEARCH_FROM = 6;
export const FIRST_SHOWN = 15;

// Past sessions are the recent ones that are not live now, newest first.
export function pastSessions(recent: readonly RecentSession[], liveIds: ReadonlySet<string>): RecentSession[] {
  return recent.filter((r) => !liveIds.has(r.id)).sort((a, b) => b.last - a.last);
}

export function matchPast(list: readonly RecentSession[], query: string): RecentSession[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((r) => [r.title, r.folder, r.cwd].some((t) => t.toLowerCase().includes(q)));
}

export interface PastGroup {
  day: string;
  rows: RecentSession[];
}

export interface PastView {
  groups: PastGroup[];
  rest: number;
  noMatch: boolean;
}

// What the box shows: without a search only the first rows and a count of the rest; the search
// field (and so a query) counts only from SEARCH_FROM sessions on.
export function pastView(past: readonly RecentSession[], query: string, all: boolean, now: number): PastView {
  const q = past.length >= SEARCH_FROM ? query.trim() : '';
  const hits = matchPast(past, q);
  const shown = q || all ? hits : hits.slice(0, FIRST_SHOWN);
  const groups: PastGroup[] = [];
  for (const r of shown) {
    const day = dayGroup(r.last, now);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.rows.push(r);
    else groups.push({ day, rows: [r] });
  }
  return { groups, rest: hits.length - shown.length, noMatch: !!q && hits.length === 0 };
}

export function pastLine(r: RecentSession): string {
  const agent = r.agent === 'codex' ? 'Codex' : 'Claude';
  return `${r.folder} · ${agent}` + (r.prompts > 0 ? ` · 말 ${r.prompts}번` : '');
}

interface RecordFields {
  id: string;
  agent: string;
  account: string;
  name: string;
  cwd: string;
  status: Status;
  updated: number;
}

// A session record for the screens that open one, when no live session stands behind it.
export function sessionRecord(f: RecordFields): Adventurer {
  return {
    ...f, machine: '', tool: null, note: '', pending: [], terminalWait: false, terminalWhy: '', costKrw: 0,
    contextPct: null, model: null, memMb: 0, companions: [], entry: '', hostId: '', canType: false,
    question: null, term: null, chat: null, goals: [], unseen: false,
  };
}

export function pastRecord(r: RecentSession): Adventurer {
  return sessionRecord({ id: r.id, agent: r.agent, account: r.account, name: r.title, cwd: r.cwd, status: 'returned', updated: r.last });
}

// The record a freshly opened chat is shown with until its live session arrives.
export function openedRecord(sessionId: string, chatId: number, cwd: string, past: RecentSession | null, agent: string, account: string, now: number): Adventurer {
  const base = past
    ? pastRecord(past)
    : sessionRecord({ id: sessionId, agent, account, name: folderName(cwd) || '새 대화', cwd, status: 'idle', updated: now });
  return { ...base, id: sessionId, status: 'idle', chat: chatId };
}
