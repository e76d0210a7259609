// The work views: changes, timeline, board and graph.

export interface DiffLine {
  k: ' ' | '-' | '+';
  old: number | null;
  new: number | null;
  text: string;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

export interface GitFile {
  path: string;
  status: string;
  added: number;
  removed: number;
  binary: boolean;
  truncated: boolean;
  hunks: DiffHunk[];
}

export interface GitChanges {
  root: string;
  branch: string;
  files: GitFile[];
  added: number;
  removed: number;
  truncated: boolean;
}

export interface TurnEdit {
  tool: string;
  file: string;
  old: string;
  new: string;
  failed: boolean;
}

export interface ReviewTurn {
  prompt: string;
  ts: number;
  edits: TurnEdit[];
}

export interface ChangesResult {
  git: GitChanges | null;
  gitError: string | null;
  turns: ReviewTurn[];
  turnsError: string | null;
}

export type TimelineRange = 'today' | 'yesterday' | 'week' | 'month' | 'quarter';
export type Span = [number, number];

export interface TimelineLane {
  id: string;
  kind: 'session' | 'git';
  folder: string;
  title: string;
  cwd: string;
  branch: string;
  account: string;
  first: number;
  last: number;
  spans: Span[];
  waits: Span[];
  live: boolean;
}

export interface TimelineEvent {
  ts: number;
  lane: string;
  k: 'prompt' | 'decision' | 'question' | 'answer' | 'commit' | 'error' | 'stop';
  text: string;
  sub: string | null;
  note: string | null;
}

export interface TimelineSummary {
  activeMs: number;
  waitMs: number;
  prompts: number;
  decisions: number;
  allowed: number;
  denied: number;
  questions: number;
  commits: number;
  errors: number;
  sessions: number;
  byFolder: [string, number][];
}

export interface TimelineResult {
  from: number;
  to: number;
  lanes: TimelineLane[];
  events: TimelineEvent[];
  more: boolean;
  files: number;
  scanMs: number;
  gitError: string | null;
  summary: TimelineSummary;
}

export interface CiSummary {
  state: 'pass' | 'fail' | 'pending' | 'none';
  failed: string[];
  total: number;
  url: string | null;
}

export interface BranchRow {
  name: string;
  worktree: string | null;
  isDefault: boolean;
  dirty: number | null;
  ahead: number | null;
  behind: number | null;
  unpushed: number | null;
  upstream: string | null;
  gone: boolean;
  lastTs: number;
  subject: string;
  pr: number | null;
  ci: CiSummary | null;
}

export interface PullRequest {
  number: number;
  updated: number;
  title: string;
  state: string;
  draft: boolean;
  url: string;
  branch: string;
  author: string;
  merged: number | null;
  review: string;
  ci: CiSummary;
}

export interface BoardSnapshot {
  root: string;
  name: string;
  defaultBranch: string;
  github: string | null;
  githubUrl: string | null;
  ghNote: string | null;
  branches: BranchRow[];
  prs: PullRequest[];
  fetched: number;
}

export interface RepoSummary {
  root: string;
  name: string;
  live: number;
  recent: number;
  last: number;
}

export interface BoardSession {
  id: string;
  branch: string;
  live: boolean;
  title: string;
  last: number;
}

export interface BoardResult {
  repos: RepoSummary[];
  board: BoardSnapshot | null;
  error: string | null;
  sessions: BoardSession[];
}

export interface GraphNode {
  row: number;
  rail: number;
  kind: string;
  tool: string | null;
  cat: string;
  text: string;
  ts: number;
  ok: boolean | null;
  result: string | null;
  turn: number;
  parent: number | null;
  forkFrom: number | null;
}

export interface GraphTurn {
  row: number;
  ts: number;
  end: number;
  text: string;
  tools: Record<string, number>;
  errors: number;
}

export interface GraphResult {
  nodes: GraphNode[];
  rails: number;
  turns: GraphTurn[];
  forks: number;
  truncated: boolean;
  size: number;
}
