import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoBridge, TEST_SESSION } from './demo';
import { shellBridge } from './open';
import type { StateSnapshot } from './types';

function fakeShell() {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const bridge = shellBridge(
    async (cmd, args) => (calls.push([cmd, args]), null),
    async (event, handler) => (listeners.set(event, handler), () => undefined),
  );
  const emit = (event: string, payload: unknown) => listeners.get(event)?.(payload);
  return { bridge, calls, emit };
}

describe('shell bridge arguments', () => {
  it.each([
    ['getState', [], 'get_state', {}],
    ['decide', [7, 'always'], 'decide', { reqId: 7, decision: 'always' }],
    ['answerQuestion', [3, { q: 'a' }], 'answer_question', { reqId: 3, answers: { q: 'a' } }],
    ['pickFolder', [], 'pick_folder', { title: null }],
    ['sessionType', ['s1', 'hi'], 'session_type', { sessionId: 's1', text: 'hi', key: null }],
    ['termOpen', ['/w', 'claude', null, 80, 24], 'term_open', { cwd: '/w', kind: 'claude', resume: null, cols: 80, rows: 24, account: null }],
    ['getTranscript', ['s1'], 'get_transcript', { sessionId: 's1', knownSize: null }],
    ['getBoard', ['/r', false], 'get_board', { root: '/r', force: false }],
    ['teamApprover', ['pk', false], 'team_approver', { pk: 'pk', on: false }],
    ['openClaude', ['claude://x'], 'open_url', { url: 'claude://x' }],
    ['getUpdate', [], 'update_status', {}],
    ['checkUpdate', [], 'update_check', {}],
    ['installUpdate', [], 'update_install', {}],
    ['setAutoUpdate', [false], 'update_auto', { on: false }],
    ['setQuiet', [30], 'set_prefs', { quietMinutes: 30 }],
    ['setPrefs', [{ mini: false }], 'set_prefs', { mini: false }],
    ['teamSet', [{ shareFolders: false }], 'team_set', { shareFolders: false }],
    ['phoneSet', [{ approve: false }], 'phone_set', { approve: false, push: null }],
    ['chatOpen', ['/w'], 'chat_open', { cwd: '/w', account: null, resume: null, fork: null, agent: null }],
    ['chatOpen', ['/w', { resume: 'id', fork: false }], 'chat_open', { cwd: '/w', account: null, resume: 'id', fork: false, agent: null }],
    ['chatOpen', ['/w', null], 'chat_open', { cwd: '/w', account: null, resume: null, fork: null, agent: null }],
    ['phoneSet', [{ push: 'off' }], 'phone_set', { approve: null, push: 'off' }],
    ['attachSave', ['a.png', 'AA=='], 'attach_save', { name: 'a.png', data: 'AA==', session: null }],
  ])('%s(%j) invokes %s', async (op, params, cmd, args) => {
    const { bridge, calls } = fakeShell();
    await (bridge as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[op](...params);
    expect(calls).toEqual([[cmd, args]]);
  });

  it('passes a rejection text through unchanged', async () => {
    const bridge = shellBridge(() => Promise.reject('요청을 찾을 수 없어요'), async () => () => undefined);
    await expect(bridge.decide(1, 'allow')).rejects.toBe('요청을 찾을 수 없어요');
  });

  it('rejects, rather than throws, when the shell cannot take the arguments', async () => {
    const bridge = shellBridge(() => {
      throw new TypeError('Do not know how to serialize a BigInt');
    }, async () => () => undefined);
    const call = bridge.decide(1n as unknown as number, 'allow');
    await expect(call).rejects.toThrow('BigInt');
  });
});

describe('shell bridge events', () => {
  it('hands each handler what its table row says', () => {
    const { bridge, emit } = fakeShell();
    const server = vi.fn();
    const changed = vi.fn();
    const term = vi.fn();
    const drop = vi.fn();
    const prefs = vi.fn();
    bridge.onServer(server);
    bridge.onChatChanged(changed);
    bridge.onTermData(term);
    bridge.onFileDrop(drop);
    expect(bridge.onPrefs(prefs)).toBeUndefined();
    emit('quarn://server-ok', 47821);
    emit('quarn://server-moved', 47822);
    emit('quarn://server-error', '포트 사용 중');
    emit('chat://changed', { sid: 'abc', other: 1 });
    emit('term://data', { id: 't1', data: 'aGk=' });
    emit('shell://file-drop', { paths: [] });
    emit('shell://file-drop', {});
    emit('shell://file-drop', { paths: ['/a.png'] });
    emit('quarn://prefs', null);
    expect(server.mock.calls).toEqual([[{ ok: true }], [{ ok: true, moved: 47822 }], [{ ok: false, error: '포트 사용 중' }]]);
    expect(changed.mock.calls).toEqual([['abc']]);
    expect(term.mock.calls).toEqual([['t1', 'aGk=']]);
    expect(drop.mock.calls).toEqual([[['/a.png']]]);
    expect(prefs.mock.calls).toEqual([[]]);
  });
});

describe('demo bridge', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const quiet = () => demoBridge({ query: '', random: () => 0.99 });

  it('removes a decided request and sets the session working again', async () => {
    const b = quiet();
    const states: StateSnapshot[] = [];
    b.onState((s) => states.push(s));
    const before = await b.getState();
    const waiting = before.adventurers.find((s) => s.pending.length > 0)!;
    await b.decide(waiting.pending[0].reqId, 'allow');
    const after = states[states.length - 1].adventurers.find((s) => s.id === waiting.id)!;
    expect(after.pending).toEqual([]);
    expect(after.status).toBe('questing');
    await expect(b.decide(waiting.pending[0].reqId, 'allow')).rejects.toBeTypeOf('string');
  });

  it('answers a question and clears the terminal wait', async () => {
    const b = quiet();
    const asker = (await b.getState()).adventurers.find((s) => s.question?.reqId)!;
    await b.answerQuestion(asker.question!.reqId!, { a: 'b' });
    const now = (await b.getState()).adventurers.find((s) => s.id === asker.id)!;
    expect(now.question).toBeNull();
    expect(now.terminalWait).toBe(false);
    expect(now.status).toBe('questing');
  });

  it.each([['always', 'allow'], ['allow', 'allow'], ['deny', 'deny']] as const)(
    'a test request decided %s resolves %s and leaves', async (decision, result) => {
      const b = quiet();
      const answer = b.testRequest();
      const test = (await b.getState()).adventurers.find((s) => s.id === TEST_SESSION)!;
      expect(test.pending[0].summary).toBe('echo 톨바네 연결 시험');
      await b.decide(test.pending[0].reqId, decision);
      await expect(answer).resolves.toBe(result);
      expect((await b.getState()).adventurers.some((s) => s.id === TEST_SESSION)).toBe(false);
    });

  it('reads its start-up switches from the query', async () => {
    const b = demoBridge({ query: '?theme=joseon-court&welcome&guide' });
    expect(await b.getPrefs()).toMatchObject({ themeId: 'joseon-court', themeChosen: false, guideSeen: false });
    const plain = await demoBridge({ query: '' }).getPrefs();
    expect(plain).toMatchObject({ themeId: 'fantasy-quarn', themeChosen: true, guideSeen: true, budgetKrw: 500000 });
  });

  it('turns the idle sample awaiting with a Write request when the dice say so', async () => {
    const b = demoBridge({ query: '', random: () => 0.1 });
    vi.advanceTimersByTime(2600);
    const idle = (await b.getState()).adventurers.find((s) => s.id === 'demo-idle')!;
    expect(idle.status).toBe('awaiting');
    expect(idle.pending.map((p) => p.tool)).toEqual(['Write']);
    await b.decide(idle.pending[0].reqId, 'deny');
    expect((await b.getState()).adventurers.find((s) => s.id === 'demo-idle')!.status).toBe('idle');
  });

  it('opens a resumed chat under a new id when the session is already open, or forked', async () => {
    const b = quiet();
    const first = await b.chatOpen('/w/app', { resume: 'past-1' });
    expect(first.sid).toBe('past-1');
    const again = await b.chatOpen('/w/app', { resume: 'past-1' });
    expect(again.sid).toMatch(/^chat-demo-/);
    expect(again.forkedFrom).toBe('past-1');
    const fork = await b.chatOpen('/w/app', { resume: 'past-2', fork: true });
    expect(fork).toMatchObject({ forkedFrom: 'past-2' });
    expect(fork.sid).toMatch(/^chat-demo-/);
    await expect(b.chatSend('demo-quest', 'hi')).rejects.toBe('대화창에서 연 세션이 아니에요');
  });

  it('sets and clears quiet mode', async () => {
    const b = quiet();
    expect((await b.setQuiet(30)).quietUntil).toBeGreaterThan(Date.now());
    expect((await b.setQuiet(0)).quietUntil).toBe(0);
  });
});
