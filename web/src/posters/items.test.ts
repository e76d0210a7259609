import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, PendingAsk } from '../bridge/types';
import { batchPlan, cardText, itemAnswer, nextItem, posterItems, requestItems, togglePick } from './items';

const ask = (reqId: number, since: number, risks: string[] = []): PendingAsk => ({
  reqId, tool: 'Bash', summary: '', since, alwaysLabel: null, risks, priorAllows: 0, priorDenies: 0,
  suggestAlways: false, detail: [],
});
const s = (id: string, more: Partial<Adventurer>): Adventurer => ({ ...blankSession(id, id, 0), ...more });
const question = (reqId: number | null) => ({ text: 'q', options: [], reqId, items: [], since: 0 });

describe('request and poster items', () => {
  const sessions = [
    s('a', { pending: [ask(1, 300), ask(2, 100)] }),
    s('b', { question: question(null) }),
    s('c', { pending: [ask(3, 200)], question: question(7) }),
    s('d', { question: question(8) }),
  ];

  it('puts every request first, oldest first, then the questions of sessions without requests', () => {
    expect(requestItems(sessions).map((r) => r.ask.reqId)).toEqual([2, 3, 1]);
    expect(posterItems(sessions).map((i) => i.key)).toEqual(['r2', 'r3', 'r1', 'qb', 'qd']);
  });

  it('moves on to a request first, then to a question that can be answered here', () => {
    const items = posterItems(sessions);
    expect(nextItem(items)?.key).toBe('r2');
    expect(nextItem(items.filter((i) => !i.ask))?.key).toBe('qd');
    expect(nextItem(items.filter((i) => i.key === 'qb'))).toBeUndefined();
  });
});

describe('batch bar', () => {
  const items = (risks: string[][]) => requestItems([s('a', { pending: risks.map((r, i) => ask(i + 1, i, r)) })]);

  it('leaves one risky request of three out of approve-all', () => {
    const plan = batchPlan(items([[], ['파일 삭제'], ['네트워크']]));
    expect(plan.label).toBe('모두 결재 2 (위험 1건 빼고)');
    expect(plan.title).toBe('⚠ 표시가 붙은 1건은 하나씩 보고 결재해 주세요');
    expect(plan.safe.map((r) => r.ask.reqId)).toEqual([1, 3]);
  });

  it('approves all without risks and nothing when all are risky', () => {
    expect(batchPlan(items([[], []]))).toMatchObject({ label: '모두 결재 2', title: undefined });
    const risky = batchPlan(items([['관리자 권한'], ['git 되돌리기']]));
    expect(risky.label).toBe('모두 결재 0 (위험 2건 빼고)');
    expect(risky.safe).toEqual([]);
  });
});

describe('question answers', () => {
  it('joins the picks and the trimmed typed text with ", "', () => {
    expect(itemAnswer(['단위 시험', '린트'], '  스모크  ')).toBe('단위 시험, 린트, 스모크');
    expect(itemAnswer(['미루기'], '   ')).toBe('미루기');
    expect(itemAnswer([], '')).toBe('');
  });

  it('toggles a multiple-choice pick and replaces a single choice', () => {
    expect(togglePick(['a'], 'b', true)).toEqual(['a', 'b']);
    expect(togglePick(['a', 'b'], 'a', true)).toEqual(['b']);
    expect(togglePick(['a'], 'b', false)).toEqual(['b']);
    expect(togglePick(['a'], 'a', false)).toEqual(['a']);
  });
});

describe('the text of a request card', () => {
  const cmd = 'npm ci &&\n  npm run build && ./scripts/migrate.sh';
  const withDetail = (summary: string, detail: PendingAsk['detail']): PendingAsk => ({ ...ask(1, 0), summary, detail });
  it.each([
    ['a summary that was not cut', withDetail('npm test', [{ label: '명령', text: 'npm test', code: true }]), 'npm test'],
    ['a cut summary: the detail it was cut from, whole', withDetail('npm ci && npm run b…', [
      { label: '파일', text: 'package.json', code: true }, { label: '명령', text: cmd, code: true }]), cmd],
    ['a cut summary without its detail stays as it is', withDetail('npm ci && npm run b…', [{ label: '설명', text: '다른 것', code: false }]), 'npm ci && npm run b…'],
  ])('%s', (_name, a, want) => {
    expect(cardText(a)).toBe(want);
  });
});
