// Costs, rate limits, the decision journal and the diary.

export interface ModelCost {
  model: string;
  usd: number;
  krw: number;
}

export interface NamedCost {
  name: string;
  krw: number;
}

export interface CostSummary {
  todayUsd: number;
  monthUsd: number;
  todayKrw: number;
  monthKrw: number;
  rate: number;
  rateDate: string;
  rateSource: string;
  byModel: ModelCost[];
  unknownModels: string[];
  scannedFiles: number;
  scanning: boolean;
  weekKrw: number;
  lastWeekKrw: number;
  byProject: NamedCost[];
  byAccount: NamedCost[];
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
