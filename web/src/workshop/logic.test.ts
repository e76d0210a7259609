import { describe, expect, it } from 'vitest';
import type { McpEntry } from '../bridge/types';
import {
  byPlace, checkVerdict, groupByPlace, joinTools, maskOutput, mcpConfig, modelChoices, newMcp, parsePairs, pairsText, placeLabel, splitTools,
} from './logic';

const entry = (more: Partial<McpEntry>): McpEntry => ({ ...newMcp('/home/me/.claude'), name: 'fs', ...more });

describe('workshop order and places', () => {
  it('puts the user scope first, then folders, then local before project, then names', () => {
    const items = [
      { scope: 'project', root: '/w/b', name: 'a' },
      { scope: 'local', root: '/w/b', name: 'z' },
      { scope: 'project', root: '/w/a', name: 'b' },
      { scope: 'user', root: '/home/me/.claude', name: 'y' },
      { scope: 'user', root: '/home/me/.claude', name: 'x' },
    ];
    expect([...items].sort(byPlace).map((i) => `${i.scope}:${i.root}:${i.name}`)).toEqual([
      'user:/home/me/.claude:x', 'user:/home/me/.claude:y', 'project:/w/a:b', 'local:/w/b:z', 'project:/w/b:a',
    ]);
  });

  it('labels places by the folder name and groups consecutive items of one place', () => {
    expect(placeLabel('user', '/x')).toBe('내 모든 프로젝트(사용자)');
    expect(placeLabel('local', '/w/api-server/')).toBe('api-server · 나만(로컬)');
    expect(placeLabel('project', '/w/web')).toBe('web · 프로젝트 공유');
    const groups = groupByPlace([
      { scope: 'user', root: '/u', name: 'a' }, { scope: 'user', root: '/u', name: 'b' },
      { scope: 'local', root: '/w/web', name: 'c' }, { scope: 'project', root: '/w/web', name: 'd' },
    ]);
    expect(groups.map(([label, items]) => [label, items.map((i) => i.name)])).toEqual([
      ['내 모든 프로젝트(사용자)', ['a', 'b']], ['web · 나만(로컬)', ['c']], ['web · 프로젝트 공유', ['d']],
    ]);
  });
});

describe('agent form values', () => {
  it('keeps an unknown model as an extra choice, once', () => {
    expect(modelChoices('claude-opus-4').at(-1)).toEqual(['claude-opus-4', 'claude-opus-4']);
    expect(modelChoices('opus')).toHaveLength(4);
    expect(modelChoices('')).toHaveLength(4);
  });

  it('splits tools into boxes and typed names, and joins them boxes first in their order', () => {
    const split = splitTools('Bash(npm test:*), Read , mcp__github__create_issue,Grep');
    expect([...split.boxes].sort()).toEqual(['Grep', 'Read']);
    expect(split.other).toBe('Bash(npm test:*), mcp__github__create_issue');
    expect(joinTools(new Set(['Bash', 'Read']), ' x, ,y ')).toBe('Read, Bash, x, y');
    expect(joinTools(new Set(), '')).toBe('');
  });
});

describe('pair fields', () => {
  it.each([
    ['env', 'A=1\n\n  B = two=2  \nLONE', [['A', '1'], ['B', 'two=2'], ['LONE', '']]],
    ['headers', 'Authorization: Bearer a:b\nX-Empty', [['Authorization', 'Bearer a:b'], ['X-Empty', '']]],
  ] as const)('reads %s lines at the first separator', (kind, text, pairs) => {
    expect(parsePairs(text, kind)).toEqual(pairs);
  });

  it('writes pairs back as lines that read the same', () => {
    const env: [string, string][] = [['A', '1'], ['B', 'x=y']];
    expect(pairsText(env, 'env')).toBe('A=1\nB=x=y');
    expect(parsePairs(pairsText(env, 'env'), 'env')).toEqual(env);
    expect(pairsText([['Authorization', 'Bearer t']], 'headers')).toBe('Authorization: Bearer t');
  });
});

describe('MCP settings to save', () => {
  it.each([
    [entry({ command: ' npx ', args: ['-y', 'pkg'] }), { type: 'stdio', command: 'npx', args: ['-y', 'pkg'] }],
    [entry({ command: 'node', env: [['K', 'v']] }), { type: 'stdio', command: 'node', args: [], env: { K: 'v' } }],
    [entry({ kind: 'http', url: 'https://m.example/mcp', headers: [['Authorization', 'Bearer t']] }),
      { type: 'http', url: 'https://m.example/mcp', headers: { Authorization: 'Bearer t' } }],
    [entry({ kind: 'sse', url: 'HTTP://old.example/sse' }), { type: 'sse', url: 'HTTP://old.example/sse' }],
    [entry({ command: '  ' }), '명령을 적어 주세요'],
    [entry({ kind: 'http', url: 'ftp://m.example' }), 'http(s) 주소를 적어 주세요'],
    [entry({ kind: 'http', url: 'javascript:alert(1)' }), 'http(s) 주소를 적어 주세요'],
  ])('%#', (e, want) => {
    expect(mcpConfig(e)).toEqual(want);
  });
});

describe('check output', () => {
  it('masks values of four characters or more, wherever they appear', () => {
    const e = entry({ env: [['TOKEN', 'abcd'], ['SHORT', 'abc']], headers: [['Authorization', 'Bearer secret-1']] });
    const out = 'env TOKEN=abcd SHORT=abc\nheader: Bearer secret-1\nagain abcd';
    expect(maskOutput(out, e)).toBe('env TOKEN=•••••• SHORT=abc\nheader: ••••••\nagain ••••••');
  });

  it.each([
    ['fs:\n  Status: ✓ Connected\n  Type: stdio', 'stdio', 'ok'],
    ['fs:\n  status :  ⚠ Needs authentication', 'http', 'auth'],
    ['  STATUS: 401 Unauthorized', 'http', 'auth'],
    ['Status: ✗ Failed to connect', 'stdio', 'fail'],
    ['Status: not connected', 'stdio', 'fail'],
    ['Status: timedout', 'stdio', 'fail'],
    ['Status: pending', 'stdio', 'unknown'],
    ['실패: No MCP server found with name: fs', 'stdio', 'fail'],
    ['everything healthy', 'stdio', 'ok'],
    ['spawn npx ENOENT, although connected earlier', 'stdio', 'fail'],
    ['Needs authentication but no status line', 'http', 'unknown'],
  ])('reads %j as %s', (output, kind, verdict) => {
    expect(checkVerdict(output, kind).kind).toBe(verdict);
  });

  it('names what to look at in a failure by the kind of server', () => {
    expect(checkVerdict('Status: failed', 'stdio').text).toBe('✗ 연결하지 못했어요 — 명령·인자·환경 변수를 확인해 주세요');
    expect(checkVerdict('Status: failed', 'http').text).toBe('✗ 연결하지 못했어요 — 주소·헤더를 확인해 주세요');
  });
});
