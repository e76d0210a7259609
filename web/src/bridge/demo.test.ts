import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COMMAND_PARAMS, type CommandOp } from './commands';
import { demoBridge, TEST_SESSION } from './demo';
import { nativeHas } from './native';
import { REPLY_DELAY_MS } from './demoChats';
import { dayXp, levelOf, sampleDiary } from './demoDiary';
import { TEAM_DECIDE_DELAY_MS, TEAM_REPLY_DELAY_MS } from './demoTeam';
import { demoReply } from './demoTranscript';
import type { ChatEntry, Msg, StateSnapshot, TeamState, TermInfo } from './types';

const quiet = (query = '') => demoBridge({ query, random: () => 0.99 });

function decode(data: string): string {
  return new TextDecoder().decode(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
}

const texts = (msgs: Msg[]) => msgs.map((m) => m.text);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('demo chats', () => {
  async function openChat() {
    const b = quiet();
    const chat = await b.chatOpen('/home/me/work/app');
    return { b, sid: chat.sid };
  }

  it('refuses to send into a session that is not an open chat', async () => {
    const { b, sid } = await openChat();
    await expect(b.chatSend('demo-quest', 'hi')).rejects.toBe('대화창에서 연 세션이 아니에요');
    await b.chatClose(sid);
    await expect(b.chatSend(sid, 'hi')).rejects.toBe('대화창에서 연 세션이 아니에요');
  });

  it('records the user turns, works for 1.8 s, then replies and returns', async () => {
    const { b, sid } = await openChat();
    const lists: ChatEntry[][] = [];
    const changed: string[] = [];
    b.onChatList((l) => lists.push(l));
    b.onChatChanged((id) => changed.push(id));
    const png = { data: 'iVBORw0KGgo=', mediaType: 'image/png' };
    await b.chatSend(sid, '  안녕  ', [png, png], ['/home/me/a.txt', '/home/me/b.log']);
    const busy = lists[lists.length - 1].find((c) => c.sid === sid)!;
    expect(busy).toMatchObject({ busy: true, activity: '생각하는 중' });
    expect((await b.getState()).adventurers.find((s) => s.id === sid)!.status).toBe('questing');
    expect(texts((await b.getTranscript(sid)).messages)).toEqual([
      '[이미지]', '[이미지]', '안녕\n\n첨부 파일:\n- /home/me/a.txt\n- /home/me/b.log',
    ]);

    vi.advanceTimersByTime(REPLY_DELAY_MS - 1);
    expect((await b.getTranscript(sid)).messages).toHaveLength(3);
    vi.advanceTimersByTime(1);
    const reply = (await b.getTranscript(sid)).messages[3];
    expect(reply.role).toBe('assistant');
    expect(reply.text).toBe('(데모 답) 받은 것: 이미지 2장, 파일 2개 · "안녕" — 실제 앱에서는 여기서 Claude Code 가 답해요.');
    expect((await b.chatList()).find((c) => c.sid === sid)).toMatchObject({ busy: false, activity: null });
    expect((await b.getState()).adventurers.find((s) => s.id === sid)!.status).toBe('returned');
    expect(changed.every((id) => id === sid) && changed.length >= 2).toBe(true);
  });

  it('stays busy until the last of two quick messages is answered', async () => {
    const { b, sid } = await openChat();
    await b.chatSend(sid, '하나');
    vi.advanceTimersByTime(1000);
    await b.chatSend(sid, '둘');
    vi.advanceTimersByTime(REPLY_DELAY_MS - 1000);
    expect((await b.chatList())[0].busy).toBe(true);
    vi.advanceTimersByTime(1000);
    expect((await b.chatList())[0].busy).toBe(false);
  });

  it.each([
    ['quotes the first 60 characters', '가'.repeat(70), 0, 0, `(데모 답) "${'가'.repeat(60)}" — 실제 앱에서는 여기서 Claude Code 가 답해요.`],
    ['stands "…" for an empty text', '   ', 1, 0, '(데모 답) 받은 것: 이미지 1장 · "…" — 실제 앱에서는 여기서 Claude Code 가 답해요.'],
    ['names only the files when there are no images', 'x', 0, 3, '(데모 답) 받은 것: 파일 3개 · "x" — 실제 앱에서는 여기서 Claude Code 가 답해요.'],
    ['keeps a surrogate pair whole at the cut', 'a'.repeat(59) + '😀😀', 0, 0, `(데모 답) "${'a'.repeat(59)}😀" — 실제 앱에서는 여기서 Claude Code 가 답해요.`],
  ])('the reply %s', (_what, text, images, files, expected) => {
    expect(demoReply(text, images, files)).toBe(expected);
  });

  it('closing a busy chat drops the pending reply and leaves the session leaving', async () => {
    const { b, sid } = await openChat();
    await b.chatSend(sid, '긴 일');
    await b.chatClose(sid);
    vi.advanceTimersByTime(REPLY_DELAY_MS * 2);
    expect((await b.getTranscript(sid)).messages).toHaveLength(1);
    expect((await b.getState()).adventurers.find((s) => s.id === sid)!.status).toBe('leaving');
    expect((await b.chatList())[0].exited).not.toBeNull();
    await expect(b.chatClose(sid)).rejects.toBe('열려 있는 대화창을 찾지 못했어요');
  });

  it('interrupts only a busy chat and then gives no reply', async () => {
    const { b, sid } = await openChat();
    await expect(b.chatInterrupt(sid)).rejects.toBe('지금 하던 일이 없어요');
    await b.chatSend(sid, '멈출 일');
    await b.chatInterrupt(sid);
    vi.advanceTimersByTime(REPLY_DELAY_MS);
    expect(texts((await b.getTranscript(sid)).messages)).toEqual(['멈출 일', '[Request interrupted by user]']);
    expect((await b.chatList())[0].busy).toBe(false);
  });

  it('forks a resumed session that is live in the hall instead of taking over its record', async () => {
    const b = quiet();
    const chat = await b.chatOpen('/home/me/work/api-server', { resume: 'demo-await' });
    expect(chat).toMatchObject({ sid: expect.stringMatching(/^chat-demo-/), forkedFrom: 'demo-await' });
    const live = (await b.getState()).adventurers.filter((s) => s.id === 'demo-await');
    expect(live).toHaveLength(1);
    expect(live[0]).toMatchObject({ status: 'awaiting', chat: null, pending: [{ reqId: 101 }] });
  });

  it('takes null for absent options, images and files', async () => {
    const b = quiet();
    const { sid } = await b.chatOpen('/w/app', null as unknown as undefined);
    await b.chatSend(sid, '널', null as unknown as undefined, null as unknown as undefined);
    expect(texts((await b.getTranscript(sid)).messages)).toEqual(['널']);
  });

  it('resumes a closed session under its own id again', async () => {
    const b = quiet();
    const first = await b.chatOpen('/w/app', { resume: 'past-1' });
    await b.chatClose('past-1');
    const again = await b.chatOpen('/w/app', { resume: 'past-1' });
    expect(again).toMatchObject({ sid: 'past-1', forkedFrom: null });
    expect(again.id).not.toBe(first.id);
  });

  it('saves attachments under the data folder with a cleaned name', async () => {
    const { b, sid } = await openChat();
    const forChat = await b.attachSave('../../evil<1>.png', 'AA==', sid);
    expect(forChat).toMatch(new RegExp(`^/home/me/\\.local/share/com\\.ostrel\\.brisquarn/attachments/chat-${sid}/\\d{9}-evil_1_\\.png$`));
    expect(await b.attachSave('...', 'AA==')).toMatch(/\/attachments\/\d{8}\/\d{9}-첨부$/);
  });
});

describe('demo transcripts', () => {
  it('answers the sample conversation, with its size, and nothing when the size is known', async () => {
    const b = quiet();
    const page = await b.getTranscript('demo-quest', null);
    expect(page.unchanged).toBe(false);
    expect(page.size).toBe(1000 + page.messages.length);
    const last = page.messages[page.messages.length - 1].text;
    for (const part of ['| 항목 |', '$O(n^2)$', '$$\n', '```mermaid', '```ts', 'onerror=']) expect(last).toContain(part);
    expect(await b.getTranscript('demo-quest', page.size)).toEqual({ messages: [], truncated: false, size: page.size, unchanged: true });
    expect((await b.getTranscript('demo-quest', page.size - 1)).messages).toHaveLength(page.messages.length);
  });

  it("gives a chat its own turns, whose size changes as they grow", async () => {
    const b = quiet();
    const { sid } = await b.chatOpen('/w/app');
    const empty = await b.getTranscript(sid);
    expect(empty).toMatchObject({ messages: [], size: 1000 });
    await b.chatSend(sid, 'hi');
    const after = await b.getTranscript(sid, empty.size);
    expect(after.unchanged).toBe(false);
    expect(after.size).toBe(1001);
  });
});

describe('demo terminals', () => {
  function watch() {
    const b = quiet();
    const out = new Map<number, string>();
    const lists: TermInfo[][] = [];
    b.onTermData((id, data) => out.set(id, (out.get(id) ?? '') + decode(data)));
    b.onTermList((l) => lists.push(l));
    return { b, out, lists };
  }

  it("opens the working sample's terminal first, linked to its session, running for a while", async () => {
    const { b, out } = watch();
    const [term] = await b.termList();
    expect(term).toMatchObject({ id: 1, kind: 'claude', title: 'Claude · tollvane-web', sid: 'demo-quest', exited: null });
    expect(Date.now() - term.started).toBeGreaterThan(3000);
    expect((await b.getState()).adventurers.find((s) => s.id === 'demo-quest')!.term).toBe(1);
    vi.advanceTimersByTime(50);
    // Its banner went out before the page listened: only the kept output has it.
    expect(out.has(1)).toBe(false);
    expect(decode((await b.termSnapshot(1))!)).toContain('실제 앱에서는 여기서 Claude Code 가 돌아요.');
  });

  it('numbers new terminals, titles them and writes the banner as base64 of UTF-8 after 50 ms', async () => {
    const { b, out, lists } = watch();
    const shell = await b.termOpen('/home/me/작업/', 'shell', null, 80, 24);
    expect(shell).toMatchObject({ id: 2, title: 'PowerShell · 작업', exited: null });
    expect(lists[lists.length - 1].map((t) => t.id)).toEqual([1, 2]);
    vi.advanceTimersByTime(49);
    expect(out.has(2)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(out.get(2)).toBe('\x1b[33m데모 터미널\x1b[0m\r\n실제 앱에서는 여기서 PowerShell 이 돌아요.\r\nPS /home/me/작업/> ');
    await b.termWrite(2, '한글\r');
    expect(out.get(2)!.endsWith('한글\r\n')).toBe(true);
    expect(decode((await b.termSnapshot(2))!)).toBe(out.get(2));
    expect(await b.termSnapshot(99)).toBeNull();
  });

  it('sends, stops and puts to sleep a session through its terminal only', async () => {
    const { b, out, lists } = watch();
    vi.advanceTimersByTime(50);
    await expect(b.sessionSend('demo-await', 'hi')).rejects.toBe('앱 안 터미널에서 연 세션에만 보낼 수 있어요');
    await expect(b.sessionInterrupt('demo-await')).rejects.toBe('앱 안 터미널에서 연 세션만 멈출 수 있어요');
    await b.sessionSend('demo-quest', '계속해');
    await b.sessionInterrupt('demo-quest');
    await b.sessionSleep('demo-quest');
    expect(out.get(1)).toBe('계속해\r\n\x1b[31m(중지)\x1b[0m\r\n/exit\r\n');
    expect(lists[lists.length - 1][0]).toMatchObject({ slept: true, code: 0 });
    expect(lists[lists.length - 1][0].exited).not.toBeNull();
    await expect(b.sessionSend('demo-quest', 'hi')).rejects.toBe('앱 안 터미널에서 연 세션에만 보낼 수 있어요');
  });

  it('writes no banner into a terminal closed or killed before it came', async () => {
    const { b, out } = watch();
    const closed = await b.termOpen('/w', 'claude', null, 80, 24);
    const killed = await b.termOpen('/w', 'shell', null, 80, 24);
    await b.termClose(closed.id);
    await b.termKill(killed.id);
    vi.advanceTimersByTime(50);
    const fresh = await b.termOpen('/w', 'codex', null, 80, 24);
    vi.advanceTimersByTime(50);
    expect([out.has(closed.id), out.has(killed.id), out.has(fresh.id)]).toEqual([false, false, true]);
  });

  it('kills, refuses input to a finished terminal and closes', async () => {
    const { b } = watch();
    const t = await b.termOpen('/w', 'claude', null, 80, 24);
    await b.termKill(t.id);
    await expect(b.termWrite(t.id, 'x')).rejects.toBe('이미 끝난 터미널이에요');
    await b.termClose(t.id);
    expect((await b.termList()).map((x) => x.id)).toEqual([1]);
    await expect(b.termResize(t.id, 80, 24)).rejects.toBe('터미널을 찾지 못했어요');
    await expect(b.termKill(t.id)).rejects.toBe('터미널을 찾지 못했어요');
  });
});

describe('demo team', () => {
  function withTeam(query = '?team') {
    const b = quiet(query);
    const pushed: TeamState[] = [];
    b.onTeam((t) => pushed.push(t));
    return { b, pushed };
  }

  it('is off without the switch and turns on with four sample members when created or joined', async () => {
    const { b, pushed } = withTeam('');
    expect((await b.getTeam()).enabled).toBe(false);
    const made = await b.teamCreate('', '  ');
    expect(made).toMatchObject({ enabled: true, displayName: '내 PC', approvers: [], talkers: [] });
    expect(made.code).toMatch(/^HM1\.[A-Za-z0-9_-]{64}$/);
    expect(made.members.map((m) => [m.me, m.online])).toEqual([[true, true], [false, true], [false, true], [false, false]]);
    expect(made.members[3].at).toBeLessThanOrEqual(Date.now() - 3 * 3_600_000);
    expect(pushed[pushed.length - 1]).toEqual(made);
    expect(await b.teamJoin('  HM1.abc  ', 'https://relay.example', '민수')).toMatchObject({ code: 'HM1.abc', displayName: '민수' });
    expect((await b.teamLeave()).enabled).toBe(false);
    await expect(b.teamRotate()).rejects.toBe('팀 방에 들어가 있지 않아요');
  });

  it('sends to a session of a PC that allows it: sending, then ok with a quoted reply and a feed event', async () => {
    const { b } = withTeam();
    const home = (await b.getTeam()).members.find((m) => m.canTalk)!;
    const key = home.sessions!.find((s) => s.talk)!.key;
    const feeds: unknown[] = [];
    b.onRemoteFeed((f) => feeds.push(f));
    const text = '  ' + '나'.repeat(45) + '  ';
    const rid = await b.teamSend(home.member, key, text, []);
    expect(rid).toMatch(/^[0-9a-f]{32}$/);
    expect((await b.teamFeed(home.member, key)).sent).toEqual([{ rid, state: 'sending', err: null }]);
    vi.advanceTimersByTime(TEAM_REPLY_DELAY_MS);
    const feed = await b.teamFeed(home.member, key);
    expect(feed.sent).toEqual([{ rid, state: 'ok', err: null }]);
    expect(feed.status).toBe('questing');
    expect(texts(feed.msgs)).toEqual(['나'.repeat(45), `(데모 — 다른 PC 세션의 답) "${'나'.repeat(40)}" 잘 받았어요.`]);
    expect(feeds).toEqual([{ member: home.member, session: key }]);
  });

  it('delivers nothing after the team was left', async () => {
    const { b } = withTeam();
    const home = (await b.getTeam()).members.find((m) => m.canTalk)!;
    const key = home.sessions!.find((s) => s.talk)!.key;
    const feeds: unknown[] = [];
    b.onRemoteFeed((f) => feeds.push(f));
    const rid = await b.teamSend(home.member, key, 'hi', []);
    await b.teamLeave();
    vi.advanceTimersByTime(TEAM_REPLY_DELAY_MS);
    expect(feeds).toEqual([]);
    expect(await b.teamFeed(home.member, key)).toMatchObject({ msgs: [], sent: [{ rid, state: 'sending' }] });
  });

  it('refuses empty messages and PCs or sessions that take none', async () => {
    const { b } = withTeam();
    const [, home, colleague] = (await b.getTeam()).members;
    const key = home.sessions![0].key;
    await expect(b.teamSend(home.member, key, ' \n ', [])).rejects.toBe('보낼 말을 적어 주세요');
    await expect(b.teamSend(colleague.member, colleague.sessions![0].key, 'hi', [])).rejects.toMatch(/^그 PC 가 이 PC 의 말을 받도록 허락하지 않았어요/);
    await expect(b.teamSend(home.member, 'ffffffff', 'hi', [])).rejects.toMatch(/^그 세션은 지금 말을 받을 수 없어요/);
  });

  it('removes a decided request of the other PC 1.5 s later', async () => {
    const { b, pushed } = withTeam();
    const home = (await b.getTeam()).members.find((m) => m.canApprove)!;
    const [first, second] = home.asks!;
    await expect(b.teamDecide(home.member, first.rid, 'Allow' as 'allow')).rejects.toBe('결재·반려만 할 수 있어요');
    await b.teamDecide(home.member, first.rid, 'deny');
    vi.advanceTimersByTime(TEAM_DECIDE_DELAY_MS - 1);
    expect((await b.getTeam()).members[1].asks).toHaveLength(2);
    vi.advanceTimersByTime(1);
    const after = pushed[pushed.length - 1].members[1];
    expect(after.asks!.map((a) => a.rid)).toEqual([second.rid]);
    expect(after.sessions!.find((s) => s.key === first.key)!.waiting).toBe(1);
    await expect(b.teamDecide(home.member, first.rid, 'allow')).rejects.toBe('이미 끝났거나 이 PC 에 맡기지 않은 결재예요');
  });

  it('grants and withdraws keys of verified other PCs only', async () => {
    const { b } = withTeam();
    const team = await b.getTeam();
    const other = team.members[2].pk!;
    await expect(b.teamApprover(team.myPk, true)).rejects.toMatch(/^서명이 확인된 다른 PC 만 고를 수 있어요\(그 PC 가 0\.2\.6/);
    await expect(b.teamTalker('bogus', true)).rejects.toMatch(/0\.2\.11 이상/);
    expect((await b.teamApprover(other, true)).approvers).toEqual([other]);
    expect((await b.teamApprover(other, true)).approvers).toEqual([other]);
    expect((await b.teamTalker(other, true)).talkers).toEqual([other]);
    expect((await b.teamApprover(other, false))).toMatchObject({ approvers: [], talkers: [other] });
    expect((await b.teamRotate())).toMatchObject({ approvers: [], talkers: [] });
  });

  it('merges display name and folder sharing', async () => {
    const { b } = withTeam();
    await b.teamSet({ shareFolders: true });
    const named = await b.teamSet({ displayName: '  ' + '가'.repeat(40) });
    expect(named).toMatchObject({ shareFolders: true, displayName: '가'.repeat(30) });
    expect(named.members[0].name).toBe('가'.repeat(30));
    expect(await b.teamSet(null as unknown as {})).toMatchObject({ shareFolders: true, displayName: '가'.repeat(30) });
  });
});

describe('demo phone', () => {
  it('pairs one phone, merges its settings, test-pushes only when paired', async () => {
    const b = quiet();
    const pushed: unknown[] = [];
    b.onPhone((p) => pushed.push(p));
    expect(await b.phoneTestPush()).toBe(0);
    const pairing = await b.phonePair();
    expect(pairing.link).toMatch(/^https:\/\//);
    expect(pairing.qr.startsWith('<svg')).toBe(true);
    expect(await b.phoneStatus()).toMatchObject({ paired: true, subs: 1, phones: [{ push: true }] });
    expect(await b.phoneTestPush()).toBe(1);
    expect(await b.phoneSet({ approve: false })).toMatchObject({ approve: false, push: 'away' });
    expect(await b.phoneSet({ push: 'off', approve: null })).toMatchObject({ approve: false, push: 'off' });
    expect(await b.phoneSet(null as unknown as {})).toMatchObject({ approve: false, push: 'off' });
    expect(await b.phoneUnpair()).toMatchObject({ paired: false, phones: [] });
    expect(await b.phoneTestPush()).toBe(0);
    expect(pushed).toHaveLength(5);
  });
});

describe('demo diary', () => {
  it.each([
    [0, 1, 0, 20], [19, 1, 0, 20], [20, 2, 20, 80], [79, 2, 20, 80], [80, 3, 80, 180], [2000, 11, 2000, 2420], [1999, 10, 1620, 2000],
  ])('xp %i is level %i from %i to %i', (xp, level, levelFrom, levelTo) => {
    expect(levelOf(xp)).toEqual({ level, levelFrom, levelTo });
  });

  it('spans 120 days ending today, newest first, with consistent sums', () => {
    const now = new Date(2025, 5, 15, 14, 0).getTime();
    const diary = sampleDiary(now);
    expect(diary.days[0].date).toBe('2025-06-15');
    expect(diary.since).toBe('2025-02-16');
    expect(diary.days.map((d) => d.date)).toEqual([...diary.days.map((d) => d.date)].sort().reverse());
    expect(diary.days.every((d) => d.xp === dayXp(d))).toBe(true);
    expect(diary.xp).toBe(diary.days.reduce((n, d) => n + d.xp, 0));
    expect(diary).toMatchObject({ ...levelOf(diary.xp), todayActive: true, activeDays: diary.days.length });
    expect(diary.streak).toBeGreaterThanOrEqual(3);
    expect(diary.bestStreak).toBeGreaterThanOrEqual(diary.streak);
    expect(diary.totals.workMs).toBe(diary.days.reduce((n, d) => n + d.workMs, 0));
  });
});

describe('demo workshop', () => {
  it('holds two sub-agents, three MCP servers and two skills, and changes them', async () => {
    const b = quiet();
    const ws = await b.getWorkshop();
    expect([ws.agents.length, ws.mcp.length, ws.skills.length]).toEqual([2, 3, 2]);
    const [reviewer] = ws.agents;
    const moved = await b.saveAgent({ ...reviewer, name: 'reviewer-2' }, reviewer.path);
    expect(moved).toBe('/home/me/.claude/agents/reviewer-2.md');
    expect((await b.getWorkshop()).agents.map((a) => a.name).sort()).toEqual(['api-tester', 'reviewer-2']);
    await expect(b.saveAgent({ ...reviewer, name: 'Bad_Name' }, null)).rejects.toMatch(/^이름은 영문 소문자/);
    expect(await b.deleteAgent(moved)).toBeNull();
    await expect(b.deleteAgent(moved)).rejects.toBe('지울 수 없는 파일이에요');
  });

  it('saves, checks and removes MCP servers with answers marked as demo', async () => {
    const b = quiet();
    const saved = await b.mcpSave('project', '/home/me/work/api-server', 'docs-api', { url: 'https://docs.example/mcp', headers: { 'X-Key': 'abcd' } });
    expect(saved).toMatch(/\(데모\)$/);
    const entry = (await b.getWorkshop()).mcp.find((m) => m.name === 'docs-api')!;
    expect(entry).toMatchObject({ kind: 'http', url: 'https://docs.example/mcp', headers: [['X-Key', 'abcd']], oauth: false });
    expect(await b.mcpCheck('/home/me/work/api-server', 'docs-api')).toMatch(/Status: ✓ Connected[\s\S]*\(데모\)$/);
    expect(await b.mcpCheck('/home/me/work/api-server', 'sentry')).toMatch(/Status: ⚠ Needs authentication/);
    expect(await b.mcpRemove('project', '/home/me/work/api-server', 'docs-api')).toMatch(/\(데모\)$/);
    expect((await b.getWorkshop()).mcp).toHaveLength(3);
    await expect(b.mcpSave('User', '', 'x', {})).rejects.toBe('범위가 올바르지 않아요');
    await expect(b.mcpSave('user', '', 'a.b', {})).rejects.toBe('서버 이름은 영문·숫자·-_ 만');
    await expect(b.mcpCheck('', '--help')).rejects.toBe('이름이 올바르지 않아요');
    await b.mcpSave('project', '/home/me/work/api-server', 'repo-tool', { command: 'node', args: ['tool.js'] });
    await expect(b.mcpCheck('/home/me/work/api-server', 'repo-tool')).rejects.toMatch(/^이 서버는 프로젝트 파일/);
    expect(await b.mcpCheck('/home/me/work/api-server', 'repo-tool', true)).toMatch(/Command: node tool\.js/);
  });
});

describe('demo samples', () => {
  it('shows the month over budget and the update switch', async () => {
    expect(await quiet().getVault()).toMatchObject({ monthKrw: 600000, budgetKrw: 500000, budgetPct: 120 });
    expect(await quiet().getUpdate()).toMatchObject({ current: '0.2.7', available: null, ready: false });
    expect(await quiet('?update').getUpdate()).toMatchObject({ current: '0.2.7', available: '0.2.8', ready: true });
    const b = quiet();
    expect((await b.setAutoUpdate(false)).auto).toBe(false);
    expect((await b.checkUpdate()).auto).toBe(false);
  });

  it('lists two market themes and installs by id', async () => {
    const b = quiet();
    const top = await b.marketList('top');
    expect(top).toHaveLength(2);
    expect((await b.marketList('new')).map((t) => t.id)).toEqual([...top].reverse().map((t) => t.id));
    expect(await b.marketInstall(top[1].id)).toBe(top[1].id);
  });

  it('has rate limits for two accounts', async () => {
    const limits = await quiet().getLimits();
    expect(Object.keys(limits)).toEqual(['기본', 'work']);
    expect(Object.values(limits).every((l) => l.updated > 0 && l.fiveHour && l.sevenDay)).toBe(true);
  });

  it.each([
    ['today', 0, 24], ['yesterday', 0, 24], ['week', 0, 168], ['month', 2, 720], ['quarter', 1, 2160],
  ] as const)('answers the %s timeline %i periods back over %i hours', async (range, shift, hours) => {
    const now = new Date(2025, 5, 15, 14, 0).getTime();
    vi.setSystemTime(now);
    const t = await quiet().getTimeline(range, shift);
    expect((t.to - t.from) / 3_600_000).toBe(hours);
    const latest = range === 'today' ? new Date(2025, 5, 16).getTime() : range === 'yesterday' ? new Date(2025, 5, 15).getTime() : now;
    expect(t.to).toBe(latest - shift * (t.to - t.from));
    expect(t.events.map((e) => e.ts)).toEqual([...t.events.map((e) => e.ts)].sort((a, b) => b - a));
    expect(t.lanes.every((l) => l.spans.every(([s, e]) => s >= t.from && e <= Math.min(t.to, now)))).toBe(true);
    expect(t.events.every((e) => t.lanes.some((l) => l.id === e.lane))).toBe(true);
    expect(t.summary.decisions).toBe(t.events.filter((e) => e.k === 'decision').length);
  });

  it('builds the board of the asked repository', async () => {
    const b = quiet();
    const first = await b.getBoard(null, false);
    expect(first.board!.root).toBe(first.repos[0].root);
    const second = await b.getBoard(first.repos[1].root, true);
    expect(second.board!.name).toBe('api-server');
    expect(second.sessions.map((s) => s.id)).toEqual(['demo-await']);
  });

  it('changes the ledger with the range', async () => {
    const b = quiet();
    const [today, month] = [await b.getLedger('today'), await b.getLedger('month')];
    expect(month.decisions).toBeGreaterThan(today.decisions);
    expect(month.since).toBeLessThanOrEqual(today.since);
  });
});

describe('demo state', () => {
  it('pushes every state change to the state handlers', async () => {
    const b = quiet();
    const states: StateSnapshot[] = [];
    b.onState((s) => states.push(s));
    await b.chatOpen('/home/me/x');
    expect(states[states.length - 1].adventurers.some((s) => s.name === 'x' && s.chat === 1)).toBe(true);
  });

  it('gives each handler its own copy, and a throwing handler stops neither the others nor the call', async () => {
    const b = quiet();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: number[] = [];
    expect(b.onState((s) => {
      s.adventurers.length = 0;
      throw new Error('page fault');
    })).toBeUndefined();
    b.onState((s) => seen.push(s.adventurers.length));
    const count = (await b.getState()).adventurers.length;
    await expect(b.decide(101, 'allow')).resolves.toBeNull();
    expect(seen).toEqual([count]);
    expect((await b.getState()).adventurers).toHaveLength(count);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it('keeps no reference to the preferences the page passes or gets', async () => {
    const b = quiet();
    const hours = [1320, 420];
    const got = await b.setPrefs({ quietHours: hours });
    hours[0] = 0;
    got.quietHours![1] = 0;
    expect((await b.getPrefs()).quietHours).toEqual([1320, 420]);
  });

  it('answers two waiting test requests each on its own, in one session that leaves with the last', async () => {
    const b = quiet();
    const first = b.testRequest();
    const second = b.testRequest();
    const tests = (await b.getState()).adventurers.filter((s) => s.id === TEST_SESSION);
    expect(tests).toHaveLength(1);
    const [a, c] = tests[0].pending.map((p) => p.reqId);
    await b.decide(c, 'deny');
    await expect(second).resolves.toBe('deny');
    expect((await b.getState()).adventurers.find((s) => s.id === TEST_SESSION)!.pending).toHaveLength(1);
    await b.decide(a, 'always');
    await expect(first).resolves.toBe('allow');
    expect((await b.getState()).adventurers.some((s) => s.id === TEST_SESSION)).toBe(false);
  });

  it('saves a theme over the stored one with the same id and deletes by id', async () => {
    const b = demoBridge({ query: '', userThemes: ['{"id":"sea","name":"바다"}'] });
    expect(await b.saveTheme('{"id":"sea","name":"바다 2"}')).toBe('sea');
    await b.saveTheme('{"id":"sky","name":"하늘"}');
    expect(await b.listThemes()).toEqual([{ id: 'sea', name: '바다 2' }, { id: 'sky', name: '하늘' }]);
    await b.deleteTheme('sea');
    expect(await b.listThemes()).toEqual([{ id: 'sky', name: '하늘' }]);
  });
});

describe('demo as this version\'s native side', () => {
  it('fails the commands the native side lacks in Korean and answers the others', async () => {
    const b = quiet('?native');
    // Any operation whose command the contract does not list yet.
    const lacking = (Object.keys(COMMAND_PARAMS) as CommandOp[]).find((op) => !nativeHas(op) && op !== 'setQuiet');
    if (lacking) await expect((b[lacking] as () => Promise<unknown>)()).rejects.toBe('이 기능은 이 버전에는 아직 없어요');
    expect((await b.getTeam()).enabled).toBe(false);
    expect((await b.getWorkshop()).userDir).toBe('/home/me/.claude');
    expect(await b.termList()).toHaveLength(1);
    expect((await b.getPrefs()).themeId).toBe('fantasy-quarn');
    expect((await quiet().getTeam()).enabled).toBe(false);
  });
});
