import type { DemoOps } from './demoHub';
import type { AgentDef, McpEntry, SkillEntry, Workshop } from './types';

const USER_DIR = '/home/me/.claude';
const WEB = '/home/me/work/tollvane-web';
const API = '/home/me/work/api-server';
// A leading dash would read as an option of claude's command line.
const MCP_NAME = /^[A-Za-z0-9_][A-Za-z0-9_-]{0,63}$/;
const SCOPES = ['user', 'local', 'project'];
const PROJECT_COMMAND = '이 서버는 프로젝트 파일(.mcp.json)의 명령을 실행해요 — 명령을 확인한 뒤 한 번 더 눌러 주세요';

function agent(scope: string, root: string, name: string, description: string, tools: string, model: string, color: string, body: string): AgentDef {
  return { scope, root, path: agentPath(scope, root, name), name, description, tools, model, color, body };
}

function agentPath(scope: string, root: string, name: string): string {
  return scope === 'user' ? `${root}/agents/${name}.md` : `${root}/.claude/agents/${name}.md`;
}

function mcp(scope: string, root: string, name: string, more: Partial<McpEntry>): McpEntry {
  return { scope, root, name, kind: 'stdio', command: '', args: [], env: [], url: '', headers: [], oauth: false, ...more };
}

function skill(scope: string, root: string, name: string, description: string): SkillEntry {
  const dir = scope === 'user' ? `${root}/skills/${name}` : `${root}/.claude/skills/${name}`;
  return { scope, root, name, description, dir };
}

export function sampleWorkshop(): Workshop {
  return {
    userDir: USER_DIR,
    projects: [WEB, API],
    agents: [
      agent('user', USER_DIR, 'code-reviewer', '코드를 고친 직후, 바뀐 부분을 버그·보안·성능 순으로 검토한다.', 'Read, Grep, Glob, Bash', 'inherit', 'blue',
        '너는 꼼꼼한 코드 리뷰어다.\n\n1. `git diff` 로 바뀐 곳을 먼저 본다.\n2. 버그 → 보안 → 성능 → 읽기 쉬움 순으로 문제를 찾는다.'),
      agent('project', API, 'api-tester', 'API 를 바꾼 뒤 통합 시험을 돌리고 실패를 보고한다.', 'Read, Bash(npm test:*)', 'claude-opus-4', 'green',
        '너는 API 시험 담당이다. 시험을 돌리고 실패한 것만 짧게 보고한다.'),
    ],
    mcp: [
      mcp('user', USER_DIR, 'filesystem', {
        command: 'npx', args: ['-y', '@modelcontextprotocol/server-filesystem', '/home/me/work'], env: [['LOG_LEVEL', 'info']],
      }),
      mcp('project', WEB, 'github', {
        kind: 'http', url: 'https://api.githubcopilot.com/mcp/', headers: [['Authorization', 'Bearer ghp_demo0000000000000000']],
      }),
      mcp('local', API, 'sentry', { kind: 'http', url: 'https://mcp.sentry.dev/mcp', oauth: true }),
    ],
    skills: [
      skill('user', USER_DIR, 'pdf-tools', 'PDF 에서 글과 표를 뽑고, 여러 PDF 를 하나로 합친다.'),
      skill('project', WEB, 'release-notes', '커밋 기록으로 변경 기록 초안을 쓴다.'),
    ],
    cli: true,
  };
}

type Pairs = [string, string][];

function pairsOf(value: unknown): Pairs {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return [];
  return Object.entries(value).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]);
}

// The entry that a server's settings describe, read as the native side reads them.
export function mcpEntryOf(scope: string, root: string, name: string, config: unknown): McpEntry {
  if (config === null || typeof config !== 'object' || Array.isArray(config)) return mcp(scope, root, name, {});
  const c = config as Record<string, unknown>;
  const kind = typeof c.type === 'string' && c.type !== '' ? c.type : 'url' in c ? 'http' : 'stdio';
  return mcp(scope, root, name, {
    kind,
    command: typeof c.command === 'string' ? c.command : '',
    args: Array.isArray(c.args) ? c.args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))) : [],
    env: pairsOf(c.env),
    url: typeof c.url === 'string' ? c.url : '',
    headers: pairsOf(c.headers),
    oauth: 'oauth' in c,
  });
}

function checkOutput(entry: McpEntry): string {
  const status = entry.oauth ? '⚠ Needs authentication' : '✓ Connected';
  const target = entry.kind === 'stdio' ? `  Command: ${[entry.command, ...entry.args].join(' ')}` : `  URL: ${entry.url}`;
  return `${entry.name}:\n  Scope: ${entry.scope}\n  Status: ${status}\n  Type: ${entry.kind}\n${target}\n(데모)`;
}

// The workshop of the demo: changes act on the in-memory sample; the command-line answers
// are made up and say so.
export function demoWorkshop() {
  const ws = sampleWorkshop();
  const findMcp = (scope: string, root: string, name: string) =>
    ws.mcp.findIndex((m) => m.name === name && m.scope === scope && (scope === 'user' || m.root === root));

  async function saveAgent(def: Partial<AgentDef>, oldPath: string | null = null): Promise<string> {
    const name = def.name ?? '';
    if (!/^[a-z0-9][a-z0-9-]{0,63}$/.test(name)) throw '이름은 영문 소문자·숫자·하이픈만(예: code-reviewer)';
    const scope = def.scope === 'project' ? 'project' : 'user';
    const root = def.root || USER_DIR;
    const saved: AgentDef = {
      scope, root, path: agentPath(scope, root, name), name, description: def.description ?? '', tools: def.tools ?? '',
      model: def.model ?? '', color: def.color ?? '', body: def.body ?? '',
    };
    ws.agents = ws.agents.filter((a) => a.path !== oldPath && a.path !== saved.path);
    ws.agents.push(saved);
    return saved.path;
  }

  async function deleteAgent(path: string): Promise<null> {
    const before = ws.agents.length;
    ws.agents = ws.agents.filter((a) => a.path !== path);
    if (ws.agents.length === before) throw '지울 수 없는 파일이에요';
    return null;
  }

  async function mcpSave(scope: string, root: string, name: string, config: unknown): Promise<string> {
    if (!MCP_NAME.test(name)) throw '서버 이름은 영문·숫자·-_ 만';
    if (!SCOPES.includes(scope)) throw '범위가 올바르지 않아요';
    const entry = mcpEntryOf(scope, scope === 'user' ? USER_DIR : root, name, config);
    const at = findMcp(scope, root, name);
    if (at >= 0) ws.mcp[at] = entry;
    else ws.mcp.push(entry);
    return `Added ${entry.kind} MCP server ${name} to ${scope} config (데모)`;
  }

  async function mcpRemove(scope: string, root: string, name: string): Promise<string> {
    if (!MCP_NAME.test(name) || !SCOPES.includes(scope)) throw '이름이나 범위가 올바르지 않아요';
    const at = findMcp(scope, root, name);
    if (at < 0) throw `No ${scope}-scoped MCP server found with name: ${name} (데모)`;
    ws.mcp.splice(at, 1);
    return `Removed MCP server ${name} from ${scope} config (데모)`;
  }

  async function mcpCheck(root: string, name: string, confirm: boolean | null = null): Promise<string> {
    if (!MCP_NAME.test(name)) throw '이름이 올바르지 않아요';
    const project = ws.mcp.find((m) => m.name === name && m.scope === 'project' && m.root === root);
    if (project?.kind === 'stdio' && confirm !== true) throw PROJECT_COMMAND;
    const entry = ws.mcp.find((m) => m.name === name && (m.scope === 'user' || m.root === root)) ?? ws.mcp.find((m) => m.name === name);
    if (!entry) throw `No MCP server found with name: ${name} (데모)`;
    return checkOutput(entry);
  }

  const ops: DemoOps = {
    getWorkshop: async () => structuredClone(ws),
    saveAgent, deleteAgent, mcpSave, mcpRemove, mcpCheck,
  };
  return { ops };
}
