import { afterEach, describe, expect, it } from 'vitest';
import { sampleMembers } from '../bridge/demoTeam';
import type { MemberView, TeamState } from '../bridge/types';
import { ackToast, forgetDecisions, recordAck, recordSent, rowState, rowsKey } from './askRow';
import {
  chipText, chipView, DEFAULT_RELAY, fingerprint, inviteText, memberWaiting, remoteAsks, sameNameMembers, sentText,
  sessionOrder, skippedText, staminaLines, summaryText, syncText,
} from './model';

const NOW = 1_800_000_000_000;

function team(members: MemberView[], more: Partial<TeamState> = {}): TeamState {
  return {
    enabled: true, relay: DEFAULT_RELAY, code: 'HM1.x', displayName: '민지', shareFolders: false, members, lastOk: NOW - 4000,
    error: null, myPk: members[0]?.pk ?? '', approvers: [], talkers: [], ...more,
  };
}

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe('key fingerprint', () => {
  it('is the hex of the first and last five bytes of a 32-byte key only', () => {
    const key = Array.from({ length: 32 }, (_, i) => (i === 0 ? 0x0a : i === 31 ? 0xff : i));
    expect(fingerprint(b64(key))).toBe('0a01020304-1b1c1d1eff');
    expect(fingerprint(b64(key.slice(0, 31)))).toBeNull();
    expect(fingerprint(b64([...key, 1]))).toBeNull();
    expect(fingerprint('not base64!')).toBeNull();
    expect(fingerprint(undefined)).toBeNull();
  });
});

describe('what waits', () => {
  const members = sampleMembers('민지', NOW);

  it('counts nothing of a card whose signature is in doubt', () => {
    const laptop = members[1];
    expect(memberWaiting(laptop)).toBe(2);
    for (const trust of ['forged', 'changed', 'stale'] as const) expect(memberWaiting({ ...laptop, trust })).toBe(0);
    expect(memberWaiting({ ...laptop, trust: 'unsigned' })).toBe(2);
    const t = team([members[0], { ...laptop, trust: 'forged' }, members[2], members[3]]);
    expect(chipView(t)).toMatchObject({ hidden: false, online: 2, waiting: 0, hot: false });
    expect(summaryText(t)).toBe('3명 · PC 4대 · 결재 요청·질문 대기 다른 PC 0 · 이 PC 1');
  });

  it('the chip shows online other PCs and what waits on them, or the sync problem', () => {
    const t = team(members);
    const v = chipView(t);
    expect(v).toMatchObject({ online: 2, waiting: 2, hot: true, err: false });
    expect(chipText(v)).toBe(' 팀 PC · 대기 2');
    expect(v.title).toBe('팀·여러 PC — 켜져 있는 다른 PC 2대, 결재 요청·질문 대기 2건');
    const broken = chipView(team(members, { error: '중계 서버에 닿지 않았어요' }));
    expect(broken).toMatchObject({ err: true, title: '팀 동기화 문제: 중계 서버에 닿지 않았어요' });
    expect(chipView(team(members, { enabled: false })).hidden).toBe(true);
  });

  it('lists the requests of online PCs that lent their approvals, oldest first', () => {
    const t = team(members);
    const asks = remoteAsks(t);
    expect(asks.map((a) => a.ask.summary)).toEqual(['git push origin main', 'posts/2025-notes.md 에 쓰기']);
    expect(remoteAsks(team([members[0], { ...members[1], online: false }]))).toEqual([]);
    expect(remoteAsks(team([{ ...members[1], canApprove: false }]))).toEqual([]);
    expect(remoteAsks(team(members, { enabled: false }))).toEqual([]);
  });

  it('summarises people, PCs and the sync state', () => {
    const quiet = members.map((m) => ({ ...m, sessions: [], asks: [] }));
    expect(summaryText(team(quiet))).toBe('3명 · PC 4대 · 기다리는 것 없음');
    expect(syncText(team(quiet), NOW)).toBe('동기화 4초 전');
    expect(syncText(team(quiet, { lastOk: 0 }), NOW)).toBe('처음 동기화 중…');
    expect(syncText(team(quiet, { error: '방을 읽지 못했어요' }), NOW)).toBe('⚠ 방을 읽지 못했어요');
  });
});

describe('cards', () => {
  const [me, laptop, other] = sampleMembers('민지', NOW);

  it('marks alike names on other PCs that were granted nothing', () => {
    const twin = { ...other, member: 'twin', name: other.name, pk: 'dHdpbg==' };
    expect([...sameNameMembers(team([me, other, twin]))].sort()).toEqual([other.member, 'twin'].sort());
    const granted = team([me, other, twin], { approvers: [other.pk!] });
    expect([...sameNameMembers(granted)]).toEqual(['twin']);
    // This PC and its own laptop share a name, but this PC is never marked.
    expect([...sameNameMembers(team([me, laptop]))]).toEqual([laptop.member]);
  });

  it('orders sessions most waiting first and keeps the rest in order', () => {
    const s = laptop.sessions!;
    const asking = { ...s[1], key: 'q', question: true };
    expect(sessionOrder([s[1], asking, s[0]]).map((x) => x.key)).toEqual([s[0].key, 'q', s[1].key]);
  });

  it('names accounts only when there are several and warns from 80 % in five hours', () => {
    expect(staminaLines(me)).toEqual([
      { account: '기본', text: '5시간 46% · 주간 22%', warn: false },
      { account: 'work', text: '5시간 12% · 주간 40%', warn: false },
    ]);
    expect(staminaLines(laptop)).toEqual([{ account: null, text: '5시간 81% · 주간 35%', warn: true }]);
    expect(staminaLines(other)).toEqual([{ account: null, text: '5시간 23% · 주간 —', warn: false }]);
  });

  it('says what is sent, more when approvals and messages are lent', () => {
    const plain = sentText(team([me]));
    expect(plain).toHaveLength(1);
    expect(plain[0]).toContain('그 밖의 명령·코드·대화·경로는 보내지 않아요');
    expect(plain[0].endsWith('서버: 톨바네 기본 중계 서버')).toBe(true);
    const lent = sentText(team([me], { approvers: ['k'], talkers: ['k'], shareFolders: true, relay: 'https://r.example' }));
    expect(lent[0]).toContain('·폴더·PC·계정 이름·결재 대기의 도구·요약(명령 앞부분) — 결재 맡기기를 켜서·말 보내기를');
    expect(lent[0]).toContain('그 밖의 코드·대화·경로는');
    expect(lent[0].endsWith('서버: https://r.example')).toBe(true);
    expect(lent[1].startsWith('🔑 결재 맡기기:')).toBe(true);
  });

  it('puts the code between empty lines in the invitation', () => {
    const lines = inviteText('HM1.abc').split('\n');
    expect(lines[0]).toBe('톨바네 팀 방 초대예요.');
    expect(lines.slice(4, 7)).toEqual(['', 'HM1.abc', '']);
    expect(lines.at(-1)).toBe('※ 이 코드는 방 열쇠예요. 팀 밖으로 보내지 마세요.');
  });
});

describe('decisions sent to other PCs', () => {
  afterEach(() => forgetDecisions());

  it('shows the sent decision for a minute, then the buttons again unless a result came', () => {
    recordSent('r1', 'deny', NOW);
    expect(rowState('r1', NOW + 59_999)).toEqual({ kind: 'sending', text: '반려 보냄 — 그 PC 가 받는 중…' });
    expect(rowState('r1', NOW + 60_000)).toEqual({ kind: 'buttons' });
    const before = rowsKey(['r1'], NOW);
    recordAck({ rid: 'r1', ok: false, err: null, pc: '', decision: 'deny' });
    expect(rowState('r1', NOW + 60_000)).toEqual({ kind: 'result', ok: false, text: '반영 안 됨 — 그 PC 가 따르지 못했어요' });
    expect(rowsKey(['r1'], NOW)).not.toBe(before);
  });

  it('words the acknowledgement with the right particle and falls back to 그 PC', () => {
    expect(ackToast({ rid: 'a', ok: true, err: null, pc: '노트북', decision: 'allow' })).toEqual({ text: '노트북 가 결재를 따랐어요', bad: false });
    expect(ackToast({ rid: 'a', ok: true, err: null, pc: '', decision: 'deny' }).text).toBe('그 PC 가 반려를 따랐어요');
    expect(ackToast({ rid: 'a', ok: false, err: null, pc: '', decision: 'deny' })).toEqual({ text: '그 PC 에 반영되지 않았어요 — 이미 끝난 요청이에요', bad: true });
  });
});

describe('entries left unread', () => {
  it('names each by member, or as unknown, with its size', () => {
    expect(skippedText(team([]))).toBeNull();
    expect(skippedText(team([], { skipped: [] }))).toBeNull();
    const skipped = [{ member: 'c0ffee00c0ffee00', bytes: 1_048_600 }, { member: '', bytes: 980_000 }];
    expect(skippedText(team([], { skipped }))).toBe('너무 커서 건너뛴 항목: c0ffee00c0ffee00 (1.0MB), 알 수 없는 멤버 (980KB)');
  });
});
