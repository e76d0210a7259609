import { describe, expect, it } from 'vitest';
import type { MemberView, RemoteAsk, SentState, SessionSnap, TeamState } from '../bridge/types';
import { T } from '../theme/theme';
import { draftKeyOf, remoteRefusal, remoteSides, whereIs } from './composeLogic';
import { remoteAsks, remoteDescriptor, remoteLine, remoteStateText } from './remote';

const snap = (key: string, label: string, more: Partial<SessionSnap> = {}): SessionSnap => ({
  key, agent: 'claude', account: '기본', label, status: 'questing', tool: 'Edit', waiting: 0, question: false,
  costKrw: 0, contextPct: null, model: null, companions: 0, talk: true, ...more,
});
const member = (id: string, more: Partial<MemberView> = {}): MemberView => ({
  member: id, me: false, online: true, unreadable: false, trust: 'ok', canApprove: true, canTalk: true, ...more,
});
const ask = (rid: string, session: string, key?: string): RemoteAsk => ({ rid, session, tool: 'Bash', summary: 'ls', risks: [], since: 0, key });
const team = (members: MemberView[]): TeamState => ({
  enabled: true, relay: '', code: '', displayName: '', shareFolders: false, members, lastOk: 0, error: null, myPk: '', approvers: [], talkers: [],
});

describe('the descriptor of another PC session', () => {
  it('names the PC, keys the id by member and session and carries the snapshot', () => {
    const d = remoteDescriptor(member('m1', { machine: '노트북', name: '민수' }), snap('0a1b2c3d', 'blog', { costKrw: 640, model: 'opus' }));
    expect(d.id).toBe('remote:m1:0a1b2c3d');
    expect(d.name).toBe('노트북 · blog');
    expect(d.remote).toEqual({ member: 'm1', session: '0a1b2c3d', pc: '노트북' });
    expect([d.cwd, d.costKrw, d.model, d.pending.length, d.chat]).toEqual(['', 640, 'opus', 0, null]);
  });

  it.each([
    [{ machine: '', name: '민수' }, '민수'],
    [{ machine: '', name: '' }, '다른 PC'],
  ])('falls back to the member name, then to a plain word (%o)', (names, pc) => {
    expect(remoteDescriptor(member('m1', names), snap('k', 'x')).remote?.pc).toBe(pc);
  });

  it('keeps its draft apart and always composes in the remote mode', () => {
    const d = remoteDescriptor(member('m1', { machine: 'pc' }), snap('k1', 'x'));
    expect(draftKeyOf(d)).toBe('remote|m1|k1');
    expect(draftKeyOf({ ...d, remote: undefined })).toBe('remote:m1:k1');
    expect(whereIs(d, [], [d]).mode).toBe('remote');
  });
});

describe('the state words of a feed', () => {
  it.each([
    ['questing', 'Edit', `${T.questing} 중 · Edit`],
    ['awaiting', null, T.awaiting],
    ['returned', null, T.returned],
    ['injured', null, T.injured],
    ['idle', null, '쉬는 중'],
    ['entering', null, '들어오는 중'],
    ['leaving', 'Read', '나가는 중 · Read'],
    ['napping', null, 'napping'],
  ])('%s with tool %s', (status, tool, text) => {
    expect(remoteStateText(status, tool)).toBe(text);
  });
});

describe('the delivery line', () => {
  const st = (rid: string, state: SentState['state'], err: string | null = null): SentState => ({ rid, state, err });
  const mine = (...rids: string[]) => new Map(rids.map((r) => [r, `말 ${r}`]));

  it.each([
    ['before any feed', null, [], mine(), '', 'pc에서 대화를 받아 오는 중…'],
    ['a feed with no state text', '', [], mine(), '', 'pc · 연결됨'],
    ['sending', '쉬는 중', [st('a', 'sending')], mine('a'), 'busy', 'pc · 쉬는 중 · ● 보내는 중'],
    ['taken', '쉬는 중', [st('a', 'ok')], mine('a'), '', 'pc · 쉬는 중 · ✓ 그 세션에 들어갔어요'],
    ['refused with a reason', 'x', [st('a', 'err', '시간이 지났어요')], mine('a'), 'bad', 'pc · x · 보내지 못함: 시간이 지났어요'],
    ['refused without a reason', 'x', [st('a', 'err')], mine('a'), 'bad', 'pc · x · 보내지 못함: 알 수 없는 오류'],
    ['states of messages sent elsewhere', 'x', [st('z', 'err')], mine('a'), '', 'pc · x'],
    ['the newest sent shown, an older one still sending', 'x', [st('b', 'ok'), st('a', 'sending')], mine('a', 'b'), 'busy', 'pc · x · ✓ 그 세션에 들어갔어요'],
  ] as const)('%s', (_, state, sent, own, style, text) => {
    const line = remoteLine('pc', state, [...sent], own);
    expect([line.style, line.text]).toEqual([style, text]);
  });

  it('hands back the text of the failed message, and only of a failure', () => {
    expect(remoteLine('pc', 'x', [st('a', 'err')], mine('a')).failed).toEqual({ rid: 'a', text: '말 a' });
    expect(remoteLine('pc', 'x', [st('a', 'ok')], mine('a')).failed).toBeNull();
  });
});

describe('the asks shown for another PC session', () => {
  const laptop = member('m1', {
    sessions: [snap('k1', 'blog'), snap('k2', 'notes')],
    asks: [ask('r1', 'blog', 'k1'), ask('r2', 'blog'), ask('r3', 'notes', 'k2'), ask('r4', 'blog', 'k2')],
  });

  it('matches by key, and by the session label only when the ask has no key', () => {
    expect(remoteAsks(team([laptop]), 'm1', 'k1')?.asks.map((a) => a.rid)).toEqual(['r1', 'r2']);
    expect(remoteAsks(team([laptop]), 'm1', 'k2')?.asks.map((a) => a.rid)).toEqual(['r3', 'r4']);
  });

  it.each([
    ['no team state', null],
    ['approvals not lent', team([{ ...laptop, canApprove: false }])],
    ['this PC itself', team([{ ...laptop, me: true }])],
    ['another member', team([{ ...laptop, member: 'm2' }])],
    ['no ask for the session', team([{ ...laptop, asks: [ask('r3', 'notes', 'k2')] }])],
  ])('none with %s', (_, state) => {
    expect(remoteAsks(state, 'm1', 'k1')).toBeNull();
  });
});

describe('images for another PC', () => {
  it.each([
    ['image/png', 0, null],
    ['image/jpeg', 1, null],
    ['image/png', 2, '다른 PC 로는 이미지를 2장까지 보낼 수 있어요'],
    ['application/pdf', 0, '다른 PC 로는 이미지만 보낼 수 있어요'],
    ['', 0, '다른 PC 로는 이미지만 보낼 수 있어요'],
  ])('%s with %i attached', (type, attached, refusal) => {
    expect(remoteRefusal(type, attached)).toBe(refusal);
  });

  it.each([
    [4000, [1280, 896, 627, 439, 307, 215]],
    [500, [500, 350, 245, 172, 120, 84]],
  ])('tries six sides from at most 1280 for a longer side of %i', (longest, sides) => {
    expect(remoteSides(longest)).toEqual(sides);
  });
});
