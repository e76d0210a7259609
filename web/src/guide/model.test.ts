import { describe, expect, it, vi } from 'vitest';
import type { CliStatus, CodexStatus, HookStatus } from '../bridge/types';
import { connectItems } from './connect';
import {
  agentRow, connectedItems, hooksConnected, judgeTest, missingItems, trustStepShown, type GuideStatuses,
} from './model';

const cli = (c: Partial<CliStatus> = {}): CliStatus => ({ claude: null, codex: null, home: '/home/me', claudeLogin: null, codexLogin: null, claudeApp: false, ...c });
const codex = (c: Partial<CodexStatus> = {}): CodexStatus => ({
  found: false, installed: false, current: false, trustRecorded: false, trusted: 0, total: 0, hooksPath: '', error: null, ...c,
});
const hooks = (accounts: [boolean, boolean][], statusline: HookStatus['statusline'] = 'none'): HookStatus => ({
  installed: accounts.some(([i]) => i), settingsPath: '', backupPath: null, port: 47821, error: null, statusline,
  accounts: accounts.map(([installed, used], n) => ({ label: 'a' + n, display: 'a' + n, dir: '/d' + n, auto: true, installed, used, current: true, statusline })),
});

describe('setup guide checklist', () => {
  it('the Claude desktop app alone counts as an agent and offers the CLI; the test waits for the hooks', () => {
    const s: GuideStatuses = { cli: cli(), codex: codex(), hooks: hooks([[false, true]]) };
    expect(agentRow(s, 'claude')).toMatchObject({ state: '✓ 데스크톱 앱', button: 'CLI 설치(대화창용)', kind: 'install-claude', main: true });
    expect(missingItems(s)).toEqual(['Claude Code', '한도 보기']);
    expect(hooksConnected(s)).toBe(false);
  });

  it('hooks count as connected only when every account has them', () => {
    expect(hooksConnected({ cli: null, codex: null, hooks: hooks([[true, true], [false, true]]) })).toBe(false);
    expect(hooksConnected({ cli: null, codex: null, hooks: hooks([[true, true], [true, false]]) })).toBe(true);
  });

  it('a foreign status line is neither missing nor connected', () => {
    const s: GuideStatuses = { cli: cli({ claude: '/bin/claude' }), codex: null, hooks: hooks([[true, true]], 'foreign') };
    expect(missingItems(s)).toEqual([]);
    expect(connectedItems(s)).toEqual(['Claude Code']);
  });

  it('rows by what was found: never logged in, logged in, nothing', () => {
    const s: GuideStatuses = { cli: cli({ claude: '/bin/claude', claudeLogin: false, codex: '/bin/codex', codexLogin: true }), codex: null, hooks: null };
    expect(agentRow(s, 'claude')).toMatchObject({ state: '설치됨 · 로그인 전', line: '/bin/claude', button: '로그인하기', kind: 'login-claude', main: true });
    expect(agentRow(s, 'codex')).toMatchObject({ state: '✓ 설치됨', button: '다시 로그인', kind: 'login-codex', main: false });
    expect(agentRow({ cli: null, codex: null, hooks: null }, 'codex')).toMatchObject({ state: '없음', button: 'Codex 설치', kind: 'install-codex' });
  });

  it('the trust step shows once Codex is connected', () => {
    const s: GuideStatuses = { cli: cli(), codex: codex({ found: true, installed: true, current: true }), hooks: null };
    expect(trustStepShown(s)).toBe(true);
    expect(trustStepShown({ ...s, codex: codex({ found: true, installed: true, current: false }) })).toBe(false);
    expect(missingItems({ ...s, codex: codex({ found: true, installed: true, current: false }) })).toEqual(['Codex']);
  });

  it.each([
    ['allow', true, "'결재' 신호가"], ['deny', true, "'반려' 신호가"], ['unsigned', false, '서명이 맞지 않거나'], ['none', false, '시험 요청이 끝났어요'],
  ])('test answer %s', (answer, ok, text) => {
    const j = judgeTest(answer, { approve: '결재', deny: '반려' });
    expect(j.ok).toBe(ok);
    expect(j.message).toContain(text);
  });
});

describe('connecting', () => {
  it('tries every item in order, counts a hook status with an error as a failure and keeps going', async () => {
    const calls: string[] = [];
    const bridge = {
      installHooks: vi.fn(async () => (calls.push('hooks'), { error: '포트를 열지 못했어요' })),
      codexConnect: vi.fn(async () => (calls.push('codex'), Promise.reject('Codex 설정 폴더가 없어요'))),
      installStatusline: vi.fn(async () => (calls.push('line'), {})),
    };
    const r = await connectItems(bridge as never, ['Claude Code', 'Codex', '한도 보기']);
    expect(calls).toEqual(['hooks', 'codex', 'line']);
    expect(r).toEqual({ done: ['한도 보기'], failed: ['Claude Code: 포트를 열지 못했어요', 'Codex: Codex 설정 폴더가 없어요'] });
  });
});
