// What the native side of this version offers, by the contract it is checked against.
import { commandName, type CommandOp } from './commands';
import contract from './contract.json';

const NATIVE = new Set<string>(contract.commands);

export const NOT_IN_VERSION = '이 버전에는 아직 없어요';

export function nativeHas(op: CommandOp): boolean {
  return NATIVE.has(commandName(op));
}

// The dispatcher's answer for a command it does not know is English and technical; the user
// reads plainly that the feature is not in this version.
export function plainMissing(invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  return (cmd: string, args: Record<string, unknown>): Promise<unknown> =>
    invoke(cmd, args).catch((e: unknown) => {
      throw typeof e === 'string' && /^Command \S+ not found$/.test(e) ? `이 기능은 ${NOT_IN_VERSION}` : e;
    });
}
