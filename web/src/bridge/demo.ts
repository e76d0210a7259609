import type { Bridge } from './bridge';
import { COMMAND_PARAMS, type CommandOp } from './commands';
import { SUBSCRIPTIONS, type SubscriptionOp } from './events';
import {
  blankSession, defaultDemoPrefs, IDLE_SAMPLE, sampleHookStatus, sampleRecent, sampleSessions,
} from './demoData';
import type { Adventurer, ChatEntry, Decision, Prefs } from './types';

export const TEST_SESSION = 'hemlar-connection-test';
const TOOLS = ['Read', 'Edit', 'Bash', 'Grep', 'Write', 'WebFetch', 'Glob'];
const TICK_MS = 2600;

export interface DemoOptions {
  query?: string;
  userThemes?: string[];
  random?: () => number;
}

function folderOf(path: string): string {
  return path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? '';
}

// The bridge used outside the window shell: every operation is answered in the page from sample
// data, with a little simulated activity; nothing leaves the page.
export function demoBridge(options: DemoOptions = {}): Bridge {
  const query = new URLSearchParams(options.query ?? (typeof location !== 'undefined' ? location.search : ''));
  const random = options.random ?? Math.random;
  const handlers = new Map<SubscriptionOp, ((...args: unknown[]) => void)[]>();
  const fire = (op: SubscriptionOp, ...args: unknown[]) => (handlers.get(op) ?? []).forEach((h) => h(...args));

  let sessions: Adventurer[] = sampleSessions(Date.now());
  let prefs: Prefs = defaultDemoPrefs(query.get('theme') || 'fantasy-quarn', !query.has('welcome'), !query.has('guide'));
  let hooks = true;
  let statusline = true;
  let codex = true;
  let nextReq = 500;
  let testWaiter: { reqId: number; resolve: (v: string) => void } | null = null;
  const chats: ChatEntry[] = [];
  const themes: string[] = [...(options.userThemes ?? demoThemesGlobal())];

  const snapshot = () => ({ adventurers: structuredClone(sessions) });
  const pushState = () => fire('onState', snapshot());
  const find = (id: string) => sessions.find((s) => s.id === id);

  function tick(): void {
    const now = Date.now();
    for (const s of sessions) {
      if (s.status === 'questing') {
        s.tool = TOOLS[Math.floor(random() * TOOLS.length)];
        s.updated = now;
      }
    }
    const idle = find(IDLE_SAMPLE);
    if (idle && idle.status === 'idle' && random() < 0.3) {
      idle.status = 'awaiting';
      idle.tool = 'Write';
      idle.pending.push({
        reqId: nextReq++, tool: 'Write', summary: 'notes/todo.md 에 쓰기', since: now, alwaysLabel: 'Write(notes/**)',
        risks: [], priorAllows: 1, priorDenies: 0, suggestAlways: false,
        detail: [{ label: '파일', text: 'notes/todo.md', code: true }],
      });
    }
    pushState();
  }
  setInterval(tick, TICK_MS);

  async function decide(reqId: number, decision: Decision): Promise<null> {
    if (testWaiter && testWaiter.reqId === reqId) {
      testWaiter.resolve(decision === 'deny' ? 'deny' : 'allow');
      testWaiter = null;
      sessions = sessions.filter((s) => s.id !== TEST_SESSION);
      pushState();
      return null;
    }
    const owner = sessions.find((s) => s.pending.some((p) => p.reqId === reqId));
    if (!owner) throw '이미 끝난 요청이에요';
    owner.pending = owner.pending.filter((p) => p.reqId !== reqId);
    if (owner.pending.length === 0) owner.status = owner.id === IDLE_SAMPLE ? 'idle' : 'questing';
    owner.updated = Date.now();
    pushState();
    return null;
  }

  async function answerQuestion(reqId: number): Promise<null> {
    const owner = sessions.find((s) => s.question?.reqId === reqId);
    if (!owner) throw '이미 끝난 질문이에요';
    owner.question = null;
    owner.terminalWait = false;
    owner.status = 'questing';
    pushState();
    return null;
  }

  function testRequest(): Promise<string> {
    const reqId = nextReq++;
    const now = Date.now();
    sessions.push({
      ...blankSession(TEST_SESSION, '연결 시험', now),
      status: 'awaiting', tool: 'Bash',
      pending: [{
        reqId, tool: 'Bash', summary: 'echo 톨바네 연결 시험', since: now, alwaysLabel: 'Bash(echo:*)', risks: [],
        priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [],
      }],
    });
    pushState();
    return new Promise((resolve) => (testWaiter = { reqId, resolve }));
  }

  function clearUnseen(id: string): void {
    const s = find(id);
    if (s && s.unseen) {
      s.unseen = false;
      pushState();
    }
  }

  async function chatOpen(cwd: string, opts: { account?: string; resume?: string; fork?: boolean; agent?: string } = {}): Promise<ChatEntry> {
    const resumedOpen = opts.resume
      ? chats.some((c) => c.sessionId === opts.resume && find(c.sessionId)?.status !== 'leaving')
      : false;
    const fresh = !opts.resume || opts.fork || resumedOpen;
    const sessionId = fresh ? `chat-demo-${chats.length + 1}` : (opts.resume as string);
    const entry: ChatEntry = {
      id: `chat-${chats.length + 1}`, sessionId, cwd, busy: false, activity: '', exited: false,
      forkedFrom: opts.resume && fresh ? opts.resume : null,
    };
    chats.push(entry);
    sessions = sessions.filter((s) => s.id !== sessionId);
    sessions.push({
      ...blankSession(sessionId, folderOf(cwd) || '새 대화', Date.now()),
      agent: opts.agent === 'codex' ? 'codex' : 'claude', account: opts.account ?? '기본', cwd, chat: entry.id,
    });
    pushState();
    fire('onChatList', structuredClone(chats));
    return structuredClone(entry);
  }

  function chatOf(sessionId: string): ChatEntry | undefined {
    return chats.find((c) => c.sessionId === sessionId && !c.exited);
  }

  async function chatSend(sessionId: string): Promise<null> {
    const chat = chatOf(sessionId);
    const s = find(sessionId);
    if (!chat || !s) throw '대화창에서 연 세션이 아니에요';
    chat.busy = true;
    chat.activity = '생각하는 중';
    s.status = 'questing';
    pushState();
    setTimeout(() => {
      chat.busy = false;
      chat.activity = '';
      s.status = 'returned';
      pushState();
    }, 1800);
    return null;
  }

  async function chatClose(sessionId: string): Promise<null> {
    const chat = chatOf(sessionId);
    if (chat) chat.exited = true;
    const s = find(sessionId);
    if (s) s.status = 'leaving';
    pushState();
    fire('onChatList', structuredClone(chats));
    return null;
  }

  async function sessionSend(sessionId: string): Promise<null> {
    if (!find(sessionId)?.term) throw '앱 안 터미널에서 연 세션에만 보낼 수 있어요';
    return null;
  }

  function deleteTheme(id: string): Promise<null> {
    const at = themes.findIndex((raw) => themeIdOf(raw) === id);
    if (at >= 0) themes.splice(at, 1);
    return Promise.resolve(null);
  }

  const specific: Partial<Record<CommandOp, (...args: never[]) => Promise<unknown>>> = {
    getState: async () => snapshot(),
    decide,
    answerQuestion,
    testRequest,
    getPrefs: async () => ({ ...prefs }),
    setPrefs: async (changes: Partial<Prefs>) => (prefs = { ...prefs, ...changes }, { ...prefs }),
    setQuiet: async (minutes: number) => (prefs = { ...prefs, quietUntil: minutes > 0 ? Date.now() + minutes * 60_000 : 0 }, { ...prefs }),
    hookStatus: async () => sampleHookStatus(hooks, statusline),
    installHooks: async () => ((hooks = true), sampleHookStatus(hooks, statusline)),
    removeHooks: async () => ((hooks = false), sampleHookStatus(hooks, statusline)),
    installStatusline: async () => ((statusline = true), sampleHookStatus(hooks, statusline)),
    removeStatusline: async () => ((statusline = false), sampleHookStatus(hooks, statusline)),
    codexStatus: async () => codexStatus(codex),
    codexConnect: async () => ((codex = true), codexStatus(codex)),
    codexDisconnect: async () => ((codex = false), codexStatus(codex)),
    cliStatus: async () => ({ claude: '/usr/local/bin/claude', codex: null, home: '/home/me', claudeLogin: true, codexLogin: null }),
    markSeen: async (id: string) => (clearUnseen(id), null),
    focusSession: async (id: string) => (clearUnseen(id), 'tab'),
    recentSessions: async () => sampleRecent(Date.now()),
    pickFolder: async () => '/home/me/work/new-project',
    pickFiles: async () => ['/home/me/Pictures/screenshot.png'],
    listThemes: async () => [...themes],
    saveTheme: async (raw: string) => (themes.push(raw), themeIdOf(raw)),
    deleteTheme,
    chatOpen,
    chatSend,
    chatClose,
    chatList: async () => structuredClone(chats),
    sessionSend,
  };

  const bridge: Record<string, unknown> = { demo: true };
  for (const op of Object.keys(COMMAND_PARAMS) as CommandOp[]) {
    bridge[op] = specific[op] ?? (async (...args: unknown[]) => (console.info('demo', op, ...args), null));
  }
  for (const op of Object.keys(SUBSCRIPTIONS) as SubscriptionOp[]) {
    bridge[op] = (h: (...args: unknown[]) => void) => handlers.set(op, [...(handlers.get(op) ?? []), h]);
  }
  return bridge as unknown as Bridge;
}

function codexStatus(on: boolean) {
  return { found: true, installed: on, current: on, trustRecorded: on, trusted: on ? 3 : 0, total: on ? 3 : 0, hooksPath: '~/.codex/hooks.json', error: null };
}

function themeIdOf(raw: string): string {
  try {
    return String((JSON.parse(raw) as { id?: unknown }).id ?? '');
  } catch {
    return '';
  }
}

function demoThemesGlobal(): string[] {
  const list = (globalThis as { __demoThemes?: unknown }).__demoThemes;
  return Array.isArray(list) ? list.filter((t): t is string => typeof t === 'string') : [];
}
