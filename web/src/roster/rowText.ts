import type { Adventurer, Goal } from '../bridge/types';
import { T } from '../theme/theme';
import { answerable, folderName, shortElapsed, statusLabel } from '../ui/helpers';
import { agentName, type Axis } from './order';

export const SILENT_MS = 7_200_000;

// What the session does, in one line.
export function doingText(s: Adventurer): string {
  const p = s.pending[0];
  if (s.status === 'awaiting') {
    if (p) return `${p.tool} · ${p.summary}`;
    // A card that can only be answered in the terminal still names the question.
    if (s.question) return `${T.question} · ${s.question.text}`;
    if (s.terminalWhy === 'question') return '터미널에서 답을 기다려요(질문·고를 것)';
    if (s.terminalWhy === 'timeout') return '이 앱의 기다리는 시간이 지나 터미널에서 기다려요';
    return '터미널에서 권한 확인을 기다려요';
  }
  if (s.status === 'questing') return s.tool ?? T.sayAccepted;
  if (s.status === 'injured') return s.note || '오류';
  return folderName(s.cwd);
}

// A session that waits for an answer to a question rather than for a permission.
export function waitsForAnswer(s: Adventurer): boolean {
  return !!s.question || s.terminalWhy === 'question';
}

export interface Chip {
  text: string;
  title: string | null;
  silent: boolean;
}

// The status chip; a working session without news for two hours is flagged instead.
export function statusChip(s: Adventurer, now: number): Chip {
  if (s.status === 'questing' && now - s.updated > SILENT_MS) {
    return { text: '소식 없음', title: `${shortElapsed(now - s.updated)}째 이 세션에서 아무 소식이 없어요 — 터미널에서 멈췄는지 확인해 보세요`, silent: true };
  }
  return { text: statusLabel(s.status), title: null, silent: false };
}

export function elapsedFrom(s: Adventurer): number {
  if (s.pending.length) return s.pending[0].since;
  if (answerable(s) && s.question!.since) return s.question!.since;
  return s.updated;
}

// Where a session comes from, naming only the axes on which the sessions differ.
export function originLine(s: Adventurer, axes: ReadonlyMap<Axis, string[]>): string | null {
  if (!axes.size) return null;
  const part = (a: Axis) => (a === 'agent' ? agentName(s.agent) : a === 'account' ? `${s.account} 계정` : s.machine);
  return [...axes.keys()].map(part).join(' · ');
}

export function statsLine(s: Adventurer): string {
  return [s.contextPct !== null ? `컨텍스트 ${Math.round(s.contextPct)}%` : '', s.model ?? '', s.memMb ? `메모리 ${s.memMb}MB` : ''].filter(Boolean).join(' · ');
}

export function goalMark(g: Goal): string {
  return g.status === 'completed' ? '✓' : g.status === 'in_progress' ? '▸' : '·';
}

export interface GoalSummary {
  count: string;
  done: number;
  total: number;
  now: string;
  tip: string;
}

export function goalSummary(goals: readonly Goal[]): GoalSummary {
  const done = goals.filter((g) => g.status === 'completed').length;
  const cur = goals.find((g) => g.status === 'in_progress') ?? goals.find((g) => g.status === 'pending');
  return {
    count: `목표 ${done}/${goals.length}`,
    done,
    total: goals.length,
    now: done === goals.length ? '다 했어요' : `▸ ${cur?.text ?? ''}`,
    tip: goals.map((g) => `${goalMark(g)} ${g.text}`).join('\n'),
  };
}

// A session that can be sent text from here.
export function takesText(s: Adventurer): boolean {
  return !!s.chat || !!s.term || s.canType;
}

// The width class of a bar, in steps of ten per cent.
export function barStep(pct: number): string {
  return `w${Math.max(0, Math.min(100, Math.round(pct / 10) * 10))}`;
}
