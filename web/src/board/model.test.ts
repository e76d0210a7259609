import { describe, expect, it } from 'vitest';
import type { Adventurer, BoardResult, BranchRow, CiSummary, PullRequest } from '../bridge/types';
import {
  branchFixText, ciBadge, columns, distanceText, fixCandidates, news, newsWord, prFixText, refusalText, relTime,
  restSummary, unpushedText,
} from './model';

const NOW = 1_800_000_000_000;
const DAY = 86_400_000;

const ci = (state: CiSummary['state'], failed: string[] = [], total = failed.length || 1): CiSummary =>
  ({ state, failed, total, url: null });
const pr = (number: number, branch: string, more: Partial<PullRequest> = {}): PullRequest => ({
  number, updated: NOW - number, title: `pr ${number}`, state: 'OPEN', draft: false, url: 'https://x', branch,
  author: 'kim', merged: null, review: '', ci: ci('none', [], 0), ...more,
});
const br = (name: string, more: Partial<BranchRow> = {}): BranchRow => ({
  name, worktree: null, isDefault: false, dirty: null, ahead: 0, behind: 0, unpushed: 0, upstream: 'origin/' + name,
  gone: false, lastTs: NOW, subject: '', pr: null, ci: null, ...more,
});
const session = (id: string, more: Partial<Adventurer> = {}): Adventurer => ({
  id, agent: 'claude', account: '', machine: '', name: `[${id}]`, cwd: '/r', status: 'questing', tool: null, note: '',
  updated: NOW, pending: [], terminalWait: false, terminalWhy: '', costKrw: 0, contextPct: null, model: null, memMb: 0,
  companions: [], entry: 'cli', hostId: '', canType: false, question: null, term: null, chat: 1, goals: [], unseen: false,
  ...more,
} as Adventurer);
const result = (prs: PullRequest[], branches: BranchRow[], sessions: BoardResult['sessions'] = []): BoardResult => ({
  repos: [{ root: '/r', name: 'r', live: 1, recent: 1, last: NOW }],
  board: { root: '/r', name: 'r', defaultBranch: 'main', github: 'o/r', githubUrl: null, ghNote: null, branches, prs, fetched: NOW },
  error: null, sessions,
});

describe('board columns', () => {
  it('shows a failing branch with an open pull request once, as the pull request', () => {
    const r = result(
      [pr(1, 'a', { ci: ci('fail', ['build']) }), pr(2, 'b', { ci: ci('pass') }), pr(3, 'c', { state: 'MERGED', merged: NOW - DAY })],
      [br('a', { ci: ci('fail', ['build']) }), br('d', { ci: ci('fail', ['lint']) }), br('c', { ci: ci('fail') })]);
    const c = columns(r, [], NOW);
    expect(c.fail.map((x) => ('number' in x ? `#${x.number}` : x.name))).toEqual(['#1', 'd', 'c']);
    expect(c.review.map((p) => p.number)).toEqual([2]);
    expect(c.merged.map((p) => p.number)).toEqual([3]);
  });

  it('keeps a merge 8 days old out of the merged column but in the news', () => {
    const old = pr(5, 'x', { state: 'MERGED', merged: NOW - 8 * DAY, updated: NOW - 8 * DAY });
    expect(columns(result([old], []), [], NOW).merged).toEqual([]);
    expect(news([old]).map(newsWord)).toEqual(['머지됨']);
  });

  it('sorts live sessions by what they do; the rest are summed up', () => {
    const refs = ['w', 'q', 'i1', 'i2', 'i3', 'i4', 'i5', 'gone'].map((id) => ({ id, branch: 'a', live: id !== 'gone', title: '', last: NOW }));
    const live = [
      session('w'), session('q', { question: { text: '?', options: [], reqId: 3, items: [], since: NOW } }),
      ...['i1', 'i2', 'i3', 'i4', 'i5'].map((id) => session(id, { status: 'idle' as Adventurer['status'] })), session('gone'),
    ];
    const c = columns(result([], [], refs), live, NOW);
    expect(c.work.map((x) => x.s.id)).toEqual(['w']);
    expect(c.wait.map((x) => x.s.id)).toEqual(['q']);
    expect(restSummary(c.rest)).toBe('쉬는 중 5 — [i1], [i2], [i3], [i4] 외 1');
  });
});

describe('board texts', () => {
  it('writes CI badges', () => {
    expect(ciBadge(null).text).toBe('CI —');
    expect(ciBadge(ci('none', [], 0)).text).toBe('CI —');
    expect(ciBadge(ci('pass', [], 4))).toEqual({ text: 'CI 통과', title: '검사 4개' });
    expect(ciBadge(ci('pending'))).toEqual({ text: 'CI 도는 중', title: '검사 1개' });
    expect(ciBadge(ci('fail', ['a', 'b', 'c', 'd']))).toEqual({ text: 'CI 실패 · a, b 외 2', title: '실패한 검사: a, b, c, d' });
  });

  it('writes the fix requests with the failed checks or CI', () => {
    expect(prFixText(pr(7, 'feat/x', { ci: ci('fail', ['build', 'lint']) }))).toBe(
      'PR #7(feat/x)의 CI 가 실패했어요: build, lint. `gh pr checks 7` 와 `gh run view --log-failed` 로 실패 원인을 확인하고 고쳐 주세요. 고친 뒤 같은 브랜치에 커밋·푸시해 주세요.');
    expect(branchFixText(br('dev', { ci: ci('fail', [], 1) }))).toBe(
      'dev 브랜치의 CI 가 실패했어요: CI. `gh run list --branch dev` 와 `gh run view --log-failed` 로 실패 원인을 확인하고 고쳐 주세요.');
  });

  it('fills the branch table cells', () => {
    const cases: [Partial<BranchRow>, string, string][] = [
      [{ isDefault: true, ahead: null, behind: null }, '—', '0'],
      [{ ahead: 3, behind: 0 }, '+3', '0'],
      [{ ahead: 1, behind: 4, unpushed: null }, '+1 −4', '?'],
      [{ ahead: null, upstream: null, unpushed: null }, '?', '—'],
    ];
    for (const [more, distance, unpushed] of cases) {
      expect([distanceText(br('b', more)), unpushedText(br('b', more))]).toEqual([distance, unpushed]);
    }
  });

  it('names pull-request news by priority', () => {
    expect([
      pr(1, 'a', { state: 'CLOSED', ci: ci('fail') }), pr(2, 'a', { ci: ci('fail'), review: 'APPROVED' }),
      pr(3, 'a', { review: 'CHANGES_REQUESTED', draft: true }), pr(4, 'a', { review: 'APPROVED', draft: true }),
      pr(5, 'a', { draft: true }), pr(6, 'a'),
    ].map(newsWord)).toEqual(['닫힘', 'CI 실패', '고쳐 달래요', '승인됨', '초안', '열림']);
  });

  it('writes relative times', () => {
    expect([59_999, 60_000, 3_599_999, 3_600_000, DAY - 1, DAY].map((ago) => relTime(NOW - ago, NOW)))
      .toEqual(['방금', '1분 전', '59분 전', '1시간 전', '23시간 전', '1일 전']);
  });
});

describe('fix candidates', () => {
  it('prefers reachable sessions on the failing branch and refuses waiting ones', () => {
    const refs = [
      { id: 's1', branch: 'other', live: true, title: '', last: NOW },
      { id: 's2', branch: 'feat', live: true, title: '', last: NOW },
      { id: 's3', branch: 'feat', live: true, title: '', last: NOW },
    ];
    const live = [session('s1'), session('s2', { chat: null, term: null, canType: false }), session('s3', { pending: [{ reqId: 1 } as Adventurer['pending'][number]] })];
    const r = result([], [], refs);
    expect(fixCandidates(r, live, 'feat').map((c) => c.s.id)).toEqual(['s3']);
    expect(fixCandidates(r, live, 'nobody').map((c) => c.s.id)).toEqual(['s1', 's3']);
    expect(refusalText(live[2])).toMatch(/^'s3' 세션이 지금 .+·질문을 기다려요 — 먼저 답한 뒤 보내 주세요$/);
    expect(refusalText(live[0])).toBeNull();
    expect(fixCandidates(result([], [], []), live, 'feat')).toEqual([]);
  });
});
