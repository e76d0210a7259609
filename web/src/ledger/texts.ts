// The decision ledger's words for results, places and times.
import type { JournalEntry, LedgerStats } from '../bridge/types';
import { T } from '../theme/theme';
import { ledgerDuration } from '../ui/helpers';

export type LedgerRange = 'today' | 'week' | 'month';

export const RANGES: [LedgerRange, string][] = [['today', '오늘'], ['week', '이번 주'], ['month', '이번 달']];

export function resultWord(result: string | undefined): string {
  switch (result) {
    case 'allow': return T.approve;
    case 'always': return T.always;
    case 'deny': return T.deny;
    case 'answer': return '답함';
    case 'closed': return '끊김';
    case 'timeout': return '시간 초과';
    case 'terminal': return '터미널';
    case undefined: case 'unknown': case '': return '모름';
    default: return result;
  }
}

export function placeWord(via: string | undefined): string {
  return ({ app: T.hall, terminal: '터미널', auto: '자동', team: '다른 PC', phone: '폰' } as Record<string, string>)[via ?? ''] ?? '';
}

const two = (n: number) => String(n).padStart(2, '0');

// One recent entry: the time, the result, the session, the tool and key, and where it was
// decided with how long the agent waited.
export function recentParts(e: JournalEntry): { time: string; result: string; name: string; what: string; where: string } {
  const d = new Date(e.ts);
  const where = placeWord(e.via) + (e.waitMs ? ` · ${ledgerDuration(e.waitMs)}` : '');
  return {
    time: `${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`,
    result: resultWord(e.result),
    name: e.name,
    what: [e.tool, e.key].filter(Boolean).join(' '),
    where,
  };
}

export function tiles(s: LedgerStats): [string, string][] {
  return [
    [String(s.decisions), '결정'],
    [String(s.allowed + s.always), `${T.approve}(${T.always} ${s.always})`],
    [String(s.denied), T.deny],
    [`${s.inApp}/${s.inTerminal}`, `${T.hall}/터미널`],
    [ledgerDuration(s.waitTotalMs), '에이전트를 기다리게 한 시간'],
    [ledgerDuration(s.waitMedianMs), '한 번에 기다린 시간(중간값)'],
    [String(s.turns), '끝낸 턴'],
  ];
}
