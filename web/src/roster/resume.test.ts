import { describe, expect, it } from 'vitest';
import { osOf } from '../ui/helpers';
import { goalText, resumeCommand } from './resume';

const dirs = new Map([['기본', '/home/me/.claude'], ['work', '/home/me/.claude-work'], ['win', 'C:\\Users\\me\\.claude-win']]);

describe('resume command', () => {
  it.each([
    ['codex ignores the account', { agent: 'codex', id: 'abc', account: 'work' }, 'linux', 'codex resume abc'],
    ['default account', { agent: 'claude', id: 'abc', account: '기본' }, 'mac', 'claude --resume abc'],
    ['unknown account folder', { agent: 'claude', id: 'abc', account: 'gone' }, 'mac', 'claude --resume abc'],
    ['mac', { agent: 'claude', id: 'abc', account: 'work' }, 'mac', 'CLAUDE_CONFIG_DIR="/home/me/.claude-work" claude --resume abc'],
    ['linux uses the same form as mac', { agent: 'claude', id: 'abc', account: 'work' }, 'linux', 'CLAUDE_CONFIG_DIR="/home/me/.claude-work" claude --resume abc'],
    ['windows', { agent: 'claude', id: 'abc', account: 'win' }, 'windows', '$env:CLAUDE_CONFIG_DIR="C:\\Users\\me\\.claude-win"; claude --resume abc'],
  ] as const)('%s', (_name, target, os, want) => {
    expect(resumeCommand(target, dirs, os)).toBe(want);
  });

  it('keeps quotes and dollars in a folder from reaching the shell', () => {
    const odd = new Map([['x', '/tmp/a"$(rm)`b']]);
    expect(resumeCommand({ agent: 'claude', id: 'i', account: 'x' }, odd, 'linux')).toBe('CLAUDE_CONFIG_DIR="/tmp/a\\"\\$(rm)\\`b" claude --resume i');
    expect(resumeCommand({ agent: 'claude', id: 'i', account: 'x' }, odd, 'windows')).toBe('$env:CLAUDE_CONFIG_DIR="/tmp/a`"`$(rm)``b"; claude --resume i');
  });

  it('tells the desktops apart', () => {
    expect(osOf('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15')).toBe('mac');
    expect(osOf('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120')).toBe('windows');
    expect(osOf('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe('linux');
  });
});

describe('goal text', () => {
  it('quotes the goal', () => {
    expect(goalText('홀 장면 그리기')).toBe('할 일 중 "홀 장면 그리기" 부터 진행해 주세요.');
  });
});
