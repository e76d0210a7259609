// What the tutorial decides from the statuses: which agents are missing, what can be connected,
// which steps apply, and the stored progress. No page access here.
import type { CliStatus, CodexStatus, HookStatus, RecentSession } from '../bridge/types';
import type { Os } from '../ui/helpers';

export type Agent = 'claude' | 'codex';
export type Surface = 'app' | 'term';
export type StepId = 'hello' | 'agents' | 'surfaces' | 'ready' | 'connect' | 'codex-trust' | 'practice' | 'meet' | 'tour' | 'done';
export type Connectable = 'claude' | 'statusline' | 'codex';

export const STEP_IDS: StepId[] = ['hello', 'agents', 'surfaces', 'ready', 'connect', 'codex-trust', 'practice', 'meet', 'tour', 'done'];
export const AGENTS: Agent[] = ['claude', 'codex'];
export const AGENT_NAMES: Record<Agent, string> = { claude: 'Claude Code', codex: 'Codex' };
export const TEST_SESSION = 'hemlar-connection-test';
export const STORE_KEY = 'tollvane.tutorial';

// Each status is null while unknown (its call failed).
export interface Statuses {
  cli: CliStatus | null;
  codex: CodexStatus | null;
  hooks: HookStatus | null;
  recent: RecentSession[] | null;
}

export interface Choices {
  agents: Agent[];
  surfaces: Surface[];
}

export interface Missing {
  agent: Agent;
  how: 'install' | 'app';
}

export const program = (s: Statuses, a: Agent): string | null => s.cli?.[a] ?? null;

export function claudeFound(s: Statuses): boolean {
  return !!program(s, 'claude') || !!s.recent?.some((r) => r.agent === 'claude');
}

export function codexFound(s: Statuses): boolean {
  return !!program(s, 'codex') || !!s.codex?.found;
}

export function found(s: Statuses, a: Agent): boolean {
  return a === 'claude' ? claudeFound(s) : codexFound(s);
}

export function missingAgents(s: Statuses, c: Choices): Missing[] {
  const how = c.surfaces.includes('term') ? 'install' : 'app';
  return c.agents
    .filter((a) => !program(s, a) && !(found(s, a) && c.surfaces.includes('app')))
    .map((agent) => ({ agent, how }));
}

export function needsLogin(s: Statuses, c: Choices): Agent[] {
  return c.agents.filter((a) => !!program(s, a) && s.cli?.[a === 'claude' ? 'claudeLogin' : 'codexLogin'] === false);
}

export function connectables(s: Statuses, c: Choices): Connectable[] {
  const out: Connectable[] = [];
  if (c.agents.includes('claude') && (claudeFound(s) || c.surfaces.includes('app'))) {
    out.push('claude');
    if (s.hooks?.statusline !== 'foreign') out.push('statusline');
  }
  if (c.agents.includes('codex') && codexFound(s)) out.push('codex');
  return out;
}

export function hooksConnected(h: HookStatus | null): boolean {
  return !!h && h.installed && h.accounts.every((a) => a.installed);
}

export function isConnected(s: Statuses, item: Connectable): boolean {
  if (item === 'claude') return hooksConnected(s.hooks);
  if (item === 'statusline') return s.hooks?.statusline === 'ours';
  return !!s.codex && s.codex.installed && s.codex.current;
}

export function applies(step: StepId, s: Statuses, c: Choices): boolean {
  switch (step) {
    case 'ready': return missingAgents(s, c).length > 0 || needsLogin(s, c).length > 0;
    case 'connect': return connectables(s, c).length > 0;
    case 'codex-trust': return c.agents.includes('codex') && !!s.codex?.installed && !s.codex.trustRecorded;
    case 'practice': return c.agents.includes('claude') && !!s.hooks?.installed;
    default: return true;
  }
}

// The index of the first applying step from `from` in direction `dir`, staying within the list;
// `from` itself when nothing applies that way.
export function stepFrom(from: number, dir: 1 | -1, s: Statuses, c: Choices): number {
  for (let i = from; i >= 0 && i < STEP_IDS.length; i += dir) if (applies(STEP_IDS[i], s, c)) return i;
  return from;
}

export function startIndex(stored: string, resume: boolean, s: Statuses, c: Choices): number {
  const at = resume ? STEP_IDS.indexOf(stored as StepId) : 0;
  return stepFrom(Math.max(0, at), 1, s, c);
}

// Where the agents can run on this OS: the desktop apps have no Linux build.
export function surfacesOn(os: Os): Surface[] {
  return os === 'linux' ? ['term'] : ['app', 'term'];
}

export function initialChoices(stored: Partial<Choices>, s: Statuses, os: Os): Choices {
  const agents = stored.agents?.length ? stored.agents : AGENTS.filter((a) => found(s, a));
  const here = surfacesOn(os);
  const kept = (stored.surfaces ?? []).filter((v) => here.includes(v));
  const guess: Surface = program(s, 'claude') || program(s, 'codex') || !here.includes('app') ? 'term' : 'app';
  return { agents: agents.length ? agents : ['claude'], surfaces: kept.length ? kept : [guess] };
}

export interface Stored extends Partial<Choices> {
  step: string;
}

export function readStored(raw: string | null): Stored {
  try {
    const v = JSON.parse(raw ?? '') as Record<string, unknown>;
    const pick = <T extends string>(list: unknown, allowed: readonly T[]) =>
      Array.isArray(list) ? allowed.filter((x) => list.includes(x)) : undefined;
    return {
      agents: pick(v.agents, AGENTS),
      surfaces: pick(v.surfaces, ['app', 'term'] as const),
      step: typeof v.step === 'string' ? v.step : '',
    };
  } catch {
    return { step: '' };
  }
}

// Korean particles after a word: the pair's first form after a final consonant.
export type Particle = '이' | '은' | '을' | '이에요' | '으로';
const FORMS: Record<Particle, [string, string]> = {
  이: ['이', '가'], 은: ['은', '는'], 을: ['을', '를'], 이에요: ['이에요', '예요'], 으로: ['으로', '로'],
};

export function josa(word: string, p: Particle): string {
  const code = word.charCodeAt(word.length - 1);
  const final = code >= 0xac00 && code <= 0xd7a3 ? (code - 0xac00) % 28 : 0;
  const consonant = final !== 0 && !(p === '으로' && final === 8);
  return word + FORMS[p][consonant ? 0 : 1];
}

export function honorific(master: string): string {
  return /(전하|폐하|마마|저하|님)$/.test(master) ? master : master + '님';
}

export function agentsText(agents: Agent[]): string {
  return agents.length ? agents.map((a) => AGENT_NAMES[a]).join('·') : '에이전트';
}
