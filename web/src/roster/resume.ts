import type { Os } from '../ui/helpers';

export const DEFAULT_ACCOUNT = '기본';

export interface ResumeTarget {
  agent: string;
  id: string;
  account: string;
}

// Inside double quotes these characters would still be read by the shell.
function posixQuoted(text: string): string {
  return '"' + text.replace(/["$`\\]/g, '\\$&') + '"';
}

function powershellQuoted(text: string): string {
  return '"' + text.replace(/["$`]/g, '`$&') + '"';
}

// The command that reopens a session in a terminal; an account other than the default one
// needs its configuration folder.
export function resumeCommand(t: ResumeTarget, acctDirs: ReadonlyMap<string, string>, os: Os): string {
  if (t.agent === 'codex') return `codex resume ${t.id}`;
  const dir = t.account !== DEFAULT_ACCOUNT ? acctDirs.get(t.account) : undefined;
  if (!dir) return `claude --resume ${t.id}`;
  if (os === 'windows') return `$env:CLAUDE_CONFIG_DIR=${powershellQuoted(dir)}; claude --resume ${t.id}`;
  return `CLAUDE_CONFIG_DIR=${posixQuoted(dir)} claude --resume ${t.id}`;
}

// What a session is asked when the user wants one goal done first.
export function goalText(goal: string): string {
  return `할 일 중 "${goal}" 부터 진행해 주세요.`;
}
