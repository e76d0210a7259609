// Team mode and the paired phone.

import type { Msg } from './chat';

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

export interface PhoneEntry {
  name: string;
  seen: number;
  push: boolean;
}

export interface PhoneStatus {
  paired: boolean;
  approve: boolean;
  push: PhonePush;
  phones: PhoneEntry[];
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
