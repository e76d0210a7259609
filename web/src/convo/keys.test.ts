import { describe, expect, it } from 'vitest';
import { msg } from '../bridge/demoTranscript';
import { Bounded, clock, messageKeys, shortAddress } from './keys';

describe('message keys', () => {
  it('count messages with the same kind, time and tool, and stay put as more arrive', () => {
    const first = [msg('user', 'text', 'a', 5), msg('assistant', 'text', 'b', 5), msg('assistant', 'tool', 'x', 5, { tool: 'Read' })];
    const keys = messageKeys(first);
    expect(keys).toEqual(['text:5::0', 'text:5::1', 'tool:5:Read:0']);
    expect(messageKeys([...first, msg('assistant', 'text', 'c', 5)]).slice(0, 3)).toEqual(keys);
  });
});

describe('clock', () => {
  it('gives hours and minutes, nothing for no time', () => {
    expect(clock(new Date(2026, 0, 2, 7, 5).getTime())).toBe('07:05');
    expect(clock(0)).toBe('');
  });
});

describe('the diagram cache', () => {
  it('holds at most its limit, dropping the oldest first', () => {
    const c = new Bounded<string>(80);
    for (let i = 0; i < 81; i++) c.set(`d${i}`, 'svg');
    expect(c.size).toBe(80);
    expect(c.has('d0')).toBe(false);
    expect(c.has('d80')).toBe(true);
  });
});

describe('the address in the copy toast', () => {
  it('is whole up to 90 characters, else its first 87 and an ellipsis', () => {
    expect(shortAddress('a'.repeat(90))).toBe('a'.repeat(90));
    expect(shortAddress('a'.repeat(91))).toBe('a'.repeat(87) + '…');
  });
});
