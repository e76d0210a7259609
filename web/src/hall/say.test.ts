import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, PendingAsk, QuestionCard } from '../bridge/types';
import { dropLine, sayLine, touchLine, type SayState } from './say';

const WALL = 1_000_000_000;
const MIN = 60_000;

const ask = (tool: string, since: number): PendingAsk => ({
  reqId: 1, tool, summary: '', since, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [],
});
const question = (since: number, reqId: number | null = 7): QuestionCard => ({ text: '어느 쪽?', options: [], reqId, items: [], since });

function said(s: Partial<Adventurer>, st: Partial<SayState> = {}) {
  const session = { ...blankSession('a', '[a]', WALL), ...s };
  return sayLine({ session, court: false, moving: false, held: false, spoken: null, justDone: false, wall: WALL, ...st });
}

describe('what a figure says', () => {
  it.each([
    ['a request', { status: 'awaiting', pending: [ask('Bash', WALL - MIN)] }, '결재! Bash'],
    ['a request waiting 7 minutes', { status: 'awaiting', pending: [ask('Bash', WALL - 7 * MIN - 1)] }, '결재! Bash 7분째'],
    ['a request just under 5 minutes', { status: 'awaiting', pending: [ask('Edit', WALL - 5 * MIN + 1)] }, '결재! Edit'],
    ['a question', { status: 'awaiting', question: question(WALL - 5 * MIN) }, '질문! 5분째'],
    ['a question that cannot be answered here', { status: 'awaiting', question: question(WALL - 6 * MIN, null) }, '질문! 6분째'],
    ['a terminal wait, never with minutes', { status: 'awaiting', terminalWait: true, updated: WALL - 60 * MIN }, '결재! 터미널'],
  ] as const)('awaiting with %s', (_, s, text) => {
    expect(said(s as Partial<Adventurer>)).toEqual({ text, tone: 'seal' });
  });

  it.each([
    ['with a tool', { status: 'questing', tool: 'Read' }, { text: '원정 중 · Read', tone: 'plain' }],
    ['without a tool', { status: 'questing', tool: null }, { text: '의뢰 수락!', tone: 'plain' }],
    ['silent for over two hours', { status: 'questing', tool: 'Read', updated: WALL - 7_200_001 }, { text: '…조용', tone: 'plain' }],
    ['hurt with a note', { status: 'injured', note: 'API 과부하' }, { text: '부상 · API 과부하', tone: 'hurt' }],
    ['hurt without a note', { status: 'injured', note: '' }, { text: '부상…', tone: 'hurt' }],
    ['back and unseen', { status: 'returned', unseen: true }, { text: '✓', tone: 'done' }],
    ['back and seen', { status: 'returned', unseen: false }, null],
    ['entering', { status: 'entering' }, { text: '안녕하세요!', tone: 'plain' }],
    ['idle', { status: 'idle' }, null],
  ] as const)('working, hurt, back and the rest: %s', (_, s, line) => {
    expect(said(s as Partial<Adventurer>)).toEqual(line);
  });

  it('says the done line for 8 s after coming back, even when seen', () => {
    expect(said({ status: 'returned', unseen: false }, { justDone: true })).toEqual({ text: '의뢰 완료!', tone: 'done' });
  });

  it('puts a spoken line first, then the held line; moving silences all but awaiting', () => {
    const waiting = { status: 'awaiting' as const, pending: [ask('Bash', WALL)] };
    expect(said(waiting, { spoken: '번개!', held: true })).toEqual({ text: '번개!', tone: 'done' });
    expect(said(waiting, { held: true })).toEqual({ text: '어디로 갈까요?', tone: 'plain' });
    expect(said(waiting, { held: true, court: true })?.text).toBe('어디로 가오리까?');
    expect(said(waiting, { moving: true })?.text).toBe('결재! Bash');
    expect(said({ status: 'injured', note: 'x' }, { moving: true })).toBeNull();
  });
});

describe('touch and drop lines', () => {
  it('heals the injured and otherwise picks a spell or a courtly reply', () => {
    expect(touchLine('injured', false, () => 0.5)).toEqual({ text: '치유!', ms: 1600 });
    expect(touchLine('injured', true, () => 0.5)).toEqual({ text: '어의를 부르라!', ms: 1800 });
    expect(touchLine('idle', false, () => 0)).toEqual({ text: '파이어볼!', ms: 1600 });
    expect(touchLine('idle', false, () => 0.9999)).toEqual({ text: '별빛 폭발!', ms: 1600 });
    expect(touchLine('questing', true, () => 0.9999)).toEqual({ text: '명 받들겠나이다!', ms: 1800 });
  });

  it('says where it waits after a drop', () => {
    expect(dropLine(false)).toEqual({ text: '여기서 기다릴게요!', ms: 1800 });
    expect(dropLine(true)).toEqual({ text: '여기 대령하겠사옵니다', ms: 1800 });
  });
});
