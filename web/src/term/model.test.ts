import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, TermInfo } from '../bridge/types';
import {
  barActions, barLine, chipFolders, decodeBase64, EarlyOutput, estimateSize, fieldDefault, inputBarDefault, inputBytes,
  itemDot, itemState, keyAction, killNeedsTwo, knownFolders, pickCurrent, route, suggestions, syncPlan,
} from './model';

const NOW = 1_800_000_000_000;

function term(id: number, over: Partial<TermInfo> = {}): TermInfo {
  return {
    id, kind: 'claude', title: `Claude · p${id}`, cwd: `/w/p${id}`, pid: 100 + id, started: NOW - 60_000, exited: null,
    code: null, sid: null, slept: false, lastOutput: NOW, lastInput: NOW, ...over,
  };
}

function session(id: string, over: Partial<Adventurer> = {}): Adventurer {
  return { ...blankSession(id, `[${id}]`, NOW), ...over };
}

describe('output events', () => {
  it('decode base64 to the raw bytes, a character split over two events joining again', () => {
    const bytes = new TextEncoder().encode('가\x1b[0m');
    const b64 = (u: Uint8Array) => btoa(String.fromCharCode(...u));
    const joined = [...decodeBase64(b64(bytes.slice(0, 2))), ...decodeBase64(b64(bytes.slice(2)))];
    expect(new TextDecoder().decode(Uint8Array.from(joined))).toBe('가\x1b[0m');
    expect(decodeBase64('')).toEqual(new Uint8Array());
    expect(decodeBase64('/w==')).toEqual(Uint8Array.of(0xff));
  });

  it('keep output that comes before its terminal is listed, bounded, and drop it for gone terminals', () => {
    const early = new EarlyOutput();
    early.keep(3, Uint8Array.of(1));
    early.keep(3, Uint8Array.of(2));
    early.keep(5, Uint8Array.of(9));
    expect(early.take(3)).toEqual([Uint8Array.of(1), Uint8Array.of(2)]);
    expect(early.take(3)).toEqual([]);
    early.keep(2, Uint8Array.of(7));
    early.prune([4]);
    expect(early.ids()).toEqual([5]);
    const big = new EarlyOutput();
    for (let i = 0; i < 3; i++) big.keep(1, new Uint8Array(600_000).fill(i));
    expect(big.take(1).map((b) => b[0])).toEqual([2]);
  });
});

describe('page event routing', () => {
  it.each([
    [undefined, { to: 'show' }],
    [{}, { to: 'show' }],
    [{ id: 4 }, { to: 'select', id: 4 }],
    [{ open: { cwd: '/w', kind: 'shell' } }, { to: 'open', open: { cwd: '/w', kind: 'shell' } }],
  ] as const)('%j → %j', (detail, want) => {
    expect(route(detail as never)).toEqual(want);
  });
});

describe('list synchronisation', () => {
  it('drops views of unlisted terminals, creates new ones, filling only those that ran over 3 s', () => {
    const list = [term(1), term(2, { started: NOW - 2000 }), term(4, { started: NOW - 3001 })];
    const plan = syncPlan(list, new Set([1, 3]), new Set(), NOW);
    expect(plan.drop).toEqual([3]);
    expect(plan.create).toEqual([{ id: 2, snapshot: false }, { id: 4, snapshot: true }]);
    expect(plan.installs).toEqual([]);
  });

  it('reports each ended installer once, with its code', () => {
    const list = [
      term(1, { kind: 'install-claude', exited: NOW, code: 1 }),
      term(2, { kind: 'install-codex', exited: NOW, code: 0 }),
      term(3, { kind: 'install-codex' }),
      term(4, { kind: 'shell', exited: NOW, code: 1 }),
    ];
    expect(syncPlan(list, new Set(), new Set(), NOW).installs).toEqual([{ id: 1, code: 1 }, { id: 2, code: 0 }]);
    expect(syncPlan(list, new Set(), new Set([1, 2]), NOW).installs).toEqual([]);
  });

  it('keeps the current terminal while it is listed, else takes the last one', () => {
    expect([pickCurrent(2, [1, 2, 3]), pickCurrent(5, [1, 2, 3]), pickCurrent(null, [1, 2]), pickCurrent(1, [])]).toEqual([2, 3, 2, null]);
  });
});

describe('list items and the bar', () => {
  const working = session('s1', { status: 'questing', name: '[s1]' });
  it.each([
    [term(1, { slept: true, exited: NOW, code: 0 }), undefined, '잠듦', 'off'],
    [term(1, { exited: NOW, code: 0 }), undefined, '끝남', 'off'],
    [term(1, { exited: NOW, code: 130 }), undefined, '끝남(130)', 'off'],
    [term(1, { sid: 's1' }), working, '원정 중', 'on'],
    [term(1, { sid: 's1' }), session('s1', { status: 'awaiting' }), '결재 대기', 'wait'],
    [term(1, { sid: 's1' }), session('s1', { status: 'entering' }), '들어오는 중', 'on'],
    [term(1, { sid: 's1' }), session('s1', { status: 'leaving' }), '나가는 중', 'on'],
    [term(1, { sid: 's1' }), session('s1', { status: 'idle' }), '쉬는 중', 'on'],
    [term(1), undefined, '돌아가는 중', 'on'],
  ] as const)('%#: state %s', (info, s, state, dot) => {
    expect([itemState(info, s), itemDot(info, s)]).toEqual([state, dot]);
  });

  it('names the session on the bar, or how far the link to it is', () => {
    expect(barLine(term(1, { sid: 's1' }), working)).toBe('/w/p1 · s1 · 원정 중');
    expect(barLine(term(1, { sid: 's1' }), undefined)).toBe('/w/p1 · 세션 이어짐');
    expect(barLine(term(1), undefined)).toBe('/w/p1 · 세션 잇는 중…');
    expect(barLine(term(1, { exited: NOW }), undefined)).toBe('/w/p1');
    expect(barLine(term(1, { kind: 'shell' }), undefined)).toBe('/w/p1');
  });

  it.each([
    [term(1, { sid: 's1' }), ['stop', 'convo', 'sleep', 'kill']],
    [term(1), ['kill']],
    [term(1, { kind: 'codex', sid: 'c1' }), ['kill']],
    [term(1, { sid: 's1', exited: NOW }), ['wake', 'remove']],
    [term(1, { kind: 'shell', exited: NOW }), ['remove']],
  ] as const)('%#: actions %j', (info, want) => {
    expect(barActions(info)).toEqual(want);
  });

  it('asks twice before ending a shell or a session at work', () => {
    expect([
      killNeedsTwo(term(1, { kind: 'shell' }), undefined), killNeedsTwo(term(1, { sid: 's1' }), working),
      killNeedsTwo(term(1, { sid: 's1' }), session('s1', { status: 'idle' })), killNeedsTwo(term(1), undefined),
    ]).toEqual([true, true, false, false]);
  });
});

describe('new terminal form', () => {
  it('sizes a terminal from its stage, with a floor and a default stage', () => {
    expect(estimateSize(1000, 600)).toEqual({ cols: 126, rows: 34 });
    expect(estimateSize(100, 50)).toEqual({ cols: 40, rows: 10 });
    expect(estimateSize(0, 0)).toEqual({ cols: 113, rows: 30 });
  });

  it('suggests live sessions\' folders, then the terminals\', without repeats; chips add the recent ones', () => {
    const known = knownFolders([session('a', { cwd: '/w/a' }), session('b', { cwd: '/w/p1' }), session('c', { cwd: '' })], [term(1), term(2)]);
    expect(known).toEqual(['/w/a', '/w/p1', '/w/p2']);
    const many = Array.from({ length: 20 }, (_, i) => `/f/${i}`);
    expect(suggestions(many)).toHaveLength(12);
    const chips = chipFolders(known, ['/w/a', '/r/x/', ...many]);
    expect(chips.slice(0, 4)).toEqual([
      { path: '/w/a', label: 'a' }, { path: '/w/p1', label: 'p1' }, { path: '/w/p2', label: 'p2' }, { path: '/r/x/', label: 'x' },
    ]);
    expect(chips).toHaveLength(8);
    expect([fieldDefault(term(7), known), fieldDefault(undefined, known), fieldDefault(undefined, [])]).toEqual(['/w/p7', '/w/a', '']);
  });
});

describe('input bar', () => {
  it.each([
    ['ls', 'ls'],
    ['ls\n\n', 'ls'],
    ['a\r\nb\r\n', '\x1b[200~a\nb\x1b[201~'],
    ['a\rb', '\x1b[200~a\nb\x1b[201~'],
    ['  ', null],
    ['\n\r\n', null],
  ])('%j → %j', (text, want) => {
    expect(inputBytes(text)).toBe(want);
  });

  it('starts shown only on the Mac unless stored', () => {
    expect([inputBarDefault(null, true), inputBarDefault(null, false), inputBarDefault('1', false), inputBarDefault('0', true)]).toEqual([true, false, true, false]);
  });
});

describe('keys of a terminal view', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }> = {}) =>
    ({ type: 'keydown', key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  it('copies a selection on Ctrl+C, else interrupts; leaves Ctrl+V to the page', () => {
    expect([
      keyAction(key('c', { ctrlKey: true }), true), keyAction(key('c', { ctrlKey: true }), false),
      keyAction(key('C', { ctrlKey: true, shiftKey: true }), true), keyAction(key('v', { ctrlKey: true }), false),
      keyAction(key('a'), true),
    ]).toEqual(['copy', 'emulator', 'emulator', 'page', 'emulator']);
  });
});
