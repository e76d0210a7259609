// What the repository board shows, worked out apart from the page: columns, badges, the fix
// texts and the branch table's cells.
import type { Adventurer, BoardResult, BranchRow, CiSummary, PullRequest } from '../bridge/types';
import { T } from '../theme/theme';

export const MERGED_WINDOW_MS = 604_800_000;

export const CI_LABEL: Record<CiSummary['state'], string> = { pass: '통과', fail: '실패', pending: '도는 중', none: '없음' };
export const REVIEW_LABEL: Record<string, string> = {
  APPROVED: '승인됨', CHANGES_REQUESTED: '고쳐 달래요', REVIEW_REQUIRED: '리뷰 기다림',
};

export type BoardSessionRef = BoardResult['sessions'][number];

// A live session of the result that the live list still has, with its live record.
export interface Considered {
  ref: BoardSessionRef;
  s: Adventurer;
}

export function waits(s: Adventurer): boolean {
  return s.pending.length > 0 || !!s.question || s.terminalWait || s.status === 'awaiting';
}

export function considered(result: BoardResult, live: Adventurer[]): Considered[] {
  const byId = new Map(live.map((s) => [s.id, s]));
  const out: Considered[] = [];
  for (const ref of result.sessions) {
    const s = ref.live ? byId.get(ref.id) : undefined;
    if (s) out.push({ ref, s });
  }
  return out;
}

export function isOpen(pr: PullRequest): boolean {
  return pr.state === 'OPEN';
}

export interface Columns {
  work: Considered[];
  wait: Considered[];
  rest: Considered[];
  review: PullRequest[];
  fail: (PullRequest | BranchRow)[];
  merged: PullRequest[];
}

export function columns(result: BoardResult, live: Adventurer[], now: number): Columns {
  const c: Columns = { work: [], wait: [], rest: [], review: [], fail: [], merged: [] };
  for (const item of considered(result, live)) {
    if (waits(item.s)) c.wait.push(item);
    else if (item.s.status === 'questing' || item.s.status === 'entering') c.work.push(item);
    else c.rest.push(item);
  }
  const board = result.board;
  if (!board) return c;
  const open = board.prs.filter(isOpen);
  for (const pr of open) (pr.ci.state === 'fail' ? c.fail : c.review).push(pr);
  const openBranches = new Set(open.map((p) => p.branch));
  for (const b of board.branches) {
    if (b.ci?.state === 'fail' && !openBranches.has(b.name)) c.fail.push(b);
  }
  c.merged = board.prs.filter((p) => p.merged !== null && now - p.merged < MERGED_WINDOW_MS);
  return c;
}

export function restSummary(rest: Considered[]): string {
  if (!rest.length) return '';
  const names = rest.slice(0, 4).map((r) => r.s.name).join(', ');
  return `쉬는 중 ${rest.length} — ${names}${rest.length > 4 ? ` 외 ${rest.length - 4}` : ''}`;
}

export interface Badge {
  text: string;
  title: string;
}

export function ciBadge(ci: CiSummary | null | undefined): Badge {
  if (!ci || ci.state === 'none') return { text: 'CI —', title: ci ? `검사 ${ci.total}개` : '검사 0개' };
  let text = `CI ${CI_LABEL[ci.state]}`;
  if (ci.state === 'fail' && ci.failed.length) {
    text += ' · ' + ci.failed.slice(0, 2).join(', ') + (ci.failed.length > 2 ? ` 외 ${ci.failed.length - 2}` : '');
  }
  const title = ci.failed.length ? '실패한 검사: ' + ci.failed.join(', ') : `검사 ${ci.total}개`;
  return { text, title };
}

function checksText(ci: CiSummary | null | undefined): string {
  return ci && ci.failed.length ? ci.failed.join(', ') : 'CI';
}

export function prFixText(pr: PullRequest): string {
  return `PR #${pr.number}(${pr.branch})의 CI 가 실패했어요: ${checksText(pr.ci)}. \`gh pr checks ${pr.number}\` 와 \`gh run view --log-failed\` 로 실패 원인을 확인하고 고쳐 주세요. 고친 뒤 같은 브랜치에 커밋·푸시해 주세요.`;
}

export function branchFixText(b: BranchRow): string {
  return `${b.name} 브랜치의 CI 가 실패했어요: ${checksText(b.ci)}. \`gh run list --branch ${b.name}\` 와 \`gh run view --log-failed\` 로 실패 원인을 확인하고 고쳐 주세요.`;
}

export function reachable(s: Adventurer): boolean {
  return !!s.chat || !!s.term || s.canType;
}

// Who can be asked to fix a failure: reachable live sessions, those on the branch first.
export function fixCandidates(result: BoardResult, live: Adventurer[], branch: string): Considered[] {
  const ok = considered(result, live).filter((c) => c.s.status !== 'leaving' && reachable(c.s));
  const on = ok.filter((c) => c.ref.branch === branch);
  return (on.length ? on : ok).slice(0, 3);
}

export function bareName(name: string): string {
  return name.replace(/^\[/, '').replace(/\]$/, '');
}

export function refusalText(s: Adventurer): string | null {
  if (!waits(s)) return null;
  return `'${bareName(s.name)}' 세션이 지금 ${T.request}·질문을 기다려요 — 먼저 답한 뒤 보내 주세요`;
}

export function sentText(s: Adventurer): string {
  return `'${bareName(s.name)}' 세션에 고쳐 달라고 보냈어요`;
}

export function sessionLabel(ref: BoardSessionRef, s: Adventurer | undefined): string {
  return s?.name || ref.title || ref.id.slice(0, 8);
}

export function branchSessions(result: BoardResult, live: Adventurer[], branch: string): string {
  const byId = new Map(live.map((s) => [s.id, s]));
  const names = result.sessions.filter((r) => r.branch === branch).map((r) => sessionLabel(r, byId.get(r.id)));
  if (!names.length) return '—';
  return names.slice(0, 3).join(', ') + (names.length > 3 ? ` 외 ${names.length - 3}` : '');
}

export function distanceText(b: BranchRow): string {
  if (b.isDefault) return '—';
  if (b.ahead === null || b.behind === null) return '?';
  return `+${b.ahead}` + (b.behind > 0 ? ` −${b.behind}` : '');
}

export function unpushedText(b: BranchRow): string {
  if (b.unpushed !== null) return String(b.unpushed);
  return b.upstream ? '?' : '—';
}

export function prStateWord(state: string): string {
  return state === 'OPEN' ? '열림' : state === 'MERGED' ? '머지됨' : '닫힘';
}

export function newsWord(pr: PullRequest): string {
  if (pr.state === 'MERGED' || pr.merged !== null) return '머지됨';
  if (pr.state === 'CLOSED') return '닫힘';
  if (pr.ci.state === 'fail') return 'CI 실패';
  if (pr.review === 'CHANGES_REQUESTED') return '고쳐 달래요';
  if (pr.review === 'APPROVED') return '승인됨';
  if (pr.draft) return '초안';
  return '열림';
}

export function news(prs: PullRequest[]): PullRequest[] {
  return [...prs].sort((a, b) => b.updated - a.updated).slice(0, 8);
}

export function relTime(time: number, now: number): string {
  const s = Math.max(0, Math.floor((now - time) / 1000));
  if (s < 60) return '방금';
  if (s < 3600) return `${Math.floor(s / 60)}분 전`;
  if (s < 86400) return `${Math.floor(s / 3600)}시간 전`;
  return `${Math.floor(s / 86400)}일 전`;
}

export function repoOption(r: BoardResult['repos'][number]): string {
  return r.name + (r.live > 0 ? ` · 지금 ${r.live}` : '');
}

export function waitText(s: Adventurer): string {
  const p = s.pending[0];
  if (p) return [p.tool, p.summary].filter(Boolean).join(' · ');
  if (s.question) return '물음: ' + s.question.text;
  return '터미널에서 확인을 기다려요';
}
