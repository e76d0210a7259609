// Chat windows, transcripts and in-app terminals.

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
