import type { Adventurer, TermKind } from '../bridge/types';
import type { ConvoDesc } from '../convo/remote';

// A terminal asked for: to open one in a folder (resuming a conversation or not).
export interface TermOpen {
  cwd: string;
  kind: TermKind;
  resume?: string;
  account?: string | null;
}

// What `quarn:term` asks for, in one of three shapes: the terminals overall ({}), one running
// terminal ({id}) or a new one ({open}); the `never` keys keep the shapes apart for a listener.
export type TermRequest = { id?: never; open?: never } | { id: number; open?: never } | { id?: never; open: TermOpen };

export interface WorkTab {
  tab: 'diary' | 'board' | 'timeline';
  lane?: string;
}

// Every event the screens of this page send each other on `window`, with its detail; void:
// sent without one.
export interface PageEvents {
  'quarn:poster': string;
  'quarn:poster-close': void;
  'quarn:ledger': void;
  'quarn:vault': void;
  'quarn:term': TermRequest;
  'quarn:term-hidden': void;
  'quarn:work': WorkTab;
  'quarn:seen': string;
  'quarn:convo': ConvoDesc;
  'quarn:review': Adventurer;
  'quarn:goto': Adventurer;
  'quarn:chat-ended': string;
  'quarn:tutorial': { resume: boolean } | undefined;
  'quarn:guide': void;
  'quarn:team-open': void;
  'quarn:motion': boolean;
  'quarn:settings': { place?: 'stamina' | 'theme' };
}

export type PageEvent = keyof PageEvents;

type DetailArgs<K extends PageEvent> = PageEvents[K] extends void
  ? []
  : undefined extends PageEvents[K] ? [detail?: PageEvents[K]] : [detail: PageEvents[K]];

export function emit<K extends PageEvent>(name: K, ...detail: DetailArgs<K>): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

export function on<K extends PageEvent>(name: K, handler: (detail: PageEvents[K]) => void): void {
  window.addEventListener(name, (e) => handler((e as CustomEvent<PageEvents[K]>).detail));
}
