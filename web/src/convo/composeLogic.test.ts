import { describe, expect, it } from 'vitest';
import { blankSession } from '../bridge/demoData';
import type { Adventurer, ChatInfo } from '../bridge/types';
import {
  addPaths, chatParts, composeKey, DRAFTS_KEY, pastNote, putBack, readDrafts, whereIs, withPaths, writeDrafts,
} from './composeLogic';

const NOW = 1_700_000_000_000;
const session = (more: Partial<Adventurer> = {}): Adventurer => ({ ...blankSession('s1', '[app]', NOW), ...more });
const chat = (more: Partial<ChatInfo> = {}): ChatInfo => ({
  id: 1, agent: 'claude', sid: 's1', cwd: '/w', account: '기본', pid: 1, started: NOW, exited: null, busy: false,
  queued: 0, activity: null, error: null, lastEvent: NOW, forkedFrom: null, ...more,
});

describe('where a session runs', () => {
  it.each<[string, Partial<Adventurer> | null, ChatInfo[], string]>([
    ['a live chat wins over everything', { status: 'leaving' }, [chat()], 'chat'],
    ['no session in the list', null, [], 'past'],
    ['a leaving session', { status: 'leaving', term: 2 }, [], 'past'],
    ['an ended chat', { chat: 1 }, [chat({ exited: NOW })], 'past'],
    ['a session with a chat the list does not know yet', { chat: 3 }, [], 'chat'],
    ['an in-app terminal', { term: 2, canType: true }, [], 'term'],
    ['an external console', { canType: true, hostId: 'h' }, [], 'type'],
    ['the desktop app', { hostId: 'h' }, [], 'desktop'],
    ['anywhere else', {}, [], 'elsewhere'],
  ])('%s', (_name, s, chats, mode) => {
    const list = s ? [session(s)] : [];
    expect(whereIs(session(s ?? {}), chats, list).mode).toBe(mode);
  });

  it('the key names the ended chat and its error, and reconnecting without a live chat', () => {
    const ended = whereIs(session({ chat: 1 }), [chat({ exited: NOW, error: 'boom' })], [session({ chat: 1 })]);
    expect(composeKey(ended, false)).toBe('dead:1:boom');
    expect(composeKey(ended, true)).toBe('reconnecting');
    const live = whereIs(session(), [chat()], [session()]);
    expect(composeKey(live, true)).toBe('chat');
  });

  it('a newer ended chat is the one that counts', () => {
    const w = whereIs(session(), [chat({ id: 1, exited: NOW, error: 'old' }), chat({ id: 2, exited: NOW, error: 'new' })], []);
    expect(w.newest?.error).toBe('new');
  });
});

describe('attachments', () => {
  it('names by the last component, tells images by extension, skips paths already there', () => {
    const atts = addPaths([], ['/home/me/a.PNG', '/home/me/notes.md', '/home/me/a.PNG', 'C:\\x\\b.webp']);
    expect(atts).toEqual([
      { kind: 'image', name: 'a.PNG', path: '/home/me/a.PNG' },
      { kind: 'file', name: 'notes.md', path: '/home/me/notes.md' },
      { kind: 'image', name: 'b.webp', path: 'C:\\x\\b.webp' },
    ]);
  });

  it('a terminal gets the text, a blank line and the files', () => {
    expect(withPaths('봐 줘', ['/a.png', '/b.txt'])).toBe('봐 줘\n\n첨부 파일(읽어 주세요):\n- /a.png\n- /b.txt');
    expect(withPaths('', ['/a.png'])).toBe('첨부 파일(읽어 주세요):\n- /a.png');
    expect(withPaths('그냥', [])).toBe('그냥');
  });

  it('a chat gets prepared images as data, the others by path, files by path', () => {
    expect(chatParts([
      { kind: 'image', name: 'p.png', data: 'AAA', mediaType: 'image/png' },
      { kind: 'image', name: 'q.jpg', path: '/q.jpg' },
      { kind: 'file', name: 'r.pdf', path: '/r.pdf' },
    ])).toEqual({ images: [{ data: 'AAA', mediaType: 'image/png' }, { path: '/q.jpg' }], files: ['/r.pdf'] });
  });
});

describe('drafts', () => {
  function store(initial: Record<string, string> = {}) {
    const data = { ...initial };
    return { data, getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v) };
  }

  it('keep only attachments by path and drop empty drafts', () => {
    const s = store();
    writeDrafts(s, new Map([
      ['a', { text: '쓰던 말', atts: [{ kind: 'image', name: 'p.png', data: 'AAA' }, { kind: 'file', name: 'f', path: '/f' }] }],
      ['b', { text: '   ', atts: [] }],
      ['c', { text: '', atts: [{ kind: 'file', name: 'g', path: '/g' }] }],
    ]));
    expect(JSON.parse(s.data[DRAFTS_KEY])).toEqual({
      a: { text: '쓰던 말', atts: [{ kind: 'file', name: 'f', path: '/f' }] },
      c: { text: '', atts: [{ kind: 'file', name: 'g', path: '/g' }] },
    });
    expect([...readDrafts(s).keys()]).toEqual(['a', 'c']);
  });

  it('keep the newest 50 and cut each text to 20,000 characters', () => {
    const s = store();
    writeDrafts(s, new Map(Array.from({ length: 60 }, (_, i) => [`k${i}`, { text: i === 59 ? 'x'.repeat(25_000) : 't', atts: [] }])));
    const back = readDrafts(s);
    expect(back.size).toBe(50);
    expect([...back.keys()][0]).toBe('k10');
    expect(back.get('k59')?.text).toHaveLength(20_000);
  });

  it('read a broken store as empty', () => {
    expect(readDrafts(store({ [DRAFTS_KEY]: '{not json' })).size).toBe(0);
    expect(readDrafts(store({ [DRAFTS_KEY]: '{"a":{"text":5,"atts":"x"}}' })).get('a')).toEqual({ text: '', atts: [] });
  });
});

describe('put-back of unsent text', () => {
  const last = { text: '보낸 말', atts: [{ kind: 'file' as const, name: 'f', path: '/f' }], at: NOW };
  it.each([
    ['into an empty input, with the attachments', '', 0, NOW + 1000, { into: 'input', draft: { text: '보낸 말', atts: last.atts } }],
    ['into an empty input, keeping what is attached', '', 1, NOW + 1000, { into: 'input', draft: { text: '보낸 말', atts: [] } }],
    ['as the draft when something is typed', '새 말', 0, NOW + 1000, { into: 'draft', draft: { text: '보낸 말', atts: [] } }],
    ['not after three minutes', '', 0, NOW + 180_001, null],
  ])('%s', (_name, input, attached, now, want) => expect(putBack(last, now, input, attached)).toEqual(want));
});

describe('the note of an ended conversation', () => {
  const ended = (error: string | null) => whereIs(session({ chat: 1 }), [chat({ exited: NOW, error })], []);
  it.each<[string, string | null, number | undefined, string, boolean]>([
    ['login lost', 'Invalid API key · Please run /login', undefined, '🔑 Claude 로그인이 풀려 대화창이 닫혔어요 — [다시 연결]로 안 되면 [로그인하기]. 대화 기록과 쓰던 말은 그대로예요.', true],
    ['stopped, own words', 'Claude Code 가 멈췄어요(코드 1)', undefined, '대화창이 멈췄어요(코드 1). [다시 연결]을 누르면 대화를 그대로 이어 가요.', false],
    ['stopped, another error', 'API Error: 529 overloaded', undefined, '대화창이 멈췄어요 — Claude 서버가 붐벼요 — 잠시 뒤 다시 보내 주세요. [다시 연결]을 누르면 대화를 그대로 이어 가요.', false],
    ['ended by the user just now', 'killed', NOW - 1000, '대화를 끝냈어요. [대화창에서 이어 하기]로 언제든 그대로 이어 가요.', false],
    ['closed', null, undefined, '대화창이 닫혔어요. [대화창에서 이어 하기]를 누르면 대화를 그대로 이어 가요.', false],
  ])('%s', (_name, error, byUser, text, login) => {
    const note = pastNote(ended(error), 'claude', byUser, NOW);
    expect(note.text).toBe(text);
    expect(note.login).toBe(login);
  });

  it('a session without an ended chat', () => {
    expect(pastNote(whereIs(session(), [], []), 'codex', undefined, NOW).text).toBe('끝난 Codex 대화예요. 대화창에서 이어 열면 여기서 바로 주고받고, 이미지·파일도 붙일 수 있어요.');
  });
});
