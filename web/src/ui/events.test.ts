import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// Every page source as text, read at build time; tests left out, they send events of their own.
const SOURCES = import.meta.glob(['../**/*.ts', '!../**/*.test.ts'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

function declaredEvents(): string[] {
  const text = SOURCES['./events.ts'] ?? SOURCES['../ui/events.ts'];
  const source = ts.createSourceFile('events.ts', text, ts.ScriptTarget.Latest);
  const decl = source.statements.find((n): n is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(n) && n.name.text === 'PageEvents');
  return (decl?.members ?? []).flatMap((m) => (ts.isPropertySignature(m) ? [m.name.getText(source).replace(/'/g, '')] : []));
}

function uses(call: 'on' | 'emit', event: string): string[] {
  const pattern = new RegExp(`\\b${call}\\(\\s*'${event}'`);
  return Object.keys(SOURCES).filter((file) => pattern.test(SOURCES[file]));
}

describe('page events', () => {
  const events = declaredEvents();

  it('reads the declared events', () => {
    expect(events).toContain('quarn:poster');
  });

  it.each(events)('%s has a listener and a sender', (event) => {
    expect(uses('on', event), 'listener').not.toEqual([]);
    expect(uses('emit', event), 'sender').not.toEqual([]);
  });
});
