import { describe, expect, it } from 'vitest';
import type { GraphNode, GraphTurn } from '../bridge/types';
import { barHeight, edgePaths, groupRows, groupText, nodeColor, railX, rowY, turnTitle } from './model';

function n(row: number, kind: string, parent: number | null, more: Partial<GraphNode> = {}): GraphNode {
  return { row, rail: 0, kind, tool: kind === 'tool' ? 'Read' : null, cat: kind === 'tool' ? 'read' : '', text: `n${row}`, ts: 0,
    ok: null, result: null, turn: 1, parent, forkFrom: null, ...more };
}

// A prompt followed by a chain of `count` tool calls.
function chain(count: number): GraphNode[] {
  const nodes = [n(0, 'prompt', null)];
  for (let i = 1; i <= count; i++) nodes.push(n(i, 'tool', i - 1));
  return nodes;
}

const shape = (rows: ReturnType<typeof groupRows>) => rows.map((r) => (r.kind === 'node' ? r.node.row : `g${r.nodes.map((x) => x.row).join(',')}`));

describe('groupRows', () => {
  it('folds a run of four tool calls but not of three', () => {
    expect(shape(groupRows(chain(3), new Set()))).toEqual([0, 1, 2, 3]);
    expect(shape(groupRows(chain(4), new Set()))).toEqual([0, 'g1,2,3,4']);
    expect(shape(groupRows(chain(4), new Set([1])))).toEqual([0, 1, 2, 3, 4]);
  });

  it('a call that starts a branch, changes rail or turn, or skips its parent starts a new run', () => {
    // The change applies from row 5 on (rail, turn) or to row 5 alone (fork, parent).
    const cases: [string, Partial<GraphNode>, boolean][] = [
      ['fork', { forkFrom: 4 }, false],
      ['rail', { rail: 1 }, true],
      ['turn', { turn: 2 }, true],
      ['parent', { parent: 0 }, false],
    ];
    for (const [why, change, onward] of cases) {
      const nodes = chain(8);
      for (const m of nodes.slice(5, onward ? 9 : 6)) Object.assign(m, change);
      expect(shape(groupRows(nodes, new Set())), why).toEqual([0, 'g1,2,3,4', 'g5,6,7,8']);
    }
  });

  it('any other kind closes the run', () => {
    const nodes = chain(6);
    nodes[3] = n(3, 'text', 2);
    expect(shape(groupRows(nodes, new Set()))).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });
});

describe('edgePaths', () => {
  it('draws no edge inside a folded group and bends a fork over one row', () => {
    const nodes = chain(4);
    nodes.push(n(5, 'prompt', 0, { rail: 1, forkFrom: 0 }));
    const rows = groupRows(nodes, new Set());
    const paths = edgePaths(nodes, rows);
    // 0→1 (into the group) and the fork 0→5; the edges 1→2…3→4 lie inside the group.
    expect(paths).toHaveLength(2);
    expect(paths[0]).toEqual({ d: `M${railX(0)} ${rowY(0)} L${railX(0)} ${rowY(1)}`, fork: false });
    expect(paths[1].fork).toBe(true);
    expect(paths[1].d).toBe(`M8 13 C8 31.2 22 20.8 22 39 L22 65`);
  });
});

describe('texts and colours', () => {
  it('a group row counts its calls by category and its failures', () => {
    const nodes = [n(1, 'tool', 0), n(2, 'tool', 1, { cat: 'run', ok: false }), n(3, 'tool', 2), n(4, 'tool', 3, { cat: 'zzz' })];
    expect(groupText(nodes)).toBe('도구 4번 읽기 2 · 실행 1 · zzz 1 · 실패 1 — 눌러서 펼치기');
  });

  it('nodes are coloured by kind, tools by category, failures red', () => {
    expect(nodeColor(n(0, 'prompt', null))).toBe('#e0a400');
    expect(nodeColor(n(0, 'tool', null, { cat: 'edit' }))).toBe('#2f8f4e');
    expect(nodeColor(n(0, 'tool', null, { cat: 'edit', ok: false }))).toBe('#c0392b');
    expect(nodeColor(n(0, 'tool', null, { cat: 'nope' }))).toBe('#9a8f80');
    expect(nodeColor(n(0, 'text', null))).toBe('#fffaf0');
    expect(nodeColor(n(0, 'weird', null))).toBe('#9a8f80');
  });

  it('turn bars follow the busiest turn and an empty strip counts as one', () => {
    const turn = (tools: Record<string, number>, errors = 0): GraphTurn => ({ row: 0, ts: 0, end: 0, text: 't', tools, errors });
    const turns = [turn({ read: 2, run: 2 }), turn({ read: 1 }), turn({})];
    expect(turns.map((t) => barHeight(t, turns))).toEqual([44, 11, 6]);
    expect(barHeight(turn({}), [turn({})])).toBe(6);
    expect(turnTitle(turn({}, 2), 0)).toBe('턴 1 · – · t · 오류 2');
  });
});
