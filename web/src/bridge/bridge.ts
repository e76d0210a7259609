import type { CommandOp } from './commands';
import type { SubscriptionOp } from './events';
import type {
  Adventurer, ChatEntry, CliStatus, Decision, HookStatus, Prefs, QuitCheck, RecentSession,
  ServerNews, StateSnapshot,
} from './types';

/* eslint-disable @typescript-eslint/no-explicit-any */
type AnyHandler = (...args: any[]) => void;

// The operations the screens of this page call, with their result types.
export interface TypedOps {
  getState(): Promise<StateSnapshot>;
  decide(reqId: number, decision: Decision): Promise<null>;
  answerQuestion(reqId: number, answers: Record<string, string>): Promise<null>;
  retryServer(): Promise<null>;
  quitApp(): Promise<null>;
  hookStatus(): Promise<HookStatus>;
  testRequest(): Promise<string>;
  getPrefs(): Promise<Prefs>;
  setPrefs(changes: Partial<Prefs>): Promise<Prefs>;
  setQuiet(minutes: number): Promise<Prefs>;
  cliStatus(): Promise<CliStatus>;
  markSeen(sessionId: string): Promise<null>;
  focusSession(sessionId: string): Promise<string>;
  openClaude(url: string): Promise<null>;
  openFolder(path: string): Promise<null>;
  startSession(dir: string): Promise<null>;
  pickFolder(title?: string | null): Promise<string | null>;
  listThemes(): Promise<string[]>;
  recentSessions(): Promise<RecentSession[]>;
  chatOpen(cwd: string, options?: { account?: string; resume?: string; fork?: boolean; agent?: string }): Promise<ChatEntry>;
  chatSend(sessionId: string, text: string, images?: unknown[], files?: string[]): Promise<null>;
  chatInterrupt(sessionId: string): Promise<null>;
  chatClose(sessionId: string): Promise<null>;
  sessionSend(sessionId: string, text: string): Promise<null>;
  sessionType(sessionId: string, text: string, key?: string | null): Promise<null>;
  sessionInterrupt(sessionId: string): Promise<null>;
  onState(h: (s: StateSnapshot) => void): void;
  onServer(h: (n: ServerNews) => void): void;
  onPrefs(h: () => void): void;
  onHooksFixed(h: (accounts: string) => void): void;
  onConfirmQuit(h: (q: QuitCheck) => void): void;
  onFocusWaiting(h: () => void): void;
  onVisible(h: (shown: boolean) => void): void;
  onChatList(h: (list: ChatEntry[]) => void): void;
}

type GenericOps = { [K in CommandOp]: (...args: any[]) => Promise<any> } & {
  [K in SubscriptionOp]: (h: AnyHandler) => void;
};

export type Bridge = TypedOps & Omit<GenericOps, keyof TypedOps> & { demo: boolean };

export type { Adventurer };
