// Stable keys of transcript messages and their clock texts.
import type { Msg } from '../bridge/types';

// kind:time:tool:n, where n counts the earlier messages with the same first three parts, so a
// message keeps its key while later ones arrive.
export function messageKeys(msgs: Msg[]): string[] {
  const seen = new Map<string, number>();
  return msgs.map((m) => {
    const base = `${m.kind}:${m.ts ?? ''}:${m.tool ?? ''}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return `${base}:${n}`;
  });
}

export function clock(ts: number | null | undefined): string {
  if (!ts) return '';
  const d = new Date(ts);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export const INTERRUPTED = '[Request interrupted by user';

// Kept until it is full, then the oldest entry goes first.
export class Bounded<V> {
  private map = new Map<string, V>();
  constructor(private readonly limit: number) {}

  has(key: string): boolean {
    return this.map.has(key);
  }

  get(key: string): V | undefined {
    return this.map.get(key);
  }

  set(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }

  get size(): number {
    return this.map.size;
  }
}

// An address as the copy toast names it.
export function shortAddress(href: string): string {
  return href.length > 90 ? href.slice(0, 87) + '…' : href;
}
