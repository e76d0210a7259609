// The workshop's rules that need no page: ordering, place labels, templates, pair fields, the
// settings an MCP form saves, and reading what `claude mcp get` printed.
import type { AgentDef, McpEntry, Workshop } from '../bridge/types';
import { folderName } from '../ui/helpers';

export const TOOL_BOXES = ['Read', 'Grep', 'Glob', 'Edit', 'Write', 'Bash', 'WebFetch', 'WebSearch', 'Agent'] as const;

export const MODELS: readonly [string, string][] = [
  ['inherit', '부르는 세션과 같게(기본)'], ['sonnet', 'Sonnet'], ['opus', 'Opus'], ['haiku', 'Haiku(빠르고 쌈)'],
];

export const COLORS: readonly [string, string][] = [
  ['', '없음'], ['red', 'red'], ['orange', 'orange'], ['yellow', 'yellow'], ['green', 'green'], ['cyan', 'cyan'],
  ['blue', 'blue'], ['purple', 'purple'], ['pink', 'pink'],
];

export const KINDS: readonly [string, string][] = [
  ['stdio', 'stdio — 이 PC 에서 명령 실행'], ['http', 'http — 원격 주소'], ['sse', 'sse — 원격 주소(옛 방식)'],
];

export const MASK = '••••••';
export const USER_PLACE = '내 모든 프로젝트(사용자)';

export interface Template {
  button: string;
  name: string;
  tools: string;
  model: string;
  color: string;
  description: string;
  body: string;
}

export const TEMPLATES: readonly Template[] = [
  {
    button: '코드 리뷰어', name: 'code-reviewer', tools: 'Read, Grep, Glob, Bash', model: 'inherit', color: 'blue',
    description: '코드를 고친 직후, 바뀐 부분을 버그·보안·성능 순으로 검토한다. 고치지는 않고 문제와 근거만 보고한다.',
    body: '너는 꼼꼼한 코드 리뷰어다.\n\n1. `git diff` 로 바뀐 곳을 먼저 본다.\n2. 버그 → 보안 → 성능 → 읽기 쉬움 순으로 문제를 찾는다.\n'
      + '3. 문제마다 파일:줄, 왜 문제인지, 어떻게 고치면 되는지를 짧게 적는다.\n4. 확실하지 않은 것은 \'확인 필요\'로 따로 적는다. 코드는 고치지 않는다.',
  },
  {
    button: '테스트 작성자', name: 'test-writer', tools: 'Read, Grep, Glob, Edit, Write, Bash', model: 'inherit', color: 'green',
    description: '새로 만들거나 바꾼 코드에 맞는 단위 테스트를 쓰고 돌려서 통과시킨다.',
    body: '너는 테스트를 쓰는 사람이다.\n\n- 프로젝트가 이미 쓰는 테스트 도구와 모양을 따른다.\n- 정상 경로 하나, 경계값, 실패 경로를 꼭 넣는다.\n'
      + '- 쓴 뒤 직접 돌려 통과를 확인하고, 결과를 그대로 보고한다.',
  },
  {
    button: '문서 정리', name: 'doc-keeper', tools: 'Read, Grep, Glob, Edit, Write', model: 'haiku', color: 'yellow',
    description: '작업이 끝난 뒤 README·변경 기록 같은 문서를 지금 코드에 맞게 고친다.',
    body: '너는 문서 담당이다. 코드에 실제로 있는 것만 적고, 바뀐 사용법·설정·명령을 문서에 반영한다. 과장하지 않는다.',
  },
  { button: '빈 에이전트', name: '', tools: '', model: 'inherit', color: '', description: '', body: '' },
];

export function newAgent(userDir: string, t: Template = TEMPLATES[3]): AgentDef {
  return { scope: 'user', root: userDir, path: '', name: t.name, description: t.description, tools: t.tools, model: t.model, color: t.color, body: t.body };
}

export function newMcp(userDir: string): McpEntry {
  return { scope: 'user', root: userDir, name: '', kind: 'stdio', command: '', args: [], env: [], url: '', headers: [], oauth: false };
}

const SCOPE_RANK: Record<string, number> = { user: 0, local: 1, project: 2 };
const collator = new Intl.Collator();

interface Placed {
  scope: string;
  root: string;
  name: string;
}

// User scope first, then by folder, then local before project, then by name.
export function byPlace<T extends Placed>(a: T, b: T): number {
  const userA = a.scope === 'user' ? 0 : 1;
  const userB = b.scope === 'user' ? 0 : 1;
  return userA - userB || collator.compare(a.root, b.root)
    || (SCOPE_RANK[a.scope] ?? 3) - (SCOPE_RANK[b.scope] ?? 3) || collator.compare(a.name, b.name);
}

export function sortWorkshop(ws: Workshop): Workshop {
  return { ...ws, agents: [...ws.agents].sort(byPlace), mcp: [...ws.mcp].sort(byPlace), skills: [...ws.skills].sort(byPlace) };
}

export function placeLabel(scope: string, root: string): string {
  if (scope === 'user') return USER_PLACE;
  return `${folderName(root)} · ${scope === 'local' ? '나만(로컬)' : '프로젝트 공유'}`;
}

// Consecutive items of one place under one label (the list is sorted by place already).
export function groupByPlace<T extends Placed>(items: readonly T[]): [string, T[]][] {
  const groups: [string, T[]][] = [];
  let key = '';
  for (const it of items) {
    const k = it.scope === 'user' ? 'user' : `${it.scope}\n${it.root}`;
    if (!groups.length || k !== key) groups.push([placeLabel(it.scope, it.root), []]);
    key = k;
    groups[groups.length - 1][1].push(it);
  }
  return groups;
}

export function splitTools(tools: string): { boxes: Set<string>; other: string } {
  const names = tools.split(',').map((t) => t.trim()).filter(Boolean);
  const boxed = new Set<string>(TOOL_BOXES);
  return { boxes: new Set(names.filter((n) => boxed.has(n))), other: names.filter((n) => !boxed.has(n)).join(', ') };
}

// The checked boxes in their fixed order, then the typed names.
export function joinTools(boxes: ReadonlySet<string>, other: string): string {
  const typed = other.split(',').map((t) => t.trim()).filter(Boolean);
  return [...TOOL_BOXES.filter((t) => boxes.has(t)), ...typed].join(', ');
}

export function modelChoices(current: string): [string, string][] {
  const list = [...MODELS];
  if (current && !list.some(([v]) => v === current)) list.push([current, current]);
  return list;
}

export type PairKind = 'env' | 'headers';

export function parsePairs(text: string, kind: PairKind): [string, string][] {
  const sep = kind === 'env' ? '=' : ':';
  const out: [string, string][] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const at = line.indexOf(sep);
    out.push(at < 0 ? [line, ''] : [line.slice(0, at).trim(), line.slice(at + 1).trim()]);
  }
  return out;
}

export function pairsText(pairs: readonly [string, string][], kind: PairKind): string {
  const sep = kind === 'env' ? '=' : ': ';
  return pairs.map(([k, v]) => k + sep + v).join('\n');
}

export function argsOf(text: string): string[] {
  return text.split('\n').map((a) => a.trim()).filter(Boolean);
}

// The settings the form saves, or the text that refuses them before any command runs.
export function mcpConfig(e: McpEntry): Record<string, unknown> | string {
  if (e.kind === 'stdio') {
    const command = e.command.trim();
    if (!command) return '명령을 적어 주세요';
    const out: Record<string, unknown> = { type: 'stdio', command, args: e.args };
    if (e.env.length) out.env = Object.fromEntries(e.env);
    return out;
  }
  const url = e.url.trim();
  if (!/^https?:\/\//i.test(url)) return 'http(s) 주소를 적어 주세요';
  const out: Record<string, unknown> = { type: e.kind, url };
  if (e.headers.length) out.headers = Object.fromEntries(e.headers);
  return out;
}

// Every variable and header value of four characters or more, hidden in the command's output.
export function maskOutput(output: string, e: McpEntry): string {
  const secrets = [...e.env, ...e.headers].map(([, v]) => v).filter((v) => [...v].length >= 4);
  secrets.sort((a, b) => b.length - a.length);
  let out = output;
  for (const s of secrets) out = out.split(s).join(MASK);
  return out;
}

export type VerdictKind = 'ok' | 'auth' | 'fail' | 'unknown';

export interface Verdict {
  kind: VerdictKind;
  text: string;
}

const AUTH = /need(s)?\s*auth|authenticat|unauthori[sz]ed|401/i;
const FAILED = /✗|✘|fail|error|not connected|disconnected|timed\s?out|time\s?out|refused|enoent|unable|cannot|can't/i;
const CONNECTED = /✓|✔|\bconnected\b|healthy/i;

export function checkVerdict(output: string, kind: string): Verdict {
  const failure: Verdict = { kind: 'fail', text: `✗ 연결하지 못했어요 — ${kind === 'stdio' ? '명령·인자·환경 변수' : '주소·헤더'}를 확인해 주세요` };
  if (output.startsWith('실패:')) return failure;
  const status = /^\s*status\s*:\s*(.*)$/im.exec(output);
  const value = status ? status[1] : output;
  if (status && AUTH.test(value)) return { kind: 'auth', text: '⚠ 로그인이 필요한 서버예요 — Claude Code 에서 /mcp 로 로그인해 주세요' };
  if (FAILED.test(value)) return failure;
  if (CONNECTED.test(value)) return { kind: 'ok', text: '✓ 연결됐어요' };
  return { kind: 'unknown', text: '결과를 아래에 보여 드려요' };
}

export function commandLine(e: McpEntry): string {
  return e.kind === 'stdio' ? [e.command, ...e.args].join(' ') : e.url;
}

export function sameMcp(a: Placed, b: Placed): boolean {
  return a.name === b.name && a.scope === b.scope && (a.scope === 'user' || a.root === b.root);
}
