import type { Bridge } from './bridge';
import { COMMAND_PARAMS, commandName, type CommandOp } from './commands';
import { SUBSCRIPTIONS, type SubscriptionOp } from './events';
import { demoChats } from './demoChats';
import {
  blankSession, defaultDemoPrefs, IDLE_SAMPLE, sampleHookStatus, sampleRecent, sampleSessions,
} from './demoData';
import { sampleDiary } from './demoDiary';
import type { DemoHub, DemoOps } from './demoHub';
import { demoPhone } from './demoPhone';
import { nativeHas, plainMissing } from './native';
import { sampleBoard, sampleChanges, sampleGraph, sampleTimeline } from './demoProject';
import { sampleLedger, sampleLimits, sampleMarket, sampleUpdate, sampleVault } from './demoSamples';
import { demoTeam } from './demoTeam';
import { demoTerminals } from './demoTerminals';
import { sampleConversation, transcriptPage } from './demoTranscript';
import { demoWorkshop } from './demoWorkshop';
import type { Adventurer, Decision, Prefs, UpdateStatus } from './types';

export const TEST_SESSION = 'hemlar-connection-test';
const TOOLS = ['Read', 'Edit', 'Bash', 'Grep', 'Write', 'WebFetch', 'Glob'];
const TICK_MS = 2600;
const SAMPLE_RAN_MS = 20 * 60_000;

export interface DemoOptions {
  query?: string;
  userThemes?: string[];
  random?: () => number;
}

// The bridge used outside the window shell: every operation is answered in the page from sample
// data, with a little simulated activity; nothing leaves the page.
export function demoBridge(options: DemoOptions = {}): Bridge {
  const query = new URLSearchParams(options.query ?? (typeof location !== 'undefined' ? location.search : ''));
  const random = options.random ?? Math.random;
  const handlers = new Map<SubscriptionOp, ((...args: unknown[]) => void)[]>();
  // Like the shell's events: each handler gets its own copy, and one that throws stops neither
  // the others nor the operation that fired.
  const fire = (op: SubscriptionOp, ...args: unknown[]) => {
    for (const h of handlers.get(op) ?? []) {
      try {
        h(...structuredClone(args));
      } catch (err) {
        console.error(err);
      }
    }
  };

  let sessions: Adventurer[] = sampleSessions(Date.now());
  let prefs: Prefs = defaultDemoPrefs(query.get('theme') || 'fantasy-quarn', !query.has('welcome'), !query.has('guide'));
  let hooks = true;
  let statusline = true;
  let codex = true;
  let nextReq = 500;
  const testWaiters = new Map<number, (answer: string) => void>();
  const themes: string[] = [...(options.userThemes ?? demoThemesGlobal())];

  const snapshot = () => ({ adventurers: structuredClone(sessions) });
  const pushState = () => fire('onState', { adventurers: sessions });
  const find = (id: string) => sessions.find((s) => s.id === id);
  const hub: DemoHub = {
    fire, pushState, find,
    put: (session) => (sessions = [...sessions.filter((s) => s.id !== session.id), session]),
  };
  const terms = demoTerminals(hub);
  // The sample sessions' terminals have been running for a while: the page restores them from
  // their kept output.
  for (const s of sessions) if (s.term !== null) s.term = terms.open(s.cwd, 'claude', s.id, SAMPLE_RAN_MS).id;
  const chats = demoChats(hub);
  let update: UpdateStatus = sampleUpdate(query.has('update'), Date.now());
  const conversation = sampleConversation(Date.now());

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
  // `still`: no simulated activity and fixed past conversations, for checks of what the page
  // does while nothing changes.
  const still = query.has('still');
  const stillRecent = sampleRecent(Date.now());
  if (!still) setInterval(tick, TICK_MS);

  async function decide(reqId: number, decision: Decision): Promise<null> {
    const owner = sessions.find((s) => s.pending.some((p) => p.reqId === reqId));
    if (!owner) throw '이미 끝난 요청이에요';
    owner.pending = owner.pending.filter((p) => p.reqId !== reqId);
    testWaiters.get(reqId)?.(decision === 'deny' ? 'deny' : 'allow');
    testWaiters.delete(reqId);
    if (owner.pending.length === 0 && owner.id === TEST_SESSION) sessions = sessions.filter((s) => s !== owner);
    else if (owner.pending.length === 0) owner.status = owner.id === IDLE_SAMPLE ? 'idle' : 'questing';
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

  // A second test while one is waiting joins the same session, which leaves with its last request.
  function testRequest(): Promise<string> {
    const reqId = nextReq++;
    const now = Date.now();
    const ask = {
      reqId, tool: 'Bash', summary: 'echo 톨바네 연결 시험', since: now, alwaysLabel: 'Bash(echo:*)', risks: [],
      priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [],
    };
    const open = find(TEST_SESSION);
    if (open) open.pending.push(ask);
    else sessions.push({ ...blankSession(TEST_SESSION, '연결 시험', now), status: 'awaiting', tool: 'Bash', pending: [ask] });
    pushState();
    return new Promise((resolve) => testWaiters.set(reqId, resolve));
  }

  function clearUnseen(id: string): void {
    const s = find(id);
    if (s && s.unseen) {
      s.unseen = false;
      pushState();
    }
  }

  // One theme per id, as the native store keeps one file per id.
  function saveTheme(raw: string): Promise<string> {
    const id = themeIdOf(raw);
    const at = themes.findIndex((t) => themeIdOf(t) === id);
    if (at >= 0) themes[at] = raw;
    else themes.push(raw);
    return Promise.resolve(id);
  }

  function deleteTheme(id: string): Promise<null> {
    const at = themes.findIndex((raw) => themeIdOf(raw) === id);
    if (at >= 0) themes.splice(at, 1);
    return Promise.resolve(null);
  }

  const setUpdate = (changes: Partial<UpdateStatus>) => ((update = { ...update, ...changes }), { ...update });

  const specific: DemoOps = {
    ...terms.ops,
    ...chats.ops,
    ...demoTeam(hub, query.has('team')).ops,
    ...demoPhone(hub).ops,
    ...demoWorkshop().ops,
    getState: async () => snapshot(),
    decide,
    answerQuestion,
    testRequest,
    getPrefs: async () => structuredClone(prefs),
    setPrefs: async (changes: Partial<Prefs>) => (prefs = { ...prefs, ...structuredClone(changes) }, structuredClone(prefs)),
    setQuiet: async (minutes: number) => (prefs = { ...prefs, quietUntil: minutes > 0 ? Date.now() + minutes * 60_000 : 0 }, structuredClone(prefs)),
    hookStatus: async () => sampleHookStatus(hooks, statusline),
    installHooks: async () => ((hooks = true), sampleHookStatus(hooks, statusline)),
    removeHooks: async () => ((hooks = false), sampleHookStatus(hooks, statusline)),
    installStatusline: async () => ((statusline = true), sampleHookStatus(hooks, statusline)),
    removeStatusline: async () => ((statusline = false), sampleHookStatus(hooks, statusline)),
    codexStatus: async () => codexStatus(codex),
    codexConnect: async () => ((codex = true), codexStatus(codex)),
    codexDisconnect: async () => ((codex = false), codexStatus(codex)),
    cliStatus: async () => ({ claude: '/usr/local/bin/claude', codex: null, home: '/home/me', claudeLogin: true, codexLogin: null, claudeApp: false }),
    markSeen: async (id: string) => (clearUnseen(id), null),
    focusSession: async (id: string) => (clearUnseen(id), 'tab'),
    recentSessions: async () => (still ? structuredClone(stillRecent) : sampleRecent(Date.now())),
    addAccount: async () => sampleHookStatus(hooks, statusline),
    removeAccount: async () => sampleHookStatus(hooks, statusline),
    pickFolder: async () => '/home/me/work/new-project',
    listThemes: async () => themes.flatMap(storedValue),
    saveTheme,
    deleteTheme,
    getTranscript: async (id: string, knownSize: number | null) => transcriptPage(chats.turnsOf(id) ?? conversation, knownSize),
    getVault: async () => sampleVault(Date.now()),
    getLimits: async () => sampleLimits(Date.now()),
    getLedger: async (range: string) => sampleLedger(range, Date.now()),
    getDiary: async () => sampleDiary(Date.now()),
    getChanges: async () => sampleChanges(Date.now()),
    getTimeline: async (range: string, shift: number) => sampleTimeline(range, shift ?? 0, sessions, Date.now()),
    getBoard: async (root: string | null) => sampleBoard(root, sessions, Date.now()),
    getGraph: async () => sampleGraph(Date.now()),
    getUpdate: async () => ({ ...update }),
    checkUpdate: async () => setUpdate({ checked: Date.now() }),
    setAutoUpdate: async (on: boolean) => setUpdate({ auto: on }),
    // The page has no executable to replace; it says so instead of pretending to restart.
    installUpdate: async () => {
      throw '미리보기에서는 다시 시작하지 않아요 — 실제 앱에서는 여기서 새 판으로 바뀌어요';
    },
    marketList: async (sort: string) => sampleMarket(sort),
    marketInstall: async (id: string) => id,
  };

  // For tests that push states the way the native side does, as fast as it does.
  const demoPush = (list: Adventurer[]) => {
    sessions = structuredClone(list);
    pushState();
  };
  const bridge: Record<string, unknown> = { demo: true, demoPush };
  // ?native: the commands this version's native side lacks fail the way they fail there.
  const asNative = query.has('native');
  const missing = plainMissing((cmd) => Promise.reject(`Command ${cmd} not found`));
  for (const op of Object.keys(COMMAND_PARAMS) as CommandOp[]) {
    if (asNative && !nativeHas(op)) bridge[op] = () => missing(commandName(op), {});
    else bridge[op] = specific[op] ?? (async (...args: unknown[]) => (console.info('demo', op, ...args), null));
  }
  for (const op of Object.keys(SUBSCRIPTIONS) as SubscriptionOp[]) {
    bridge[op] = (h: (...args: unknown[]) => void) => {
      handlers.set(op, [...(handlers.get(op) ?? []), h]);
    };
  }
  return bridge as unknown as Bridge;
}

function codexStatus(on: boolean) {
  return { found: true, installed: on, current: on, trustRecorded: on, trusted: on ? 3 : 0, total: on ? 3 : 0, hooksPath: '~/.codex/hooks.json', error: null };
}

// Like the native store, the list holds each theme's JSON value; a text that does not parse is
// left out.
function storedValue(raw: string): unknown[] {
  try {
    return [JSON.parse(raw)];
  } catch {
    return [];
  }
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
