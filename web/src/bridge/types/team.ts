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

export interface StaminaSnap {
  fiveHour: number | null;
  sevenDay: number | null;
}

// This PC's decision on a request of the PC `to`.
export interface RemoteDecision {
  to: string;
  rid: string;
  d: 'allow' | 'deny';
  at: number;
}

export interface RemoteAck {
  to: string;
  rid: string;
  ok: boolean;
  err?: string;
  at: number;
}

export interface RemoteWatch {
  to: string;
  session: string;
}

// Empty when the member's entry could not be opened or read.
export type Trust = 'ok' | 'unsigned' | 'forged' | 'changed' | 'stale' | '';

// One PC of the team; the snapshot fields are absent until a snapshot was read, and the
// snapshot's lists are absent when empty. The snapshot's own `member` comes first in the
// JSON text; the entry's id written after it is the one a parser keeps.
export interface MemberView {
  member: string;
  me: boolean;
  online: boolean;
  unreadable: boolean;
  v?: number;
  name?: string;
  machine?: string;
  at?: number;
  todayKrw?: number;
  monthKrw?: number;
  stamina?: Record<string, StaminaSnap>;
  sessions?: SessionSnap[];
  approvers?: string[];
  asks?: RemoteAsk[];
  decisions?: RemoteDecision[];
  talkers?: string[];
  acks?: RemoteAck[];
  watch?: RemoteWatch[];
  pk?: string;
  sig?: string;
  trust: Trust;
  canApprove: boolean;
  canTalk: boolean;
}

// A room entry left unread for its size; `member` is empty when no member id was seen.
export interface SkippedEntry {
  member: string;
  bytes: number;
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
  skipped?: SkippedEntry[];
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
