import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, PendingAsk } from '../bridge/types';
import {
  agoPhone, agoTeam, cardClock, countWaiting, folderName, jumpLabel, ledgerDuration, nagLevel, oldestWait, platformFor, posterClock,
  questionWaited, remoteElapsed, usd, withParticle,
} from './helpers';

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

describe('formatters', () => {
  const sec = 1000;
  const min = 60 * sec;

  it('writes phone ages in whole units, days from 48 hours', () => {
    const now = 10_000 * min;
    expect([59 * sec, 59 * min, 47 * 60 * min, 48 * 60 * min, 5 * 1440 * min].map((d) => agoPhone(now - d, now)))
      .toEqual(['방금', '59분 전', '47시간 전', '2일 전', '5일 전']);
  });

  it('rounds the remote, team and ledger times to the nearest second', () => {
    expect([59_400, 59_600, 3_599_600, 7_200_000].map(remoteElapsed)).toEqual(['59초째', '1분째', '1시간째', '2시간째']);
    const now = 1e9;
    expect([59_600, 86_399_400, 86_399_600].map((d) => agoTeam(now - d, now))).toEqual(['1분 전', '23시간 전', '1일 전']);
    expect([agoTeam(0, now), agoTeam(null, now)]).toEqual(['', '']);
    expect([59_400, 61_500, 3_661_000].map(ledgerDuration)).toEqual(['59초', '1분 2초', '1시간 1분']);
  });

  it('writes dollars with at most two decimals', () => {
    expect([usd(12), usd(1234.5), usd(0.125)]).toEqual(['$12.00', '$1,234.50', '$0.13']);
  });
});

describe('session helpers', () => {
  it('takes the oldest of the requests and an answerable question', () => {
    expect(oldestWait(s({ pending: [{ ...ask(1), since: 500 }], question: { ...q, since: 200 } }))).toBe(200);
    expect(oldestWait(s({ pending: [{ ...ask(1), since: 500 }], question: { ...q, reqId: null, since: 200 } }))).toBe(500);
    expect(oldestWait(s({}))).toBeNull();
  });

  it('names the folder of a path with either separator', () => {
    expect([folderName('/home/me/work/app/'), folderName('D:\\work\\my-app\\'), folderName('app')]).toEqual(['app', 'my-app', 'app']);
  });

  it('picks the platform words by the user agent', () => {
    expect(platformFor('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)').shortcut).toBe('⌘⌥↑');
    expect(platformFor('Mozilla/5.0 (Windows NT 10.0; Win64; x64)').exe).toBe('tollvane.exe');
    expect(platformFor('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toMatchObject({ exe: 'tollvane', shell: '셸(bash)', shortcut: 'Ctrl+Alt+↑' });
    // Linux has neither Windows Terminal tabs nor the Windows or Mac folder windows.
    const linux = platformFor('Mozilla/5.0 (X11; Linux x86_64)');
    expect(linux.focusTip + linux.pickerTip).not.toMatch(/Windows|윈도우|맥|Finder/);
  });
});
