import type { CommandOp } from './commands';
import type { SubscriptionOp } from './events';
import type {
  Adventurer, AgentDef, BoardResult, ChangesResult, ChatEntry, CliStatus, CodexStatus, CostSummary, Decision,
  DiarySummary, GraphResult, HookStatus, ImageIn, LedgerStats, LimitsMap, MarketTheme, PhonePairing, PhonePush,
  PhoneStatus, Prefs, QuitCheck, RecentSession, ServerNews, StateSnapshot, TeamFeed, TeamState, TermInfo, TermKind,
  TimelineRange, TimelineResult, TranscriptPage, UpdateStatus, Workshop,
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
  // Each stored theme as the JSON value of its file.
  listThemes(): Promise<unknown[]>;
  recentSessions(): Promise<RecentSession[]>;
  chatOpen(cwd: string, options?: { account?: string; resume?: string; fork?: boolean; agent?: string }): Promise<ChatEntry>;
  chatSend(sessionId: string, text: string, images?: ImageIn[], files?: string[]): Promise<null>;
  chatInterrupt(sessionId: string): Promise<null>;
  chatClose(sessionId: string): Promise<null>;
  chatList(): Promise<ChatEntry[]>;
  attachSave(name: string, data: string, session?: string | null): Promise<string>;
  pickFiles(): Promise<string[]>;
  getTranscript(sessionId: string, knownSize?: number | null): Promise<TranscriptPage>;
  sessionSend(sessionId: string, text: string): Promise<null>;
  sessionType(sessionId: string, text: string, key?: string | null): Promise<null>;
  sessionInterrupt(sessionId: string): Promise<null>;
  sessionSleep(sessionId: string): Promise<null>;
  termOpen(cwd: string, kind: TermKind, resume: string | null, cols: number, rows: number, account?: string | null): Promise<TermInfo>;
  termList(): Promise<TermInfo[]>;
  termSnapshot(id: number): Promise<string | null>;
  termWrite(id: number, data: string): Promise<null>;
  termResize(id: number, cols: number, rows: number): Promise<null>;
  termKill(id: number): Promise<null>;
  termClose(id: number): Promise<null>;
  codexStatus(): Promise<CodexStatus>;
  codexConnect(): Promise<CodexStatus>;
  codexDisconnect(): Promise<CodexStatus>;
  getVault(): Promise<CostSummary>;
  getLimits(): Promise<LimitsMap>;
  getLedger(range: 'today' | 'week' | 'month'): Promise<LedgerStats>;
  getDiary(): Promise<DiarySummary>;
  getUpdate(): Promise<UpdateStatus>;
  checkUpdate(): Promise<UpdateStatus>;
  setAutoUpdate(on: boolean): Promise<UpdateStatus>;
  getChanges(sessionId: string): Promise<ChangesResult>;
  getTimeline(range: TimelineRange, shift: number): Promise<TimelineResult>;
  getBoard(root: string | null, force: boolean): Promise<BoardResult>;
  getGraph(sessionId: string): Promise<GraphResult>;
  phoneStatus(): Promise<PhoneStatus>;
  phonePair(): Promise<PhonePairing>;
  phoneUnpair(): Promise<PhoneStatus>;
  phoneSet(changes: { approve?: boolean | null; push?: PhonePush | null }): Promise<PhoneStatus>;
  phoneTestPush(): Promise<number>;
  getTeam(): Promise<TeamState>;
  teamCreate(relay: string, displayName: string): Promise<TeamState>;
  teamJoin(code: string, relay: string, displayName: string): Promise<TeamState>;
  teamLeave(): Promise<TeamState>;
  teamRotate(): Promise<TeamState>;
  teamSet(changes: { displayName?: string; shareFolders?: boolean }): Promise<TeamState>;
  teamApprover(pk: string, on: boolean): Promise<TeamState>;
  teamTalker(pk: string, on: boolean): Promise<TeamState>;
  teamDecide(member: string, rid: string, decision: 'allow' | 'deny'): Promise<null>;
  teamSend(member: string, session: string, text: string, images: { data: string; mediaType: string }[]): Promise<string>;
  teamWatch(member: string, session: string, on: boolean): Promise<null>;
  teamFeed(member: string, session: string): Promise<TeamFeed>;
  getWorkshop(): Promise<Workshop>;
  saveAgent(def: AgentDef, oldPath: string | null): Promise<string>;
  deleteAgent(path: string): Promise<unknown>;
  mcpSave(scope: string, root: string, name: string, config: unknown): Promise<string>;
  mcpRemove(scope: string, root: string, name: string): Promise<string>;
  // `confirm`: the user confirmed running a stdio command of the project's own .mcp.json.
  mcpCheck(root: string, name: string, confirm?: boolean): Promise<string>;
  marketList(sort: string): Promise<MarketTheme[]>;
  marketInstall(id: string): Promise<string>;
  onState(h: (s: StateSnapshot) => void): void;
  onServer(h: (n: ServerNews) => void): void;
  onPrefs(h: () => void): void;
  onHooksFixed(h: (accounts: string) => void): void;
  onConfirmQuit(h: (q: QuitCheck) => void): void;
  onFocusWaiting(h: () => void): void;
  onVisible(h: (shown: boolean) => void): void;
  onChatList(h: (list: ChatEntry[]) => void): void;
  onChatChanged(h: (sessionId: string) => void): void;
  onVault(h: (summary: CostSummary) => void): void;
  onLimits(h: (limits: LimitsMap) => void): void;
  onUpdate(h: (status: UpdateStatus) => void): void;
  onTermData(h: (id: number, data: string) => void): void;
  onTermList(h: (list: TermInfo[]) => void): void;
  // A session in an in-app terminal was brought to the front: show that terminal.
  onTermFocus(h: (id: number) => void): void;
  onTeam(h: (team: TeamState) => void): void;
  onPhone(h: (status: PhoneStatus) => void): void;
  onRemoteFeed(h: (feed: { member: string; session: string }) => void): void;
}

type GenericOps = { [K in CommandOp]: (...args: any[]) => Promise<any> } & {
  [K in SubscriptionOp]: (h: AnyHandler) => void;
};

export type Bridge = TypedOps & Omit<GenericOps, keyof TypedOps> & { demo: boolean };

export type { Adventurer };
