import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { COMMAND_PARAMS, commandName, type CommandOp } from './commands';
import contract from './contract.json';
import { SUBSCRIPTIONS } from './events';

// Native events the page does not listen to, each with its reason. Empty while it listens to all.
const UNUSED_EVENTS: Record<string, string> = {};

// The record type sources as text, read at build time so that no file access is needed here.
const SOURCES = import.meta.glob(['./types.ts', './types/*.ts'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

function interfaceKeys(): Map<string, string[]> {
  const found = new Map<string, string[]>();
  for (const [file, text] of Object.entries(SOURCES)) {
    const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest);
    for (const node of source.statements) {
      if (!ts.isInterfaceDeclaration(node)) continue;
      const keys = node.members.flatMap((m) => (ts.isPropertySignature(m) && m.name ? [m.name.getText(source)] : []));
      found.set(node.name.text, keys.sort());
    }
  }
  return found;
}

function subscribedEvents(): Set<string> {
  return new Set(Object.values(SUBSCRIPTIONS).flatMap((pairs) => pairs.map(([event]) => event)));
}

describe('the page against the native contract', () => {
  it('has an operation for every native command', () => {
    const ops = new Set((Object.keys(COMMAND_PARAMS) as CommandOp[]).map(commandName));
    expect(contract.commands.filter((c) => !ops.has(c))).toEqual([]);
  });

  it('listens to every native event, or says why not', () => {
    const subscribed = subscribedEvents();
    expect(contract.events.filter((e) => !subscribed.has(e) && !(e in UNUSED_EVENTS))).toEqual([]);
    expect(Object.keys(UNUSED_EVENTS).filter((e) => !contract.events.includes(e) || subscribed.has(e))).toEqual([]);
  });

  it('declares every native record with the keys the native side writes', () => {
    const declared = interfaceKeys();
    const records = Object.entries(contract.records as Record<string, string[]>);
    expect(records.length).toBeGreaterThan(0);
    for (const [name, keys] of records) expect({ name, keys: declared.get(name) ?? null }).toEqual({ name, keys });
  });

  it('is written sorted, as the native side generates it', () => {
    const sorted = (list: string[]) => [...list].sort();
    expect(contract.commands).toEqual(sorted(contract.commands));
    expect(contract.events).toEqual(sorted(contract.events));
    expect(Object.keys(contract.records)).toEqual(sorted(Object.keys(contract.records)));
    for (const keys of Object.values(contract.records as Record<string, string[]>)) expect(keys).toEqual(sorted(keys));
  });
});
