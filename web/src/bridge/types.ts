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
  term: string | null;
  chat: string | null;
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
  backupPath: string;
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

export interface ChatEntry {
  id: string;
  sessionId: string;
  cwd: string;
  busy: boolean;
  activity: string;
  exited: boolean;
  forkedFrom?: string | null;
}
