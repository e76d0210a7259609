// Records the native side sends to the page (camelCase JSON keys).

export type Status = 'entering' | 'idle' | 'questing' | 'awaiting' | 'returned' | 'injured' | 'leaving';
export type Decision = 'allow' | 'always' | 'deny';

export interface DetailItem {
  label: string;
  text: string;
  code: boolean;
}

export interface PendingAsk {
  reqId: number;
  tool: string;
  summary: string;
  since: number;
  alwaysLabel: string | null;
  risks: string[];
  priorAllows: number;
  priorDenies: number;
  suggestAlways: boolean;
  detail: DetailItem[];
}

export interface QuestionOption {
  label: string;
  description?: string;
}

export interface QuestionItem {
  question: string;
  header: string;
  options: QuestionOption[];
  multi: boolean;
}

export interface QuestionCard {
  text: string;
  options: string[];
  reqId: number | null;
  items: QuestionItem[];
  since: number;
}

export interface Companion {
  id: string;
  kind: string;
  tool: string;
  done: boolean;
  since: number;
}

export interface Goal {
  id: string;
  text: string;
  status: 'completed' | 'in_progress' | 'pending';
}

export interface Adventurer {
  id: string;
  agent: string;
  account: string;
  machine: string;
  name: string;
  cwd: string;
  status: Status;
  tool: string | null;
  note: string;
  updated: number;
  pending: PendingAsk[];
  terminalWait: boolean;
  terminalWhy: string;
  costKrw: number;
  contextPct: number | null;
  model: string | null;
  memMb: number;
  companions: Companion[];
  entry: string;
  hostId: string;
  canType: boolean;
  question: QuestionCard | null;
  term: number | null;
  chat: number | null;
  goals: Goal[];
  unseen: boolean;
}

export interface StateSnapshot {
  adventurers: Adventurer[];
}

export interface Prefs {
  mini: boolean;
  alwaysOnTop: boolean;
  notify: boolean;
  notifyDone: boolean;
  waitSecs: number;
  budgetKrw: number;
  posterAuto: boolean;
  themeId: string;
  themeChosen: boolean;
  sleepIdleMin: number;
  guideSeen: boolean;
  quietUntil: number;
  quietHours?: number[];
  uiScale?: number;
  motion?: 'auto' | 'full' | 'calm';
  look?: 'game' | 'soft';
}

export interface HookAccount {
  label: string;
  display: string;
  dir: string;
  auto: boolean;
  installed: boolean;
  used: boolean;
  current: boolean;
  statusline: string;
}

export interface HookStatus {
  installed: boolean;
  settingsPath: string;
  backupPath: string | null;
  port: number;
  error: string | null;
  statusline: 'none' | 'ours' | 'foreign';
  accounts: HookAccount[];
}

export interface CliStatus {
  claude: string | null;
  codex: string | null;
  home: string | null;
  claudeLogin: boolean | null;
  codexLogin: boolean | null;
}

export interface RecentSession {
  agent: string;
  id: string;
  cwd: string;
  folder: string;
  title: string;
  account: string;
  first: number;
  last: number;
  prompts: number;
  live: boolean;
}

export interface QuitCheck {
  open: number;
  busy: number;
  waits: number;
}

export interface ServerNews {
  ok: boolean;
  error?: unknown;
  moved?: unknown;
}

// One chat window of the application.
export interface ChatInfo {
  id: number;
  agent: string;
  sid: string;
  cwd: string;
  account: string;
  pid: number | null;
  started: number;
  exited: number | null;
  busy: boolean;
  queued: number;
  activity: string | null;
  error: string | null;
  lastEvent: number;
  forkedFrom: string | null;
}

export type ChatEntry = ChatInfo;

// An image handed to chatSend: its content, or a file on this PC.
export type ImageIn = { data: string; mediaType: string } | { path: string };

export interface Msg {
  role: string;
  kind: string;
  text: string;
  tool: string | null;
  ts: number;
  error: boolean;
}

export interface TranscriptPage {
  messages: Msg[];
  truncated: boolean;
  size: number;
  unchanged: boolean;
}

export type TermKind = 'claude' | 'codex' | 'shell' | 'login-claude' | 'login-codex' | 'install-claude' | 'install-codex';

// One in-app terminal; `exited` is the time it ended, null while it runs.
export interface TermInfo {
  id: number;
  kind: string;
  title: string;
  cwd: string;
  pid: number | null;
  started: number;
  exited: number | null;
  code: number | null;
  sid: string | null;
  slept: boolean;
  lastOutput: number;
  lastInput: number;
}

export interface CodexStatus {
  found: boolean;
  installed: boolean;
  current: boolean;
  trustRecorded: boolean;
  trusted: number;
  total: number;
  hooksPath: string;
  error: string | null;
}

export interface CostSummary {
  todayUsd: number;
  monthUsd: number;
  todayKrw: number;
  monthKrw: number;
  rate: number;
  rateDate: string;
  rateSource: string;
  byModel: { model: string; usd: number; krw: number }[];
  unknownModels: string[];
  scannedFiles: number;
  scanning: boolean;
  weekKrw: number;
  lastWeekKrw: number;
  byProject: { name: string; krw: number }[];
  byAccount: { name: string; krw: number }[];
  budgetKrw: number;
  budgetPct: number;
}

export interface LimitWindow {
  usedPct: number;
  resetsAt: number;
}

export interface RateLimits {
  fiveHour: LimitWindow | null;
  sevenDay: LimitWindow | null;
  spendPct: number | null;
  spendUsedUsd: number | null;
  spendLimitUsd: number | null;
  updated: number;
}

// Account label → that account's limits.
export type LimitsMap = Record<string, RateLimits>;

// One decision-journal line; the last five keys only on decision entries.
export interface JournalEntry {
  ts: number;
  sid: string;
  name: string;
  cwd: string;
  kind: 'decision' | 'turn';
  tool?: string;
  key?: string;
  result?: string;
  via?: string;
  waitMs?: number;
}

export interface LedgerStats {
  since: number;
  decisions: number;
  allowed: number;
  always: number;
  denied: number;
  inApp: number;
  inTerminal: number;
  unknown: number;
  waitTotalMs: number;
  waitMedianMs: number;
  waitMaxMs: number;
  turns: number;
  recent: JournalEntry[];
}

export interface UpdateStatus {
  current: string;
  available: string | null;
  notes: string | null;
  ready: boolean;
  checking: boolean;
  error: string | null;
  managed: boolean;
  auto: boolean;
  checked: number;
}

// A theme offered by the market; passed on as the server sends it.
export interface MarketTheme {
  id: string;
  name: string;
  description: string;
  author: string;
  downloads: number;
  preview: {
    palette: { parch: string; wood: string; seal: string; gold: string; bg: string };
    terms: { approve: string; deny: string };
  };
}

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

export interface ChangesResult {
  git: GitChanges | null;
  gitError: string | null;
  turns: { prompt: string; ts: number; edits: TurnEdit[] }[];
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
  sub: string;
  note: string;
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

export interface BoardResult {
  repos: { root: string; name: string; live: number; recent: number; last: number }[];
  board: BoardSnapshot | null;
  error: string | null;
  sessions: { id: string; branch: string; live: boolean; title: string; last: number }[];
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

export interface DiaryDay {
  date: string;
  workMs: number;
  prompts: number;
  questions: number;
  errors: number;
  decisions: number;
  allowed: number;
  denied: number;
  commits: number;
  sessions: number;
  folders: [string, number][];
  titles: string[];
  first: number;
  last: number;
  xp: number;
}

export interface DiaryTotals {
  workMs: number;
  prompts: number;
  decisions: number;
  commits: number;
  questions: number;
  folders: number;
  maxDayMs: number;
  maxDayPrompts: number;
}

export interface DiarySummary {
  days: DiaryDay[];
  xp: number;
  level: number;
  levelFrom: number;
  levelTo: number;
  streak: number;
  bestStreak: number;
  todayActive: boolean;
  activeDays: number;
  totals: DiaryTotals;
  since: string;
}

export interface AgentDef {
  scope: string;
  root: string;
  path: string;
  name: string;
  description: string;
  tools: string;
  model: string;
  color: string;
  body: string;
}

export interface McpEntry {
  scope: string;
  root: string;
  name: string;
  kind: string;
  command: string;
  args: string[];
  env: [string, string][];
  url: string;
  headers: [string, string][];
  oauth: boolean;
}

export interface SkillEntry {
  scope: string;
  root: string;
  name: string;
  description: string;
  dir: string;
}

export interface Workshop {
  userDir: string;
  projects: string[];
  agents: AgentDef[];
  mcp: McpEntry[];
  skills: SkillEntry[];
  cli: boolean;
}

export type SessionSnapStatus = 'entering' | 'idle' | 'questing' | 'awaiting' | 'returned' | 'injured';

// One session of another PC, named by its 8-digit key.
export interface SessionSnap {
  key: string;
  agent: string;
  account: string;
  label: string;
  status: SessionSnapStatus;
  tool: string | null;
  waiting: number;
  question: boolean;
  costKrw: number;
  contextPct: number | null;
  model: string | null;
  companions: number;
  talk: boolean;
}

export interface RemoteAsk {
  rid: string;
  session: string;
  tool: string;
  summary: string;
  risks: string[];
  since: number;
  key?: string;
}

export type Trust = 'ok' | 'unsigned' | 'forged' | 'changed' | 'stale';

// One PC of the team; the snapshot fields are absent until a snapshot was read.
export interface MemberView {
  member: string;
  me: boolean;
  online: boolean;
  unreadable: boolean;
  name?: string;
  machine?: string;
  at?: number;
  todayKrw?: number;
  monthKrw?: number;
  stamina?: Record<string, { fiveHour: number | null; sevenDay: number | null }>;
  sessions?: SessionSnap[];
  asks?: RemoteAsk[];
  pk?: string;
  trust: Trust;
  canApprove: boolean;
  canTalk: boolean;
}

export interface TeamState {
  enabled: boolean;
  relay: string;
  code: string;
  displayName: string;
  shareFolders: boolean;
  members: MemberView[];
  lastOk: number;
  error: string | null;
  myPk: string;
  approvers: string[];
  talkers: string[];
}

export interface SentState {
  rid: string;
  state: 'sending' | 'ok' | 'err';
  err: string | null;
}

export interface TeamFeed {
  msgs: Msg[];
  status: string;
  tool: string | null;
  at: number;
  sent: SentState[];
}

export type PhonePush = 'away' | 'always' | 'off';

export interface PhoneStatus {
  paired: boolean;
  approve: boolean;
  push: PhonePush;
  phones: { name: string; seen: number; push: boolean }[];
  subs: number;
  error: string | null;
}

export interface PhonePairing {
  link: string;
  qr: string;
}

export interface WelcomeBack {
  mins: number;
  text: string;
}
