import { folderName } from '../ui/helpers';
import type {
  Adventurer, BoardResult, BranchRow, ChangesResult, CiSummary, DiffHunk, DiffLine, GraphNode, GraphResult,
  PullRequest, Span, TimelineEvent, TimelineLane, TimelineResult, TimelineSummary,
} from './types';

// Sample project views of the demo: changes, timeline, repository board and conversation graph.

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const WEB = '/home/me/work/tollvane-web';
const API = '/home/me/work/api-server';

type Row = [DiffLine['k'], string];

function hunk(header: string, oldStart: number, newStart: number, rows: Row[]): DiffHunk {
  let o = oldStart;
  let n = newStart;
  const lines = rows.map(([k, text]): DiffLine => ({
    k, text, old: k === '+' ? null : o++, new: k === '-' ? null : n++,
  }));
  return { header, lines };
}

export function sampleChanges(now: number): ChangesResult {
  const order = hunk('@@ -8,7 +8,11 @@ import type { Adventurer }', 8, 8, [
    [' ', 'export function order(list: Adventurer[]): Adventurer[] {'],
    ['-', '  return [...list].sort(byName);'],
    ['+', '  return [...list].sort((a, b) => waitOf(b) - waitOf(a) || byName(a, b));'],
    ['+', '}'],
    ['+', ''],
    ['+', 'function waitOf(s: Adventurer): number {'],
    ['+', '  return s.pending.length > 0 ? Date.now() - s.pending[0].since : 0;'],
    [' ', '}'],
  ]);
  const test = hunk('@@ -0,0 +1,4 @@', 1, 1, [
    ['+', "import { order } from './order';"],
    ['+', "it('puts the longest wait first', () => {"],
    ['+', '  expect(order(sample).map((s) => s.id)).toEqual([\'b\', \'a\']);'],
    ['+', '});'],
  ]);
  const notes = hunk('@@ -0,0 +1,2 @@', 1, 1, [['+', '# 메모'], ['+', '정렬 규칙을 바꿨어요.']]);
  return {
    git: {
      root: WEB, branch: 'fix/roster-order', added: 10, removed: 1, truncated: false,
      files: [
        { path: 'src/roster/order.ts', status: 'M', added: 5, removed: 1, binary: false, truncated: false, hunks: [order] },
        { path: 'src/roster/order.test.ts', status: 'A', added: 4, removed: 0, binary: false, truncated: false, hunks: [test] },
        { path: 'docs/notes.md', status: '?', added: 2, removed: 0, binary: false, truncated: false, hunks: [notes] },
        { path: 'assets/icon.png', status: 'M', added: 0, removed: 0, binary: true, truncated: false, hunks: [] },
      ],
    },
    gitError: null,
    turns: [
      {
        prompt: '목록이 대기 시간 순으로 정렬되게 고쳐 줘', ts: now - 12 * MIN,
        edits: [
          { tool: 'Edit', file: `${WEB}/src/roster/order.ts`, old: '  return [...list].sort(byName);', new: '  return [...list].sort((a, b) => waitOf(b) - waitOf(a) || byName(a, b));', failed: false },
          { tool: 'Write', file: `${WEB}/src/roster/order.test.ts`, old: '', new: "import { order } from './order';\nit('puts the longest wait first', () => {});", failed: false },
        ],
      },
      {
        prompt: '메모도 남겨 줘', ts: now - 6 * MIN,
        edits: [{ tool: 'Edit', file: `${WEB}/docs/notes.md`, old: '# 메모', new: '# 메모\n정렬 규칙을 바꿨어요.', failed: true }],
      },
    ],
    turnsError: null,
  };
}

function periodOf(range: string, shift: number, now: number): [number, number] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const day = midnight.getTime();
  if (range === 'today') return [day - shift * DAY, day - shift * DAY + DAY];
  if (range === 'yesterday') return [day - (shift + 1) * DAY, day - shift * DAY];
  const length = (range === 'quarter' ? 90 : range === 'month' ? 30 : 7) * DAY;
  const to = now - shift * length;
  return [to - length, to];
}

interface LaneSource {
  id: string;
  kind: 'session' | 'git';
  cwd: string;
  title: string;
  branch: string;
  account: string;
  live: boolean;
}

function laneSources(sessions: Adventurer[]): LaneSource[] {
  const live = sessions.filter((s) => s.cwd !== '').map((s): LaneSource => ({
    id: s.id, kind: 'session', cwd: s.cwd, title: s.goals[0]?.text ?? '', branch: '', account: s.account, live: true,
  }));
  return [
    ...live,
    { id: 'past-3', kind: 'session', cwd: '/home/me/docs', title: '설치 안내 고치기', branch: 'main', account: '기본', live: false },
    { id: `git:${WEB}`, kind: 'git', cwd: WEB, title: '', branch: 'fix/roster-order', account: '', live: false },
  ];
}

// Work and wait spans spread over the part of the period that has passed.
function laneSpans(index: number, from: number, end: number): { spans: Span[]; waits: Span[] } {
  const length = Math.max(1, end - from);
  const at = (f: number) => from + Math.round(length * f);
  const spans: Span[] = [];
  const waits: Span[] = [];
  for (let j = 0; j < 3; j++) {
    const start = 0.1 + ((index * 0.07 + j * 0.28) % 0.8);
    spans.push([at(start), at(start + 0.08)]);
    waits.push([at(start + 0.08), at(start + 0.095)]);
  }
  return { spans, waits };
}

function laneEvents(src: LaneSource, spans: Span[], waits: Span[]): TimelineEvent[] {
  const ev = (ts: number, k: TimelineEvent['k'], text: string, sub = '', note = ''): TimelineEvent => ({ ts, lane: src.id, k, text, sub, note });
  if (src.kind === 'git') return spans.map(([, e], j) => ev(e, 'commit', `정렬 규칙 ${j + 1}단계`, `a1b2c3${j}`, src.branch));
  return [
    ...spans.map(([s]) => ev(s, 'prompt', src.title || `${folderName(src.cwd)} 에서 일 시키기`)),
    ...waits.map(([s, e], j) => ev(e, 'decision', j === 1 ? 'rm -rf build' : 'npm test', j === 1 ? 'deny' : 'allow', `Bash|${e - s}`)),
    ev(spans[1][1], 'question', '어떤 방식으로 배포할까요?'),
    ev(spans[1][1] + 30_000, 'answer', '스테이징 먼저'),
    ev(spans[2][1], 'error', 'API Error: 529 overloaded_error'),
  ];
}

function summaryOf(lanes: TimelineLane[], events: TimelineEvent[]): TimelineSummary {
  const total = (list: Span[]) => list.reduce((n, [s, e]) => n + (e - s), 0);
  const count = (k: TimelineEvent['k']) => events.filter((e) => e.k === k).length;
  const sessionLanes = lanes.filter((l) => l.kind === 'session');
  const byFolder = new Map<string, number>();
  for (const l of sessionLanes) byFolder.set(l.folder, (byFolder.get(l.folder) ?? 0) + total(l.spans));
  const decisions = events.filter((e) => e.k === 'decision');
  return {
    activeMs: sessionLanes.reduce((n, l) => n + total(l.spans), 0), waitMs: sessionLanes.reduce((n, l) => n + total(l.waits), 0),
    prompts: count('prompt'), decisions: decisions.length, allowed: decisions.filter((e) => e.sub === 'allow').length,
    denied: decisions.filter((e) => e.sub === 'deny').length, questions: count('question'), commits: count('commit'),
    errors: count('error'), sessions: sessionLanes.length, byFolder: [...byFolder].sort((a, b) => b[1] - a[1]),
  };
}

// The timeline of the asked period, one lane per sample session plus a past session and a
// repository.
export function sampleTimeline(range: string, shift: number, sessions: Adventurer[], now: number): TimelineResult {
  const [from, to] = periodOf(range, shift, now);
  const end = Math.min(to, now);
  const lanes: TimelineLane[] = [];
  const events: TimelineEvent[] = [];
  laneSources(sessions).forEach((src, i) => {
    const { spans, waits } = laneSpans(i, from, end);
    lanes.push({
      ...src, folder: folderName(src.cwd), first: spans[0][0], last: spans[spans.length - 1][1], spans,
      waits: src.kind === 'git' ? [] : waits, live: src.live && shift === 0,
    });
    events.push(...laneEvents(src, spans, waits));
  });
  events.sort((a, b) => b.ts - a.ts);
  return { from, to, lanes, events, more: false, files: 42, scanMs: 184, gitError: null, summary: summaryOf(lanes, events) };
}

function ci(state: CiSummary['state'], failed: string[] = [], total = 4): CiSummary {
  return { state, failed, total, url: state === 'fail' ? 'https://github.com/me/actions/runs/123' : null };
}

function branch(name: string, lastTs: number, subject: string, more: Partial<BranchRow>): BranchRow {
  return {
    name, worktree: null, isDefault: false, dirty: null, ahead: 0, behind: 0, unpushed: 0, upstream: `origin/${name}`,
    gone: false, lastTs, subject, pr: null, ci: null, ...more,
  };
}

function pr(repo: string, number: number, title: string, branchName: string, updated: number, more: Partial<PullRequest>): PullRequest {
  return {
    number, updated, title, state: 'OPEN', draft: false, url: `https://github.com/me/${repo}/pull/${number}`,
    branch: branchName, author: 'me', merged: null, review: 'REVIEW_REQUIRED', ci: ci('pass'), ...more,
  };
}

function inRepo(cwd: string, root: string): boolean {
  return cwd === root || cwd.startsWith(root + '/');
}

// The board of one of two sample repositories (the first when none is asked for).
export function sampleBoard(root: string | null, sessions: Adventurer[], now: number): BoardResult {
  const repos = [WEB, API].map((r) => ({
    root: r, name: folderName(r), live: sessions.filter((s) => inRepo(s.cwd, r)).length, recent: 3, last: now - 20_000,
  }));
  const chosen = repos.find((r) => r.root === root) ?? repos[0];
  const name = chosen.name;
  const failing = ci('fail', ['build', 'e2e (chromium)', 'lint'], 6);
  return {
    repos,
    board: {
      root: chosen.root, name, defaultBranch: 'main', github: `me/${name}`, githubUrl: `https://github.com/me/${name}`, ghNote: null,
      branches: [
        branch('fix/roster-order', now - 20 * MIN, '목록을 대기 시간 순으로', { dirty: 3, ahead: 2, unpushed: 2, pr: 42, ci: ci('pass') }),
        branch('feat/hall-scene', now - 3 * HOUR, '홀 장면 그리기', { ahead: 5, behind: 1, pr: 43, ci: failing, worktree: `${chosen.root}-hall` }),
        branch('ci/lint-rules', now - 6 * HOUR, '린트 규칙 늘리기', { ahead: 1, unpushed: null, ci: ci('fail', ['lint'], 1) }),
        branch('main', now - DAY, '0.2.7', { isDefault: true, worktree: chosen.root, dirty: 0, ahead: null, behind: null, ci: ci('pass') }),
        branch('old/experiment', now - 40 * DAY, '실험', { upstream: null, gone: true, unpushed: null, ahead: 9, behind: 30 }),
      ],
      prs: [
        pr(name, 43, '홀 장면 그리기', 'feat/hall-scene', now - 2 * HOUR, { ci: failing, review: 'CHANGES_REQUESTED' }),
        pr(name, 42, '목록을 대기 시간 순으로', 'fix/roster-order', now - 15 * MIN, { review: 'APPROVED' }),
        pr(name, 44, '테마 고르기 창', 'feat/theme-chooser', now - 5 * HOUR, { draft: true, ci: ci('pending') }),
        pr(name, 40, '포스터 키보드', 'feat/poster-keys', now - 2 * DAY, { state: 'MERGED', merged: now - 2 * DAY, review: 'APPROVED' }),
        pr(name, 37, '설치 안내', 'docs/install', now - 8 * DAY, { state: 'MERGED', merged: now - 8 * DAY }),
        pr(name, 39, '옛 정렬 방식', 'old/experiment', now - 10 * DAY, { state: 'CLOSED' }),
      ],
      fetched: now,
    },
    error: null,
    sessions: sessions.filter((s) => inRepo(s.cwd, chosen.root)).map((s) => ({
      id: s.id, branch: 'fix/roster-order', live: true, title: s.goals[0]?.text ?? '', last: s.updated,
    })),
  };
}

function node(row: number, kind: string, text: string, ts: number, turn: number, parent: number | null, more: Partial<GraphNode> = {}): GraphNode {
  return { row, rail: 0, kind, tool: null, cat: '', text, ts, ok: null, result: null, turn, parent, forkFrom: null, ...more };
}

function tool(row: number, name: string, cat: string, text: string, ts: number, turn: number, parent: number, ok: boolean | null, result: string | null, rail = 0): GraphNode {
  return node(row, 'tool', text, ts, turn, parent, { tool: name, cat, ok, result, rail });
}

// A conversation with a run of tool calls, a failure, a rewind that forks a second rail, a
// compaction and an API error.
export function sampleGraph(now: number): GraphResult {
  const t = (minutesAgo: number) => now - minutesAgo * MIN;
  const nodes: GraphNode[] = [
    node(0, 'prompt', '목록이 대기 시간 순으로 정렬되게 고쳐 줘', t(30), 1, null),
    node(1, 'text', '정렬 함수부터 볼게요.', t(29), 1, 0),
    tool(2, 'Read', 'read', 'src/roster/order.ts', t(29), 1, 1, true, 'export function order…'),
    tool(3, 'Grep', 'read', 'byName', t(28), 1, 2, true, '3 matches'),
    tool(4, 'Glob', 'read', 'src/**/*.test.ts', t(28), 1, 3, true, '12 files'),
    tool(5, 'Read', 'read', 'src/roster/order.test.ts', t(27), 1, 4, true, "it('sorts'…"),
    tool(6, 'Bash', 'run', 'npm test', t(26), 1, 5, false, 'FAIL order.test.ts — expected waiting first'),
    node(7, 'text', '시험이 실패해서 고칠게요.', t(25), 1, 6),
    tool(8, 'Edit', 'edit', 'src/roster/order.ts', t(24), 1, 7, true, '수정됨'),
    node(9, 'prompt', '이름 순은 그대로 두고 대기만 위로', t(20), 2, 8),
    node(10, 'error', 'API Error: 529 overloaded_error', t(19), 2, 9),
    node(11, 'prompt', '다시: 대기 시간 순, 같으면 이름 순', t(15), 3, 8, { rail: 1, forkFrom: 8 }),
    tool(12, 'Edit', 'edit', 'src/roster/order.ts', t(14), 3, 11, null, null, 1),
    node(13, 'compact', '대화 압축(앞부분을 요약해 이어 감)', t(12), 3, 12, { rail: 1 }),
    tool(14, 'mcp__github__create_issue', 'mcp', '정렬 규칙 정리', t(11), 3, 13, true, 'issue #51', 1),
    node(15, 'text', '정렬을 고쳤어요. 대기 시간이 긴 세션이 맨 위로 와요.', t(10), 3, 14, { rail: 1 }),
  ];
  return {
    nodes, rails: 2, forks: 1, truncated: false, size: 48_213,
    turns: [
      { row: 0, ts: t(30), end: t(24), text: nodes[0].text, tools: { read: 4, run: 1, edit: 1 }, errors: 1 },
      { row: 9, ts: t(20), end: t(19), text: nodes[9].text, tools: {}, errors: 1 },
      { row: 11, ts: t(15), end: t(10), text: nodes[11].text, tools: { edit: 1, mcp: 1 }, errors: 0 },
    ],
  };
}
