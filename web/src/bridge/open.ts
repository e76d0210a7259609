import type { Bridge } from './bridge';
import { COMMAND_PARAMS, commandArgs, commandName, type CommandOp } from './commands';
import { SUBSCRIPTIONS, type SubscriptionOp } from './events';
import { plainMissing } from './native';

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type Listen = (event: string, handler: (payload: unknown) => void) => Promise<() => void>;

// Decided once, when the script loads.
const inShell = typeof window !== 'undefined' && '__TOLLVANE__' in window;

export function shellBridge(invoke: Invoke, listen: Listen): Bridge {
  const ops: Record<string, unknown> = { demo: false };
  for (const op of Object.keys(COMMAND_PARAMS) as CommandOp[]) {
    // async: an argument that cannot be sent rejects the promise instead of throwing.
    ops[op] = async (...params: unknown[]) => invoke(commandName(op), commandArgs(op, params));
  }
  for (const op of Object.keys(SUBSCRIPTIONS) as SubscriptionOp[]) {
    ops[op] = (handler: (...args: unknown[]) => void) => {
      for (const [event, pass] of SUBSCRIPTIONS[op]) {
        // The unlisten handle is dropped: handlers stay for the page's life.
        void listen(event, (payload) => {
          const args = pass(payload);
          if (args) handler(...args);
        });
      }
    };
  }
  return ops as unknown as Bridge;
}

export async function openBridge(): Promise<Bridge> {
  // The demo back end is a chunk of its own: the real window never parses it.
  if (!inShell) return (await import('./demo')).demoBridge();
  const [core, events] = await Promise.all([import('./shellCore'), import('./shellEvent')]);
  return shellBridge(plainMissing(core.invoke), events.listen);
}
