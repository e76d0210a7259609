import { describe, expect, it } from 'vitest';
import type { CodexStatus, HookAccount, HookStatus } from '../bridge/types';
import { testResultText } from './connect';
import { budgetOf, codexLine, hookState, quietHourOptions, sameFolder, selectedIndex, statuslineLine } from './texts';

const account = (label: string, installed: boolean, current = true, display = label): HookAccount => ({
  label, display, dir: `/home/me/.claude-${label}`, auto: true, installed, used: true, current, statusline: 'none',
});
const hooks = (installed: boolean, accounts: HookAccount[]): HookStatus => ({
  installed, settingsPath: '~/.claude/settings.json', backupPath: null, port: 1, error: null, statusline: 'none', accounts,
});

describe('the Claude Code connection state', () => {
  it.each([
    ['a stale hook names its account and wins over the rest', hooks(true, [account('기본', true), account('work', true, false, '회사')]), 'stale', '△ 연결 정보가 달라요 — 회사 계정의', '결재 연결 다시 하기'],
    ['some of several accounts', hooks(true, [account('기본', true), account('work', false), account('lab', false, true, '')]), 'partial', '◐ 일부만 연결 — 계정 3개 중 1개. work, lab 계정의', '나머지 계정도 연결'],
    ['all installed', hooks(true, [account('기본', true)]), 'on', '● 연결됨 — 도구 이름과 권한 요청이 여기로 와요', '결재 연결 다시 하기'],
    ['none installed', hooks(false, [account('기본', false), account('work', false)]), 'off', '○ 연결 안 됨 — 세션은 보이지만 권한 확인은 터미널에서만', '연결하기'],
  ])('%s', (_name, h, state, line, connect) => {
    const s = hookState(h);
    expect(s.state).toBe(state);
    expect(s.line.startsWith(line)).toBe(true);
    expect(s.connect).toBe(connect);
  });
});

describe('the Codex state line', () => {
  const base: CodexStatus = { found: true, installed: true, current: true, trustRecorded: true, trusted: 9, total: 9, hooksPath: '', error: null };
  it.each([
    ['not found', { found: false, installed: false, total: 0 }, '이 PC 에서 Codex 를 찾지 못했어요'],
    ['not installed', { installed: false, total: 0 }, '○ 연결 안 됨'],
    ['moved', { current: false }, '△ 앱 위치가 바뀌었어요 — 다시 연결해 주세요 (9/9개 신뢰)'],
    ['not all trusted', { trusted: 4 }, "△ 연결됨 — Codex 에서 '모두 신뢰'해야 실행돼요 (4/9개 신뢰)"],
    ['trusted', {}, '● 연결됨 — Codex 에서 모두 신뢰했어요 (9/9개 신뢰)'],
  ])('%s', (_name, change, line) => {
    expect(codexLine({ ...base, ...change })).toBe(line);
  });
});

describe('settings values', () => {
  it('adds a stored quiet-hours pair that is not a choice, selected and written as times', () => {
    const odd = quietHourOptions([60, 300]);
    expect(odd.at(-1)).toEqual({ label: '01:00 ~ 05:00', value: [60, 300], selected: true });
    expect(odd.filter((o) => o.selected)).toHaveLength(1);
    expect(quietHourOptions([1320, 480]).map((o) => o.selected)).toEqual([false, true, false, false, false]);
    expect(quietHourOptions(undefined)[0]).toMatchObject({ label: '끔', selected: true });
  });

  it.each([['300000', 300000], ['', 0], ['abc', 0], ['-5', 0], [' 1e4 ', 10000]])('budget field %j saves %d', (text, n) => {
    expect(budgetOf(text)).toBe(n);
  });

  it('selects the stored option, else the first', () => {
    const opts = [['a', 'auto'], ['b', 'calm']] as const;
    expect(selectedIndex(opts, 'calm')).toBe(1);
    expect(selectedIndex(opts, undefined)).toBe(0);
  });

  it('compares folders ignoring case and trailing separators', () => {
    expect(sameFolder('/Home/Me/.claude-work/', '/home/me/.claude-work')).toBe(true);
    expect(sameFolder('/home/me/.claude-work2', '/home/me/.claude-work')).toBe(false);
  });

  it('names the status line states', () => {
    expect(statuslineLine('foreign')).toBe('○ 직접 만든 상태줄이 있어 바꾸지 않았어요');
    expect(statuslineLine('none')).toBe('○ 연결 안 됨');
  });

  it('reads the connection test answers', () => {
    expect(testResultText('deny')).toEqual({ text: "연결 시험 성공 — '반려' 신호가 Claude Code 까지 갔어요", bad: false });
    expect(testResultText('unsigned').bad).toBe(true);
    expect(testResultText('closed').text.startsWith('시험 요청이 끝났어요')).toBe(true);
  });
});
