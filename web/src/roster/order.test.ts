import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer } from '../bridge/types';
import { applyFilter, filterAxes, keepPlace, sortRoster } from './order';

const s = (id: string, more: Partial<Adventurer>): Adventurer => ({ ...blankSession(id, id, 0), ...more });
const ask = (since: number) => ({
  reqId: since, tool: 'Bash', summary: '', since, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0,
  suggestAlways: false, detail: [],
});

describe('roster order', () => {
  it('puts what needs the user first and a seen returned session with the idle ones', () => {
    const list = [
      s('idle', { status: 'idle', updated: 1 }),
      s('seen', { status: 'returned', unseen: false, updated: 0 }),
      s('work', { status: 'questing', updated: 5 }),
      s('new', { status: 'returned', unseen: true, updated: 9 }),
      s('hurt', { status: 'injured', updated: 9 }),
      s('wait-late', { status: 'awaiting', pending: [ask(50)], updated: 1 }),
      s('wait-early', { status: 'awaiting', pending: [ask(10)], updated: 99 }),
      s('enter', { status: 'entering', updated: 0 }),
    ];
    expect(sortRoster(list).map((x) => x.id)).toEqual(['wait-early', 'wait-late', 'hurt', 'new', 'work', 'enter', 'seen', 'idle']);
  });
});

describe('roster filters', () => {
  const list = [
    s('a', { agent: 'claude', account: '기본' }),
    s('b', { agent: 'codex', account: '기본' }),
    s('c', { agent: 'claude', account: '기본' }),
  ];

  it('offers only the axes with several values', () => {
    expect([...filterAxes(list).entries()]).toEqual([['agent', ['claude', 'codex']]]);
    expect(filterAxes([list[0], list[2]]).size).toBe(0);
  });

  it('filters by one value and ignores a filter whose axis has gone', () => {
    expect(applyFilter(list, 'agent:codex').map((x) => x.id)).toEqual(['b']);
    expect(applyFilter(list, 'account:work').map((x) => x.id)).toEqual(['a', 'b', 'c']);
    expect(applyFilter(list, null)).toHaveLength(3);
  });
});

describe('a held row keeps its place', () => {
  const rows = (ids: string) => [...ids].map((id) => ({ id }));
  const ids = (list: { id: string }[]) => list.map((r) => r.id).join('');
  it.each([
    ['nothing held: the new order', 'bcad', 'abcd', null, 'bcad'],
    ['the held row stays where it was shown', 'bcda', 'abcd', 'a', 'abcd'],
    ['held in the middle, the others in their new order', 'adbc', 'abcd', 'c', 'adcb'],
    ['a held row new to the list goes where the order puts it', 'xabc', 'abc', 'x', 'xabc'],
    ['a list that shrank: at most the last place', 'ba', 'abcd', 'b', 'ab'],
  ])('%s', (_name, sorted, shown, held, want) => {
    expect(ids(keepPlace(rows(sorted), [...shown], held))).toBe(want);
  });
});
