import { describe, expect, it } from 'vitest';
import { diffKeys, KeptNodes } from './keep';

const keys = (pairs: [string, string][]) => new Map(pairs);

describe('diffKeys', () => {
  it.each([
    ['nothing before', [], [['a', '1']], { added: ['a'], changed: [], removed: [], same: [] }],
    ['all the same', [['a', '1'], ['b', '2']], [['b', '2'], ['a', '1']], { added: [], changed: [], removed: [], same: ['b', 'a'] }],
    ['one changed, one gone, one new', [['a', '1'], ['b', '2'], ['c', '3']], [['a', '1'], ['b', '9'], ['d', '4']],
      { added: ['d'], changed: ['b'], removed: ['c'], same: ['a'] }],
    ['everything gone', [['a', '1']], [], { added: [], changed: [], removed: ['a'], same: [] }],
  ] as [string, [string, string][], [string, string][], object][])('%s', (_, before, after, want) => {
    expect(diffKeys(keys(before), keys(after))).toEqual(want);
  });
});

describe('KeptNodes', () => {
  let built: string[] = [];
  const item = (id: string, key: string) => ({ id, key, build: () => (built.push(id), { id, key }) });

  it('builds only new and changed items, keeping the very same node for the rest', () => {
    built = [];
    const kept = new KeptNodes<{ id: string; key: string }>();
    const first = kept.nodes([item('a', '1'), item('b', '1'), item('c', '1')]);
    const second = kept.nodes([item('c', '1'), item('b', '2'), item('d', '1')]);
    expect(built).toEqual(['a', 'b', 'c', 'b', 'd']);
    expect(second[0]).toBe(first[2]);
    expect(second[1]).not.toBe(first[1]);
    expect(second[1]).toEqual({ id: 'b', key: '2' });
  });

  it('builds an item again after it was removed or dropped, even with the same key', () => {
    built = [];
    const kept = new KeptNodes<{ id: string; key: string }>();
    kept.nodes([item('a', '1'), item('b', '1')]);
    kept.nodes([item('b', '1')]);
    kept.drop('b');
    kept.nodes([item('a', '1'), item('b', '1')]);
    expect(built).toEqual(['a', 'b', 'a', 'b']);
  });
});
