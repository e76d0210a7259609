import { afterEach, describe, expect, it, vi } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { RecentSession } from '../bridge/types';
import { accountOf, agentOf, offersAccount, offersAgent, offersShell, PICKER, readStored, sendFolders, sendHint, startKindOf, store, whereOf } from './send';

describe('send box agent choice', () => {
  it.each([
    // stored, where, codex found, claude found → agent
    [null, 'chat', false, true, 'claude'],
    ['codex', 'chat', false, true, 'claude'],
    [null, 'chat', true, true, 'claude'],
    [null, 'app', true, false, 'codex'],
    ['codex', 'chat', true, true, 'codex'],
    ['claude', 'app', true, true, 'claude'],
    ['claude', 'chat', true, false, 'codex'],
    ['codex', 'wt', true, true, 'claude'],
    [null, 'wt', true, false, 'claude'],
  ] as const)('stored %s in %s (codex %s, claude %s) → %s', (stored, where, codex, claude, want) => {
    expect(agentOf(stored, where, codex, claude)).toBe(want);
  });

  it('offers the shell in the in-app terminal only, and takes a stored shell nowhere else', () => {
    expect([offersShell('app'), offersShell('chat'), offersShell('wt')]).toEqual([true, false, false]);
    expect([startKindOf('shell', 'app', false, true), startKindOf('shell', 'chat', false, true), startKindOf('shell', 'wt', true, true), startKindOf('codex', 'app', true, true)])
      .toEqual(['shell', 'claude', 'claude', 'codex']);
  });

  it('offers Codex only outside the external terminal', () => {
    expect([offersAgent('chat', true), offersAgent('app', true), offersAgent('wt', true), offersAgent('chat', false)]).toEqual([true, true, false, false]);
  });
});

describe('send box account and place', () => {
  it('falls back to the default account for a label no longer known', () => {
    expect(accountOf('old', ['기본', 'work'])).toBe('기본');
    expect(accountOf(null, ['기본', 'work'])).toBe('기본');
    expect(accountOf('work', ['기본', 'work'])).toBe('work');
  });

  it('offers accounts only for Claude Code outside the external terminal with several accounts', () => {
    expect([
      offersAccount('claude', 'chat', 2), offersAccount('claude', 'app', 2), offersAccount('claude', 'wt', 2),
      offersAccount('codex', 'chat', 2), offersAccount('claude', 'chat', 1),
    ]).toEqual([true, true, false, false, false]);
  });

  it('reads the stored place with the chat window as default', () => {
    expect([whereOf('app'), whereOf('wt'), whereOf(null), whereOf('chat'), whereOf('tab')]).toEqual(['app', 'wt', 'chat', 'chat', 'chat']);
  });
});

describe('send box folders and hint', () => {
  const past = (cwd: string): RecentSession => ({ agent: 'claude', id: cwd, cwd, folder: '', title: '', account: '기본', first: 0, last: 0, prompts: 0, live: false });

  it('offers live folders first, each once, at most eight', () => {
    const live = ['/a', '', '/b', '/a'].map((cwd, i) => ({ ...blankSession(String(i), '', 0), cwd }));
    const older = ['/b', '/c', '/d', '/e', '/f', '/g', '/h', '/i'].map(past);
    expect(sendFolders(live, older)).toEqual(['/a', '/b', '/c', '/d', '/e', '/f', '/g', '/h']);
  });

  it('says what happens', () => {
    expect(sendHint(null, true, 'claude', 'chat')).toBe('어느 폴더에서 시작할까요? 최근 폴더를 누르거나 폴더를 고르세요');
    expect(sendHint(null, false, 'claude', 'chat')).toBe('어느 폴더에서 시작할까요? 폴더를 고르세요');
    expect(sendHint(PICKER, true, 'claude', 'chat')).toBe('폴더 창을 여는 중… 창에서 폴더를 고르세요');
    expect(sendHint('/home/me/shop', true, 'codex', 'app')).toBe('shop 여는 중… (Codex 는 1분 가까이 걸릴 수 있어요)');
    expect(sendHint('/home/me/shop', true, 'claude', 'chat')).toBe('shop 여는 중…');
  });
});

describe('stored choices', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('keeps a choice in the browser storage', () => {
    const kept = new Map<string, string>();
    vi.stubGlobal('localStorage', { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => kept.set(k, v) });
    store('tollvane.send.where2', 'app');
    expect(readStored('tollvane.send.where2')).toBe('app');
  });

  it('goes on without a storage that refuses', () => {
    const refuse = () => {
      throw new DOMException('refused', 'SecurityError');
    };
    vi.stubGlobal('localStorage', { getItem: refuse, setItem: refuse });
    expect(() => store('tollvane.send.agent', 'codex')).not.toThrow();
    expect(whereOf(readStored('tollvane.send.where2'))).toBe('chat');
  });
});
