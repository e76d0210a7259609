import { describe, expect, it } from 'vitest';
import {
  phoneDecidedText, phoneNewText, quietFace, quietHeading, quitLines, remoteDecidedText, remoteMsgText, toastMs,
  welcomeBackText,
} from './texts';

describe('toast duration', () => {
  it.each([
    ['short text stays the minimum', 'x'.repeat(10), false, 3_200],
    ['a long error stays the maximum', 'x'.repeat(200), true, 10_000],
    ['60 ms a character otherwise', 'x'.repeat(100), false, 6_000],
    ['90 ms a character for errors', 'x'.repeat(100), true, 9_000],
    ['a long plain toast is capped too', 'x'.repeat(500), false, 10_000],
  ])('%s', (_name, text, bad, ms) => {
    expect(toastMs(text, bad)).toBe(ms);
  });
});

describe('quiet mode', () => {
  const now = 1_000_000_000;
  const min = 60_000;

  it('counts the minutes left down, rounded up', () => {
    const until = now + 30 * min;
    expect([0, 1_000, 59_999, 60_000, 29 * min + 1, 30 * min].map((t) => quietFace(until, now + t)))
      .toEqual(['🔕 30분', '🔕 30분', '🔕 30분', '🔕 29분', '🔕 1분', '🔕']);
  });

  it('shows "terminal only" for more than a day and nothing once off', () => {
    expect(quietFace(now + 10_000_000 * min, now)).toBe('🔕 터미널만');
    expect(quietFace(now + 86_400_000, now)).toBe('🔕 1440분');
    expect(quietFace(0, now)).toBe('🔕');
  });

  it('heads the menu with what is left, or what it does when off', () => {
    expect(quietHeading(now + 10_000_000 * min, now)).toBe('방해 금지 중 — 끌 때까지');
    expect(quietHeading(now + 90 * min - 1, now)).toBe('방해 금지 중 — 90분 남음');
    expect(quietHeading(now - 1, now)).toBe('결재는 터미널에서만');
  });
});

describe('quit confirmation lines', () => {
  it.each([
    [{ open: 2, busy: 0, waits: 0 }, ['· 앱 안 대화창·터미널 2개가 닫혀요']],
    [{ open: 3, busy: 1, waits: 2 }, ['· 앱 안 대화창·터미널 3개(일하는 중 1)가 닫혀요', '· 기다리는 결재 요청·질문 2건은 원래 창(터미널)으로 넘어가요']],
    [{ open: 0, busy: 0, waits: 1 }, ['· 기다리는 결재 요청·질문 1건은 원래 창(터미널)으로 넘어가요']],
    [{ open: 0, busy: 0, waits: 0 }, []],
  ])('%j', (q, lines) => {
    expect(quitLines(q)).toEqual(lines);
  });
});

describe('event toasts', () => {
  it.each([
    [remoteDecidedText({ from: '작업실-PC', decision: 'allow' }), '작업실-PC에서 결재했어요'],
    [remoteDecidedText({ from: '작업실-PC', decision: 'deny' }), '작업실-PC에서 반려했어요'],
    [phoneDecidedText({ from: '', decision: 'deny' }), '폰에서 반려했어요'],
    [phoneDecidedText({ from: '내 폰', decision: 'answer' }), '내 폰에서 답했어요'],
    [phoneDecidedText({ from: '내 폰', decision: 'allow' }), '내 폰에서 결재했어요'],
    [phoneNewText('Pixel'), '새 폰이 연결됐어요 — Pixel · 내 폰이 아니면 ⚙ 설정 › 폰 결재 › [연결 끊기]'],
    [remoteMsgText({ from: '집 PC', session: 'api-server' }), "집 PC에서 보낸 말을 'api-server' 세션에 넣었어요"],
    [welcomeBackText({ mins: 10, text: '결재 2 · 끝남 1' }), '10분 동안 기다린 일 — 결재 2 · 끝남 1'],
  ])('%s', (got, want) => {
    expect(got).toBe(want);
  });
});
