import { describe, expect, it } from 'vitest';
import type { Adventurer, ChatInfo, TermInfo, UpdateStatus } from '../bridge/types';
import { barShown, barText, openWork, restartWarning, sectionLine } from './texts';

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  current: '0.2.7', available: '0.2.8', notes: null, ready: true, checking: false, error: null, managed: false, auto: true, checked: 0, ...over,
});
const chat = (over: Partial<ChatInfo>): ChatInfo => ({
  id: 1, agent: 'claude', sid: 's', cwd: '/w', account: '기본', pid: 1, started: 0, exited: null, busy: false, queued: 0,
  activity: null, error: null, lastEvent: 0, forkedFrom: null, ...over,
});
const term = (exited: number | null) => ({ id: 1, exited } as TermInfo);
const session = (pending: number, question = false) => ({
  status: question ? 'awaiting' : 'questing',
  pending: Array.from({ length: pending }, (_, i) => ({ reqId: i })),
  question: question ? { reqId: 9, items: [] } : null, terminalWait: false,
} as unknown as Adventurer);

describe('the update bar', () => {
  it('shows a ready, unmanaged, undismissed update only', () => {
    expect(barShown(status(), false)).toBe(true);
    expect(barShown(status({ managed: true }), false)).toBe(false);
    expect(barShown(status({ ready: false }), false)).toBe(false);
    expect(barShown(status(), true)).toBe(false);
    expect(barShown(null, false)).toBe(false);
  });

  it('reads the notes or the restart hint', () => {
    expect(barText(status({ notes: '빨라졌어요' }))).toBe('새 판 0.2.8 이 준비됐어요 — 빨라졌어요');
    expect(barText(status())).toBe('새 판 0.2.8 이 준비됐어요 — 다시 시작하면 바로 바뀌어요');
  });
});

describe('restarting into the update', () => {
  it('warns about one busy chat window and two waiting requests', () => {
    const w = openWork([chat({ busy: true }), chat({ exited: 5 })], [term(3)], [session(2)]);
    expect(w).toEqual({ open: 1, busy: 1, waiting: 2 });
    expect(restartWarning(w)).toBe('다시 켜면 앱 안 대화창·터미널 1개(일하는 중 1)가 닫히고, 기다리는 결재 요청·질문 2건은 원래 창(터미널)으로 넘어가요 — 괜찮으면 한 번 더 눌러 주세요');
  });

  it('counts queued turns as busy and leaves the busy part out when none', () => {
    expect(openWork([chat({ queued: 2 })], [], []).busy).toBe(1);
    expect(restartWarning({ open: 2, busy: 0, waiting: 0 })).toBe('다시 켜면 앱 안 대화창·터미널 2개가 닫히고 — 괜찮으면 한 번 더 눌러 주세요');
  });

  it('has nothing to warn about with nothing open or waiting', () => {
    expect(restartWarning(openWork([], [term(1)], [session(0)]))).toBeNull();
  });
});

describe('the update section line', () => {
  it.each([
    ['no status', null, '업데이트 상태를 읽지 못했어요.', true],
    ['checking', status({ ready: false, checking: true }), '지금 0.2.7 · 새 판을 확인하는 중…', false],
    ['ready', status(), '지금 0.2.7 · 새 판 0.2.8 을 받아 두었어요 — 다시 시작하면 바뀌어요', false],
    ['an error', status({ ready: false, error: '인터넷에 연결되지 않았어요' }), '지금 0.2.7 · 인터넷에 연결되지 않았어요', true],
    ['before any check', status({ ready: false }), '지금 0.2.7 · 아직 확인 전이에요', false],
  ])('%s', (_name, s, text, bad) => {
    expect(sectionLine(s)).toEqual({ text, bad });
  });

  it('names the time of the last check', () => {
    expect(sectionLine(status({ ready: false, checked: Date.UTC(2026, 0, 5, 3, 4) })).text).toMatch(/^지금 0\.2\.7 · 최신이에요 \(2026년 1월 5일 .+ 확인\)$/);
  });
});
