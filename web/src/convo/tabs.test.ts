import { describe, expect, it } from 'vitest';
import { graphOffered, shownTab } from './tabs';

const remote = { member: 'm1', session: 's1', pc: '다른 PC' } as never;

describe('graph tab', () => {
  it.each([
    ['claude', undefined, true],
    ['codex', undefined, false],
    ['claude', remote, false],
    ['codex', remote, false],
    ['', undefined, false],
  ])('agent %s, remote %s → offered %s', (agent, r, offered) => {
    expect(graphOffered({ agent, remote: r })).toBe(offered);
    expect(shownTab('graph', { agent, remote: r })).toBe(offered ? 'graph' : 'bubbles');
    expect(shownTab('bubbles', { agent, remote: r })).toBe('bubbles');
  });

  it('shows bubbles without a conversation', () => {
    expect(shownTab('graph', null)).toBe('bubbles');
  });
});
