import type { Adventurer } from '../bridge/types';

const RANK: Record<string, number> = { awaiting: 0, injured: 1, questing: 3, entering: 4, idle: 5, leaving: 6 };

export function statusRank(s: Adventurer): number {
  if (s.status === 'returned') return s.unseen ? 2 : 5;
  return RANK[s.status] ?? 5;
}

function tieTime(s: Adventurer): number {
  return s.pending.length ? s.pending[0].since : s.updated;
}

// What needs the user first; ties by the first request's arrival, else the last update, oldest first.
export function sortRoster(list: Adventurer[]): Adventurer[] {
  return [...list].sort((a, b) => statusRank(a) - statusRank(b) || tieTime(a) - tieTime(b));
}

// The sorted rows with the held row (under the pointer or the focus) left at the place it was
// shown at, so that it does not move away as it is pressed; the others keep their order.
export function keepPlace<T extends { id: string }>(sorted: T[], shown: readonly string[], held: string | null): T[] {
  const at = held === null ? -1 : shown.indexOf(held);
  const row = sorted.find((s) => s.id === held);
  if (at < 0 || !row) return sorted;
  const rest = sorted.filter((s) => s !== row);
  rest.splice(Math.min(at, rest.length), 0, row);
  return rest;
}

export type Axis = 'agent' | 'account' | 'machine';
export const AXES: Axis[] = ['agent', 'account', 'machine'];

// The axes with more than one distinct value, each with its values in first-seen order.
export function filterAxes(list: Adventurer[]): Map<Axis, string[]> {
  const out = new Map<Axis, string[]>();
  for (const axis of AXES) {
    const values = [...new Set(list.map((s) => s[axis]))];
    if (values.length > 1) out.set(axis, values);
  }
  return out;
}

// A filter "axis:value" applies only while that axis still has several values.
export function applyFilter(list: Adventurer[], filter: string | null): Adventurer[] {
  if (!filter) return list;
  const at = filter.indexOf(':');
  const axis = filter.slice(0, at) as Axis;
  const value = filter.slice(at + 1);
  if (!filterAxes(list).has(axis)) return list;
  return list.filter((s) => s[axis] === value);
}

export function agentName(agent: string): string {
  return ({ claude: 'Claude', codex: 'Codex', gemini: 'Gemini' } as Record<string, string>)[agent] ?? agent;
}
