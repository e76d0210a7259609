import { describe, expect, it } from 'vitest';
import { blankSession, sampleSessions } from '../bridge/demoData';
import type { Adventurer, Goal } from '../bridge/types';
import { actorCard, boardCard, cardKey, goalProgress, infirmaryCard, placeCard, shortLabel } from './card';

const NOW = 1_000_000_000;
const sample = (id: string) => sampleSessions(NOW).find((s) => s.id === id)!;
const session = (more: Partial<Adventurer>): Adventurer => ({ ...blankSession('x', '[x]', NOW), ...more });
const texts = (s: Adventurer, pinned = false) => actorCard(s, pinned).buttons.map((b) => b.text);
const goal = (status: Goal['status'], text: string = status): Goal => ({ id: text, text, status });

describe('the actor card', () => {
  it('describes a waiting request and leads with the approve button', () => {
    const c = actorCard(sample('demo-await'), false);
    expect(c.name).toBe('api-server');
    expect(c.status).toBe('결재 대기');
    expect(c.lines).toEqual(['Bash · rm -rf build && npm run build', 'claude-sonnet-4 · 컨텍스트 83% · ₩920']);
    expect(c.buttons[0]).toEqual({ text: '결재하러', hl: true, action: { kind: 'poster', key: 'r101' } });
    expect(c.tip).toBe('끌어서 옮길 수 있어요');
  });

  it('offers the answer for an answerable question and shows the question', () => {
    const c = actorCard(sample('demo-ask'), false);
    expect(c.lines[0]).toBe('질문 · 어떤 방식으로 배포할까요?');
    expect(c.buttons[0]).toEqual({ text: '답하기', hl: true, action: { kind: 'poster', key: 'qdemo-ask' } });
  });

  it('shows the tool in use, the stats and the goals of a working session, with the in-app terminal', () => {
    const c = actorCard(sample('demo-quest'), false);
    expect(c.lines).toEqual(['Edit 쓰는 중', 'claude-opus-4 · 컨텍스트 46% · ₩1,840', '목표 2/5 ▸ 홀 장면 그리기']);
    expect(texts(sample('demo-quest'))).toEqual(['대화 보기', '변경 보기', '타임라인', '터미널']);
  });

  it.each([
    ['a note and no cost under 1 won', { status: 'injured', note: 'API 과부하', costKrw: 0.4 }, ['API 과부하']],
    ['nothing to say', { status: 'idle' }, []],
    ['all goals done', { goals: [goal('completed', 'a'), goal('completed', 'b')] }, ['목표 2/2 · 다 했어요']],
  ] as const)('lines with %s', (_, more, lines) => {
    expect(actorCard(session(more as Partial<Adventurer>), false).lines).toEqual(lines);
  });

  it.each([
    ['a command-line session waiting in its terminal highlights the jump', { status: 'awaiting', terminalWait: true, entry: 'cli' }, { text: '↗ 그 터미널로', hl: true }],
    ['a desktop-app conversation that works', { status: 'questing', hostId: 'h1' }, { text: 'Claude 앱으로', hl: false }],
  ] as const)('%s', (_, more, last) => {
    const b = actorCard(session(more as Partial<Adventurer>), false).buttons.at(-1)!;
    expect({ text: b.text, hl: b.hl }).toEqual(last);
  });

  it('offers no jump for a chat window or a session it cannot reach', () => {
    expect(texts(session({ chat: 1, entry: 'cli' }))).toEqual(['대화 보기', '변경 보기', '타임라인']);
    expect(texts(session({}))).toEqual(['대화 보기', '변경 보기', '타임라인']);
  });

  it('lets a pinned figure go home instead of the drag tip', () => {
    const c = actorCard(session({}), true);
    expect(c.buttons.at(-1)).toEqual({ text: '제자리로 돌려보내기', hl: false, action: { kind: 'home' } });
    expect(c.tip).toBeNull();
  });

  it('is rebuilt for status, requests, the question and terminal waits, not for the tool', () => {
    const s = sample('demo-await');
    expect(cardKey({ ...s, tool: 'Edit', costKrw: 5 })).toBe(cardKey(s));
    for (const more of [{ status: 'questing' as const }, { pending: [] }, { terminalWait: true }, { question: sample('demo-ask').question }]) {
      expect(cardKey({ ...s, ...more })).not.toBe(cardKey(s));
    }
  });
});

describe('goals, board and infirmary', () => {
  it('takes the goal in progress, else the first pending one', () => {
    expect(goalProgress([goal('completed', 'a'), goal('pending', 'b'), goal('in_progress', 'c')])).toBe('1/3 ▸ c');
    expect(goalProgress([goal('completed', 'a'), goal('pending', 'b')])).toBe('1/2 ▸ b');
  });

  it('lists up to 8 sessions with goals on the board', () => {
    const many = Array.from({ length: 10 }, (_, i) => session({ id: 's' + i, name: `[p${i}]`, goals: [goal('pending', 'g')] }));
    const c = boardCard([session({ id: 'none' }), session({ id: 'gone', status: 'leaving', goals: [goal('pending')] }), ...many]);
    expect(c.rows).toHaveLength(8);
    expect(c.rows[0]).toEqual({ id: 's0', name: 'p0', text: '0/1 ▸ g' });
    expect(c.empty).toBeNull();
    expect(boardCard([session({})]).empty).toBe('아직 붙은 의뢰(할 일 목록)가 없어요. 에이전트가 할 일을 나누면 여기에 붙어요.');
  });

  it('counts every injured session but lists 6, with "오류" for a missing note', () => {
    const hurt = Array.from({ length: 7 }, (_, i) => session({ id: 'h' + i, status: 'injured', note: i ? 'API 과부하' : '' }));
    const c = infirmaryCard(hurt, false);
    expect(c.count).toBe('7명');
    expect(c.rows).toHaveLength(6);
    expect(c.rows[0].text).toBe('오류');
    expect(infirmaryCard(sampleSessions(NOW), false).rows.map((r) => r.text)).toEqual(['API 과부하']);
    expect(infirmaryCard([], false).empty).toBe('다친 모험가가 없어요. 모두 건강해요!');
    expect(infirmaryCard([], true).empty).toBe('아픈 이가 없사옵니다.');
  });
});

describe('placing the actor card', () => {
  const canvas = { w: 800, h: 500 };
  const card = { w: 200, h: 120 };
  it('sits 18 px right of the head, centred on it', () => {
    expect(placeCard({ x: 300, y: 200, half: 20 }, card, canvas)).toEqual({ left: 338, top: 140 });
  });
  it('goes left of the head when it would not fit', () => {
    expect(placeCard({ x: 700, y: 200, half: 20 }, card, canvas)).toEqual({ left: 462, top: 140 });
  });
  it('stays 6 px inside the canvas', () => {
    expect(placeCard({ x: 300, y: 10, half: 20 }, card, canvas)).toEqual({ left: 338, top: 6 });
    expect(placeCard({ x: 300, y: 495, half: 20 }, card, canvas)).toEqual({ left: 338, top: 374 });
    expect(placeCard({ x: 100, y: 200, half: 20 }, { w: 700, h: 120 }, canvas)).toEqual({ left: 6, top: 140 });
  });
});

describe('the label under a figure', () => {
  it.each([
    ['[api-server]', 'api-server'],
    ['[ spaced ]', 'spaced'],
    ['[a-very-long-project-name]', 'a-very-long-pr'],
    ['[🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊]', '🦊'.repeat(14)],
    ['plain 2', 'plain 2'],
  ])('%s shows as %s', (name, label) => {
    expect(shortLabel(name)).toBe(label);
  });
});
