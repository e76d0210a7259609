// The conversation graph: one row per node on rails that branch where the conversation was
// rewound or edited, a strip of turns on top, folded runs of tool calls, a legend and the
// detail of the chosen node.
import type { GraphNode, GraphResult } from '../bridge/types';
import { button, el } from '../ui/dom';
import {
  AGENT_FILL, CATS, barHeight, catLabel, edgePaths, firstNode, groupRows, groupText, headLine, hhmm, kindLabel,
  nodeColor, railX, ROW_H, RAIL_W, rowY, turnTitle, type DrawRow,
} from './model';
import './graph.css';

const SVG = 'http://www.w3.org/2000/svg';
const LEGEND = '● 보낸 말(금빛) · ○ 에이전트 말 · ● 도구(색 = 종류, 빨강 = 실패) · ◆ 압축 · ■ 명령/중단 · 주황 곡선 = 되감기·편집으로 갈라진 곳 · 회색 ■ = 접힌 도구 묶음';

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

export class GraphView {
  readonly root = el('div', { class: 'gv', id: 'gv' }, el('div', { class: 'gv-wait' }, '흐름을 그리는 중…'));
  private graph: GraphResult | null = null;
  private selected: number | null = null;
  private readonly expanded = new Set<number>();
  private readonly dimmed = new Set<string>();
  private rowsEl: HTMLElement | null = null;

  // A new opening of the conversation: nothing chosen, folded and undimmed again.
  reset(): void {
    this.graph = null;
    this.selected = null;
    this.expanded.clear();
    this.dimmed.clear();
    this.root.replaceChildren(el('div', { class: 'gv-wait' }, '흐름을 그리는 중…'));
  }

  set(graph: GraphResult): void {
    this.graph = graph;
    this.draw();
  }

  showError(text: string): void {
    this.graph = null;
    this.root.replaceChildren(el('div', { class: 'gv-err' }, text));
  }

  private draw(): void {
    const g = this.graph;
    if (!g) return;
    const top = this.rowsEl?.parentElement?.scrollTop ?? 0;
    const rows = groupRows(g.nodes, this.expanded);
    const rowsEl = el('div', { class: 'gv-rows' });
    rowsEl.style.setProperty('--rail', `${g.rails * RAIL_W + 10}px`);
    rowsEl.style.height = `${rows.length * ROW_H}px`;
    rowsEl.append(this.edges(g, rows), ...rows.map((r, i) => this.row(r, i)));
    this.rowsEl = rowsEl;
    const scroller = el('div', { class: 'gv-scroll' }, rowsEl, el('div', { class: 'gv-legend' }, LEGEND));
    const detail = el('div', { class: 'gv-detail' });
    this.root.replaceChildren(this.head(g), this.strip(g, rows), el('div', { class: 'gv-main' }, scroller, detail));
    scroller.scrollTop = top;
    const chosen = this.selected === null ? undefined : g.nodes.find((n) => n.row === this.selected);
    if (chosen) this.showDetail(chosen);
  }

  private head(g: GraphResult): HTMLElement {
    const chips = Object.entries(CATS).map(([cat, { label, color }]) => {
      const chip = button('', () => {
        if (this.dimmed.has(cat)) this.dimmed.delete(cat);
        else this.dimmed.add(cat);
        this.draw();
      }, { class: `gv-chip${this.dimmed.has(cat) ? ' off' : ''}`, title: '누르면 흐리게/다시', 'data-cat': cat });
      const square = el('span', { class: 'gv-sq' });
      square.style.background = color;
      chip.append(square, label);
      return chip;
    });
    return el('div', { class: 'gv-head' },
      el('b', { class: 'gv-count' }, headLine(g.turns.length, g.nodes.length, g.forks)),
      el('span', { class: 'gv-chips' }, ...chips),
      g.truncated ? el('span', { class: 'gv-cut' }, '기록이 길어 끝부분만') : null);
  }

  private strip(g: GraphResult, rows: DrawRow[]): HTMLElement {
    const strip = el('div', { class: 'gv-strip' });
    g.turns.forEach((turn, i) => {
      const bar = el('span', { class: 'gv-bar' });
      bar.style.height = `${barHeight(turn, g.turns)}px`;
      for (const [cat, count] of Object.entries(turn.tools)) {
        const seg = el('span', { class: 'gv-seg' });
        seg.style.flexGrow = String(count);
        seg.style.background = CATS[cat]?.color ?? '#9a8f80';
        bar.append(seg);
      }
      const b = button('', () => this.scrollToRow(rows, turn.row), {
        class: `gv-turn${turn.errors > 0 ? ' bad' : ''}`, title: turnTitle(turn, i),
      });
      b.append(bar);
      strip.append(b);
    });
    return strip;
  }

  private scrollToRow(rows: DrawRow[], row: number): void {
    const index = rows.findIndex((r) => (r.kind === 'node' ? r.node.row === row : r.nodes.some((n) => n.row === row)));
    const scroller = this.rowsEl?.parentElement;
    if (index >= 0 && scroller) scroller.scrollTop = index * ROW_H;
  }

  private edges(g: GraphResult, rows: DrawRow[]): SVGSVGElement {
    const width = g.rails * RAIL_W + 10;
    const area = svg('svg', { class: 'gv-edges', width, height: rows.length * ROW_H, viewBox: `0 0 ${width} ${rows.length * ROW_H}` });
    for (const { d, fork } of edgePaths(g.nodes, rows)) {
      area.append(svg('path', { d, stroke: fork ? '#d9822b' : '#b9ab92', 'stroke-width': 2, fill: 'none', class: fork ? 'gv-fork' : 'gv-edge' }));
    }
    rows.forEach((r, i) => area.append(this.mark(r, i)));
    return area;
  }

  private mark(r: DrawRow, index: number): SVGElement {
    const n = firstNode(r);
    const x = railX(n.rail);
    const y = rowY(index);
    const group = r.kind === 'group';
    const half = n.kind === 'prompt' && !group ? 6 : group ? 5 : 4.5;
    const fill = group ? '#6b5d52' : nodeColor(n);
    const stroke = { stroke: '#3e2a1f', 'stroke-width': !group && n.kind === 'text' ? 1.5 : 1, fill };
    const square = group || ['compact', 'stop', 'command'].includes(n.kind);
    if (!square) return svg('circle', { cx: x, cy: y, r: half, ...stroke, class: 'gv-mark' });
    const rect = svg('rect', { x: x - half, y: y - half, width: half * 2, height: half * 2, ...stroke, class: 'gv-mark' });
    if (!group && n.kind === 'compact') rect.setAttribute('transform', `rotate(45 ${x} ${y})`);
    return rect;
  }

  private row(r: DrawRow, index: number): HTMLElement {
    const n = firstNode(r);
    const nodes = r.kind === 'node' ? [r.node] : r.nodes;
    const dim = nodes.every((m) => m.kind === 'tool' && this.dimmed.has(m.cat));
    const bad = nodes.some((m) => m.ok === false || m.kind === 'error');
    const cls = ['gv-row', r.kind === 'group' ? 'group' : '', dim ? 'dim' : '', bad ? 'bad' : '',
      r.kind === 'node' && n.row === this.selected ? 'sel' : ''].filter(Boolean).join(' ');
    const line = el('div', { class: cls, 'data-row': n.row, tabindex: 0, role: 'button' });
    line.style.top = `${index * ROW_H}px`;
    line.append(el('span', { class: 'gv-time' }, hhmm(n.ts)));
    if (r.kind === 'group') {
      line.append(el('span', { class: 'gv-text' }, groupText(r.nodes)));
      this.press(line, () => {
        this.expanded.add(n.row);
        this.draw();
      });
      return line;
    }
    const color = nodeColor(n);
    const name = el('span', { class: 'gv-name' }, n.kind === 'tool' ? n.tool ?? '도구' : kindLabel(n.kind));
    if (n.kind === 'tool' && color !== AGENT_FILL) name.style.color = textTone(color);
    line.append(name, el('span', { class: 'gv-text' }, n.text));
    if (n.kind === 'tool') line.append(el('span', { class: 'gv-ok' }, n.ok === null ? '…' : n.ok ? '✓' : '✗'));
    if (n.forkFrom !== null) line.append(el('span', { class: 'gv-forktag' }, '갈래'));
    this.press(line, () => {
      this.selected = n.row;
      for (const other of this.root.querySelectorAll('.gv-row.sel')) other.classList.remove('sel');
      line.classList.add('sel');
      this.showDetail(n);
    });
    return line;
  }

  private press(node: HTMLElement, act: () => void): void {
    node.addEventListener('click', act);
    node.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      act();
    });
  }

  private showDetail(n: GraphNode): void {
    const pane = this.root.querySelector('.gv-detail');
    if (!pane) return;
    const title = n.kind === 'tool' ? `${n.tool ?? '도구'} · ${catLabel(n.cat)}` : kindLabel(n.kind);
    const sub = `${hhmm(n.ts)} · 턴 ${n.turn}${n.forkFrom !== null ? ' · 갈라진 곳' : ''}`;
    const parts: Node[] = [el('div', { class: 'gv-dhead' }, el('b', {}, title), el('span', {}, sub)), el('pre', { class: 'gv-dtext' }, n.text)];
    if (n.kind === 'tool') {
      const label = n.ok === null ? '결과 아직 없음' : n.ok ? '결과' : '결과 · 실패';
      parts.push(el('div', { class: 'gv-dlabel' }, label));
      if (n.result !== null) parts.push(el('pre', { class: `gv-dresult${n.ok === false ? ' bad' : ''}` }, n.result));
    }
    pane.replaceChildren(...parts);
  }
}

// A category colour made dark enough to read as text on parchment.
function textTone(hex: string): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return hex;
  const v = parseInt(m[1], 16);
  const dark = (shift: number) => Math.round(((v >> shift) & 0xff) * 0.62).toString(16).padStart(2, '0');
  return `#${dark(16)}${dark(8)}${dark(0)}`;
}
