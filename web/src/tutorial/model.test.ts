import { describe, expect, it } from 'vitest';
import type { CliStatus, CodexStatus, HookStatus } from '../bridge/types';
import {
  applies, connectables, honorific, initialChoices, josa, missingAgents, needsLogin, readStored, startIndex, STEP_IDS, surfacesOn,
  stepFrom, type Choices, type Statuses,
} from './model';

const cli = (c: Partial<CliStatus> = {}): CliStatus => ({ claude: null, codex: null, home: '/home/me', claudeLogin: null, codexLogin: null, claudeApp: false, ...c });
const codex = (c: Partial<CodexStatus> = {}): CodexStatus => ({
  found: false, installed: false, current: false, trustRecorded: false, trusted: 0, total: 0, hooksPath: '', error: null, ...c,
});
const hooks = (installed: boolean, statusline: HookStatus['statusline'] = 'none'): HookStatus => ({
  installed, settingsPath: '', backupPath: null, port: 47821, error: null, statusline,
  accounts: [{ label: '기본', display: '기본', dir: '/home/me/.claude', auto: true, installed, used: true, current: true, statusline }],
});
const none: Statuses = { cli: null, codex: null, hooks: null, recent: null };
const applying = (s: Statuses, c: Choices) => STEP_IDS.filter((id) => applies(id, s, c));

describe('tutorial choices and steps', () => {
  it('with nothing found picks Claude and the desktop apps, and offers the download', () => {
    const s: Statuses = { cli: cli(), codex: codex(), hooks: hooks(false), recent: [] };
    const c = initialChoices({}, s, 'mac');
    expect(c).toEqual({ agents: ['claude'], surfaces: ['app'] });
    expect(missingAgents(s, c)).toEqual([{ agent: 'claude', how: 'app' }]);
    expect(missingAgents(s, { ...c, surfaces: ['term'] })).toEqual([{ agent: 'claude', how: 'install' }]);
  });

  it('everything ready and connected still shows the connect step, then practice', () => {
    const s: Statuses = {
      cli: cli({ claude: '/bin/claude', codex: '/bin/codex', claudeLogin: true, codexLogin: true }),
      codex: codex({ found: true, installed: true, current: true, trustRecorded: true }), hooks: hooks(true, 'ours'), recent: [],
    };
    const c = initialChoices({}, s, 'windows');
    expect(c).toEqual({ agents: ['claude', 'codex'], surfaces: ['term'] });
    expect(applying(s, c)).toEqual(['hello', 'agents', 'surfaces', 'connect', 'practice', 'meet', 'tour', 'done']);
  });

  it('stored choices win over what was found; unknown entries are dropped', () => {
    const stored = readStored(JSON.stringify({ agents: ['codex', 'gemini'], surfaces: ['app'], step: 'connect' }));
    expect(stored).toEqual({ agents: ['codex'], surfaces: ['app'], step: 'connect' });
    expect(readStored('not json')).toEqual({ step: '' });
    expect(initialChoices(stored, { ...none, cli: cli({ claude: '/bin/claude' }) }, 'mac')).toEqual({ agents: ['codex'], surfaces: ['app'] });
  });

  it('on Linux, where the desktop apps do not exist, only the terminal is offered and an install is asked', () => {
    expect(surfacesOn('linux')).toEqual(['term']);
    expect(surfacesOn('mac')).toEqual(['app', 'term']);
    const s: Statuses = { cli: cli(), codex: codex(), hooks: hooks(false), recent: [] };
    const c = initialChoices({}, s, 'linux');
    expect(c).toEqual({ agents: ['claude'], surfaces: ['term'] });
    expect(missingAgents(s, c)).toEqual([{ agent: 'claude', how: 'install' }]);
    const stored = readStored(JSON.stringify({ agents: ['claude'], surfaces: ['app'], step: 'ready' }));
    expect(initialChoices(stored, s, 'linux').surfaces).toEqual(['term']);
    const both = readStored(JSON.stringify({ agents: ['claude'], surfaces: ['app', 'term'], step: 'ready' }));
    expect(initialChoices(both, s, 'linux').surfaces).toEqual(['term']);
  });

  it('a desktop-app user found through recent sessions is not missing; a never-logged-in program needs login', () => {
    const s: Statuses = { ...none, cli: cli({ codex: '/bin/codex', codexLogin: false }), recent: [{ agent: 'claude' } as never] };
    const c: Choices = { agents: ['claude', 'codex'], surfaces: ['app', 'term'] };
    expect(missingAgents(s, c)).toEqual([]);
    expect(needsLogin(s, c)).toEqual(['codex']);
    expect(applies('ready', s, c)).toBe(true);
  });

  it('connectables keep a foreign status line out and list Codex only when found', () => {
    const c: Choices = { agents: ['claude', 'codex'], surfaces: ['term'] };
    expect(connectables({ ...none, cli: cli({ claude: '/bin/claude' }), hooks: hooks(false, 'foreign') }, c)).toEqual(['claude']);
    expect(connectables({ ...none, cli: cli({ claude: '/bin/claude' }), codex: codex({ found: true }) }, c)).toEqual(['claude', 'statusline', 'codex']);
    expect(connectables(none, { agents: ['claude'], surfaces: ['app'] })).toEqual(['claude', 'statusline']);
  });

  it('resuming at practice after the hooks were removed moves on to the next step that applies', () => {
    const s: Statuses = { ...none, cli: cli({ claude: '/bin/claude', claudeLogin: true }), hooks: hooks(false) };
    const c: Choices = { agents: ['claude'], surfaces: ['term'] };
    expect(STEP_IDS[startIndex('practice', true, s, c)]).toBe('meet');
    expect(STEP_IDS[startIndex('practice', false, s, c)]).toBe('hello');
    expect(STEP_IDS[startIndex('nonsense', true, s, c)]).toBe('hello');
    // Back from meet skips the steps that do not apply.
    expect(STEP_IDS[stepFrom(STEP_IDS.indexOf('practice'), -1, s, c)]).toBe('connect');
  });

  it('codex trust applies only while its hook is installed and trust is not recorded', () => {
    const c: Choices = { agents: ['codex'], surfaces: ['term'] };
    expect(applies('codex-trust', { ...none, codex: codex({ installed: true }) }, c)).toBe(true);
    expect(applies('codex-trust', { ...none, codex: codex({ installed: true, trustRecorded: true }) }, c)).toBe(false);
    expect(applies('codex-trust', { ...none, codex: codex({ installed: true }) }, { ...c, agents: ['claude'] })).toBe(false);
  });
});

describe('particles and the honorific', () => {
  it.each([
    ['Claude Code', '이', 'Claude Code가'], ['에이전트', '이', '에이전트가'], ['결재 요청', '을', '결재 요청을'],
    ['쿼른 접수원', '이에요', '쿼른 접수원이에요'], ['도승지', '이에요', '도승지예요'], ['모험가', '으로', '모험가로'],
    ['신하', '으로', '신하로'], ['톨바네', '으로', '톨바네로'], ['서울', '으로', '서울로'], ['책상', '으로', '책상으로'],
    ['쿼른장님', '은', '쿼른장님은'], ['전하', '은', '전하는'], ['claude 나 codex', '을', 'claude 나 codex를'],
  ] as const)('%s + %s', (word, p, want) => expect(josa(word, p)).toBe(want));

  it('adds 님 unless the title already honours', () => {
    expect(honorific('쿼른장')).toBe('쿼른장님');
    expect(['전하', '폐하', '마마', '저하', '선생님'].map(honorific)).toEqual(['전하', '폐하', '마마', '저하', '선생님']);
  });
});
