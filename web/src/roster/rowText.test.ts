import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, Companion, Goal, QuestionCard } from '../bridge/types';
import { T } from '../theme/theme';
import { filterAxes } from './order';
import { companionText } from '../ui/helpers';
import { doingText, goalSummary, originLine, statsLine, statusChip, waitsForAnswer } from './rowText';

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

describe('what a waiting session does', () => {
  const card = (reqId: number | null): QuestionCard => ({ text: '어느 쪽?', options: [], reqId, items: [], since: 1 });
  const wait = (more: Partial<Adventurer>) => s('a', { status: 'awaiting', terminalWait: true, ...more });

  it.each([
    ['an answerable question', wait({ question: card(7) }), '질문 · 어느 쪽?', true],
    ['a question only the terminal can answer', wait({ question: card(null) }), '질문 · 어느 쪽?', true],
    ['a question seen only by the terminal', wait({ terminalWhy: 'question' }), '터미널에서 답을 기다려요(질문·고를 것)', true],
    ['past the wait limit', wait({ terminalWhy: 'timeout' }), '이 앱의 기다리는 시간이 지나 터미널에서 기다려요', false],
    ['a permission in the terminal', wait({ terminalWhy: 'permission' }), '터미널에서 권한 확인을 기다려요', false],
  ])('%s', (_name, session, text, answer) => {
    expect(doingText(session)).toBe(text.replace('질문', T.question));
    expect(waitsForAnswer(session)).toBe(answer);
  });
});

describe('stats and sub-agents as the snapshot sends them', () => {
  it('writes the context share as a whole per cent', () => {
    expect(statsLine(s('a', { contextPct: 33.33333333333333, model: 'opus', memMb: 412 }))).toBe('컨텍스트 33% · opus · 메모리 412MB');
    expect(statsLine(s('a', { memMb: null as unknown as number }))).toBe('');
  });

  it('leaves out a tool the sub-agent does not have yet', () => {
    const c = (more: Partial<Companion>): Companion => ({ id: 'c', kind: 'Explore', tool: 'Read', done: false, since: 0, ...more });
    expect(companionText(c({}))).toBe('Explore · Read');
    expect(companionText(c({ tool: null as unknown as string, done: true }))).toBe('Explore ✓');
    expect(companionText(c({ kind: '' }))).toBe(`${T.companion} · Read`);
  });
});
