// The sessions of the state snapshot and the past conversations.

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
