import type { GraphNode, GraphTurn } from '../bridge/types';

// What the graph view draws, apart from the page: labels, colours, the rows after folding runs
// of tool calls, and the geometry of rails and edges.

export const CATS: Record<string, { label: string; color: string }> = {
  read: { label: '읽기', color: '#4a7fd0' },
  edit: { label: '고침', color: '#2f8f4e' },
  run: { label: '실행', color: '#3b2f2a' },
  web: { label: '웹', color: '#7b4fb0' },
  agent: { label: '하위', color: '#d9822b' },
  ask: { label: '물음', color: '#d99a1e' },
  plan: { label: '계획', color: '#8a7a68' },
  mcp: { label: 'MCP', color: '#2a8f8f' },
  other: { label: '기타', color: '#9a8f80' },
};

const KINDS: Record<string, string> = {
  prompt: '보낸 말', command: '명령', stop: '중단', text: '에이전트', tool: '도구', compact: '압축', error: '오류',
};

export const GREY = '#9a8f80';
export const AGENT_FILL = '#fffaf0';
export const ROW_H = 26;
export const RAIL_W = 14;
export const GROUP_MIN = 4;

export function kindLabel(kind: string): string {
  return KINDS[kind] ?? kind;
}

export function catLabel(cat: string): string {
  return CATS[cat]?.label ?? cat;
}

export function nodeColor(n: GraphNode): string {
  if (n.kind === 'tool') return n.ok === false ? '#c0392b' : CATS[n.cat]?.color ?? GREY;
  switch (n.kind) {
    case 'prompt': case 'command': return '#e0a400';
    case 'stop': return '#5a3f2e';
    case 'text': return AGENT_FILL;
    case 'error': return '#c0392b';
    default: return GREY;
  }
}

// One drawn row: a single node, or a folded run of tool calls.
export type DrawRow = { kind: 'node'; node: GraphNode } | { kind: 'group'; nodes: GraphNode[] };

function joins(run: GraphNode[], n: GraphNode): boolean {
  if (run.length === 0) return true;
  const last = run[run.length - 1];
  return n.turn === last.turn && n.rail === last.rail && n.parent === last.row && n.forkFrom === null;
}

// Runs of 4 or more chained tool calls fold into one row unless their first row was expanded.
export function groupRows(nodes: GraphNode[], expanded: ReadonlySet<number>): DrawRow[] {
  const rows: DrawRow[] = [];
  let run: GraphNode[] = [];
  const close = () => {
    if (run.length >= GROUP_MIN && !expanded.has(run[0].row)) rows.push({ kind: 'group', nodes: run });
    else for (const node of run) rows.push({ kind: 'node', node });
    run = [];
  };
  for (const n of nodes) {
    if (n.kind === 'tool' && joins(run, n)) {
      run.push(n);
      continue;
    }
    close();
    if (n.kind === 'tool') run.push(n);
    else rows.push({ kind: 'node', node: n });
  }
  close();
  return rows;
}

export function firstNode(row: DrawRow): GraphNode {
  return row.kind === 'node' ? row.node : row.nodes[0];
}

export const railX = (rail: number): number => 8 + rail * RAIL_W;
export const rowY = (index: number): number => index * ROW_H + 13;

// The SVG path of every edge whose two ends lie in different drawn rows.
export function edgePaths(nodes: GraphNode[], rows: DrawRow[]): { d: string; fork: boolean }[] {
  const drawnAt = new Map<number, number>();
  rows.forEach((r, i) => {
    if (r.kind === 'node') drawnAt.set(r.node.row, i);
    else for (const n of r.nodes) drawnAt.set(n.row, i);
  });
  const byRow = new Map(nodes.map((n) => [n.row, n]));
  const out: { d: string; fork: boolean }[] = [];
  for (const n of nodes) {
    if (n.parent === null) continue;
    const from = drawnAt.get(n.parent);
    const to = drawnAt.get(n.row);
    const parent = byRow.get(n.parent);
    if (from === undefined || to === undefined || from === to || !parent) continue;
    const x = railX(n.rail);
    const y1 = rowY(from);
    const y2 = rowY(to);
    if (n.forkFrom === null) {
      out.push({ d: `M${x} ${y1} L${x} ${y2}`, fork: false });
      continue;
    }
    const px = railX(parent.rail);
    const bend = y1 + ROW_H;
    out.push({
      d: `M${px} ${y1} C${px} ${y1 + 0.7 * ROW_H} ${x} ${y1 + 0.3 * ROW_H} ${x} ${bend} L${x} ${Math.max(bend, y2)}`,
      fork: true,
    });
  }
  return out;
}

// "도구 5번 읽기 4 · 실행 1 · 실패 1 — 눌러서 펼치기"
export function groupText(nodes: GraphNode[]): string {
  const counts = new Map<string, number>();
  for (const n of nodes) counts.set(n.cat, (counts.get(n.cat) ?? 0) + 1);
  const parts = [...counts].map(([cat, count]) => `${catLabel(cat)} ${count}`).join(' · ');
  const failed = nodes.filter((n) => n.ok === false).length;
  return `도구 ${nodes.length}번 ${parts}${failed ? ` · 실패 ${failed}` : ''} — 눌러서 펼치기`;
}

export function hhmm(ts: number): string {
  if (!ts) return '';
  const d = new Date(ts);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function turnTitle(turn: GraphTurn, index: number): string {
  const base = `턴 ${index + 1} · ${hhmm(turn.ts)}–${hhmm(turn.end)} · ${turn.text}`;
  return turn.errors > 0 ? `${base} · 오류 ${turn.errors}` : base;
}

export function toolCount(turn: GraphTurn): number {
  return Object.values(turn.tools).reduce((a, b) => a + b, 0);
}

// The stacked bar's height: in proportion to the busiest turn, at least 6 pixels.
export function barHeight(turn: GraphTurn, turns: GraphTurn[]): number {
  const most = Math.max(1, ...turns.map(toolCount));
  return Math.max(6, (toolCount(turn) / most) * 44);
}

export function headLine(turns: number, nodes: number, forks: number): string {
  return `턴 ${turns} · 노드 ${nodes}${forks > 0 ? ` · 갈래 ${forks}` : ''}`;
}
