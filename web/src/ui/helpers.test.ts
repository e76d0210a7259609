import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, PendingAsk } from '../bridge/types';
import { cardClock, countWaiting, jumpLabel, nagLevel, posterClock, questionWaited, withParticle } from './helpers';

const ask = (reqId: number): PendingAsk => ({
  reqId, tool: 'Bash', summary: '', since: 0, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0,
  suggestAlways: false, detail: [],
});
const s = (more: Partial<Adventurer>): Adventurer => ({ ...blankSession('x', 'x', 0), ...more });
const q = { text: 'q', options: [], reqId: 5, items: [], since: 0 };

describe('countWaiting', () => {
  it.each([
    ['leaving counts nowhere', [s({ status: 'leaving', pending: [ask(1)] })], { here: 0, terminal: 0, sessions: 0 }],
    ['two requests and a question count 2', [s({ status: 'awaiting', pending: [ask(1), ask(2)], question: q })], { here: 2, terminal: 0, sessions: 1 }],
    ['an answerable question alone counts 1', [s({ status: 'awaiting', question: q })], { here: 1, terminal: 0, sessions: 1 }],
    ['awaiting with nothing answerable waits in the terminal', [s({ status: 'awaiting', question: { ...q, reqId: null } })], { here: 0, terminal: 1, sessions: 1 }],
    ['terminal wait while idle', [s({ terminalWait: true })], { here: 0, terminal: 1, sessions: 1 }],
    ['working counts nothing', [s({ status: 'questing' })], { here: 0, terminal: 0, sessions: 0 }],
  ])('%s', (_name, list, want) => {
    expect(countWaiting(list)).toEqual(want);
  });
});

describe('small helpers', () => {
  it('grades waits at 5 and 10 minutes', () => {
    expect([nagLevel(0, 299_999), nagLevel(0, 300_000), nagLevel(0, 599_999), nagLevel(0, 600_000), nagLevel(null)]).toEqual([0, 1, 1, 2, 0]);
  });

  it('picks particles by the final consonant', () => {
    expect(['결재 요청', '상소', 'Codex', '파일', 'A1'].map((w) => withParticle(w, '이가'))).toEqual(['결재 요청이', '상소가', 'Codex가', '파일이', 'A1가']);
    expect(withParticle('사람', '을를')).toBe('사람을');
    expect(withParticle('나', '은는')).toBe('나는');
  });

  it('prefers the chat window when jumping', () => {
    expect(jumpLabel(s({ chat: 1, term: 2 }))).toBe('대화창으로');
    expect(jumpLabel(s({ term: 2, hostId: 'h' }))).toBe('앱 안 터미널로');
    expect(jumpLabel(s({}))).toBe('↗ 그 터미널로');
  });

  it('writes clocks', () => {
    expect([cardClock(59_999), cardClock(61_000), cardClock(-5)]).toEqual(['59초째', '1분 1초째', '0초째']);
    expect(posterClock(3_725_000)).toBe('62분 5초째 기다리는 중');
    expect([questionWaited(30_000), questionWaited(5 * 60_000), questionWaited(125 * 60_000)]).toEqual(['방금 왔어요', '5분째 기다려요', '2시간 5분째 기다려요']);
  });
});
