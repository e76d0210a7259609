import type { CommandOp } from './commands';
import type { SubscriptionOp } from './events';
import type { Adventurer } from './types';

// What the parts of the demo bridge share: the session list and the subscribed handlers.
export interface DemoHub {
  fire(op: SubscriptionOp, ...args: unknown[]): void;
  pushState(): void;
  find(id: string): Adventurer | undefined;
  // Adds the session, replacing one with the same id.
  put(session: Adventurer): void;
}

export type DemoOps = Partial<Record<CommandOp, (...args: never[]) => Promise<unknown>>>;

// Base64 of the text's UTF-8 bytes, the form in which terminal output travels.
export function base64Utf8(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function randomHex(bytes: number): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, '0')).join('');
}
