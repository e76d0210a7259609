import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, Goal } from '../bridge/types';
import { filterAxes } from './order';
import { goalSummary, originLine, statusChip } from './rowText';

const s = (id: string, more: Partial<Adventurer>): Adventurer => ({ ...blankSession(id, id, 0), ...more });
const NOW = 100_000_000;

describe('status chip', () => {
  it.each([
    ['working, silent just over two hours', s('a', { status: 'questing', updated: NOW - 7_200_001 }), '소식 없음', true],
    ['working, silent exactly two hours', s('a', { status: 'questing', updated: NOW - 7_200_000 }), '원정 중', false],
    ['idle for long is only idle', s('a', { status: 'idle', updated: NOW - 9_000_000 }), '쉬는 중', false],
  ])('%s', (_name, session, text, silent) => {
    const chip = statusChip(session, NOW);
    expect([chip.text, chip.silent]).toEqual([text, silent]);
  });

  it('says how long it has been silent', () => {
    expect(statusChip(s('a', { status: 'questing', updated: NOW - 3 * 3_600_000 }), NOW).title).toBe('3시간째 이 세션에서 아무 소식이 없어요 — 터미널에서 멈췄는지 확인해 보세요');
  });
});

describe('origin line', () => {
  it('is absent when every session has the same agent, account and machine', () => {
    const list = [s('a', {}), s('b', {})];
    expect(originLine(list[0], filterAxes(list))).toBeNull();
  });

  it('names only the axes with several values', () => {
    const list = [s('a', { agent: 'codex', machine: '작업실' }), s('b', { machine: '집' })];
    expect(originLine(list[0], filterAxes(list))).toBe('Codex · 작업실');
    const accounts = [s('a', { account: 'work' }), s('b', {})];
    expect(originLine(accounts[0], filterAxes(accounts))).toBe('work 계정');
  });
});

describe('goal summary', () => {
  const g = (text: string, status: Goal['status']): Goal => ({ id: text, text, status });

  it('shows the goal in progress, else the first pending one, or that all are done', () => {
    expect(goalSummary([g('a', 'completed'), g('b', 'pending'), g('c', 'in_progress')])).toMatchObject({ count: '목표 1/3', now: '▸ c', tip: '✓ a\n· b\n▸ c' });
    expect(goalSummary([g('a', 'completed'), g('b', 'pending'), g('c', 'pending')]).now).toBe('▸ b');
    expect(goalSummary([g('a', 'completed')]).now).toBe('다 했어요');
  });
});
