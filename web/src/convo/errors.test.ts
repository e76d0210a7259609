import { describe, expect, it } from 'vitest';
import { friendlyError, isLoginError } from './errors';

describe('friendly error texts', () => {
  it.each([
    ['Claude AI usage limit reached|1717000000', '사용 한도에 닿았어요 — 회복되면 다시 보내 주세요'],
    ['5-hour limit reached ∙ resets 3pm', '사용 한도에 닿았어요 — 3pm 에 회복돼요'],
    ['Rate limit hit, resets at 10:30 am', '사용 한도에 닿았어요 — 10:30 am 에 회복돼요'],
    ['API Error: 429 Too Many Requests', '사용 한도에 닿았어요 — 회복되면 다시 보내 주세요'],
    ['API Error: 529 {"type":"overloaded_error"}', 'Claude 서버가 붐벼요 — 잠시 뒤 다시 보내 주세요'],
    ["error: unknown option '--input-format'", '에이전트(CLI)가 오래된 판이에요 — 시작 도우미(?)에서 업데이트해 주세요'],
    ['No conversation found with session ID: abc', '그 대화 기록을 찾지 못했어요 — 지난 대화에서 다시 열거나 새 대화로 시작해 주세요'],
    ['getaddrinfo ENOTFOUND api.anthropic.com', '인터넷에 닿지 않아요 — 연결을 확인해 주세요'],
    ['something else', 'something else'],
  ])('%s', (text, shown) => expect(friendlyError(text)).toBe(shown));

  it('cuts a long unknown error to 160 characters', () => {
    const shown = friendlyError('가'.repeat(200));
    expect(shown).toBe('가'.repeat(160) + '…');
  });
});

describe('login errors', () => {
  it.each([
    ['Failed to authenticate. API Error: 401', true],
    ['authentication_error: invalid x-api-key', true],
    ['OAuth token has expired', true],
    ['Invalid API key · Please run /login', true],
    ['Not logged in', true],
    ['로그인이 필요해요', true],
    ['HTTP 401', true],
    ['error 4012', false],
    ['API Error: 529 overloaded', false],
    ['', false],
  ])('%s → %s', (text, login) => expect(isLoginError(text)).toBe(login));
});
