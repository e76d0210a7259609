import type { Bridge } from '../bridge/bridge';
import type { Adventurer, Decision } from '../bridge/types';
import { decisionButtons } from '../posters/column';
import { cleanName } from '../posters/items';
import { avatarCanvas } from '../theme/sprites';
import { roleOf, T } from '../theme/theme';
import { append, button, el, errorText } from '../ui/dom';
import {
  answerable, canJump, countWaiting, emit, folderName, jumpLabel, shortElapsed, statusLabel, waitingText, won, type Toast,
} from '../ui/helpers';
import { agentName, applyFilter, filterAxes, sortRoster, type Axis } from './order';

const SILENT_MS = 7_200_000;

// The session list at the left edge: what needs the user first.
export class Roster {
  list: Adventurer[] = [];
  openId: string | null = null;
  filter: string | null = null;
  private pointerDown = false;
  private pending = false;

  constructor(private host: HTMLElement, private bridge: Bridge, private toast: Toast, private stamp: (d: Decision) => void) {
    host.addEventListener('pointerdown', () => (this.pointerDown = true));
    window.addEventListener('pointerup', () => {
      this.pointerDown = false;
      if (this.pending) this.render();
    });
    setInterval(() => this.render(), 5000);
  }

  set(sessions: Adventurer[]): void {
    this.list = sessions.filter((s) => s.status !== 'leaving');
    this.render();
  }

  render(): void {
    if (this.pointerDown) {
      this.pending = true;
      return;
    }
    this.pending = false;
    const focusId = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>('.r-row')?.dataset.id;
    const axes = filterAxes(this.list);
    if (this.filter && !axes.has(this.filter.split(':')[0] as Axis)) this.filter = null;
    const visible = sortRoster(applyFilter(this.list, this.filter));
    const all = countWaiting(this.list);
    const seen = countWaiting(visible);
    let summary = waitingText(all, T.request) || '기다리는 사람 없음';
    if (this.filter && seen.here + seen.terminal !== all.here + all.terminal) summary += ` (보이는 것 ${seen.here + seen.terminal})`;
    let tip = `앱에서 바로 답할 것 ${all.here} · 터미널에서만 답할 세션 ${all.terminal}`;
    if (this.filter) tip += '\n(거르기와 상관없이 전체 수예요)';
    const heading = this.filter ? `${T.member} ${visible.length}/${this.list.length}` : `${T.member} ${visible.length}`;
    const rows = visible.map((s) => this.row(s, axes));
    this.host.replaceChildren(
      el('header', { class: 'r-head' }, el('h2', {}, heading), el('p', { class: 'r-sum', title: tip }, summary)),
      axes.size ? this.filterBar(axes) : '',
      ...(rows.length ? rows : [el('p', { class: 'r-none' }, "아직 아무도 없어요 — 위 '+' 로 폴더를 골라 시작하거나, 터미널·데스크톱 앱에서 Claude Code·Codex 를 켜면 여기 나와요")]));
    if (focusId) this.host.querySelector<HTMLElement>(`.r-row[data-id="${CSS.escape(focusId)}"]`)?.focus();
  }

  private filterBar(axes: Map<Axis, string[]>): HTMLElement {
    const bar = el('div', { class: 'r-filters' }, button('전체', () => this.setFilter(null), { class: this.filter ? 'f' : 'f on' }));
    for (const [axis, values] of axes) {
      for (const v of values) {
        const key = `${axis}:${v}`;
        const label = axis === 'agent' ? agentName(v) : axis === 'account' ? `${v} 계정` : v;
        bar.append(button(label, () => this.setFilter(this.filter === key ? null : key), { class: this.filter === key ? 'f on' : 'f' }));
      }
    }
    return bar;
  }

  private setFilter(f: string | null): void {
    this.filter = f;
    this.render();
  }

  private doing(s: Adventurer): string {
    const p = s.pending[0];
    if (s.status === 'awaiting') {
      if (p) return `${p.tool} · ${p.summary}`;
      if (s.question && answerable(s)) return `${T.question} · ${s.question.text}`;
      if (s.question || s.terminalWhy === 'question') return '터미널에서 답을 기다려요(질문·고를 것)';
      if (s.terminalWhy === 'timeout') return '이 앱의 기다리는 시간이 지나 터미널에서 기다려요';
      return '터미널에서 권한 확인을 기다려요';
    }
    if (s.status === 'questing') return s.tool ?? T.sayAccepted;
    if (s.status === 'injured') return s.note || '오류';
    return folderName(s.cwd);
  }

  private row(s: Adventurer, axes: Map<Axis, string[]>): HTMLElement {
    const now = Date.now();
    const silent = s.status === 'questing' && now - s.updated > SILENT_MS;
    const start = s.pending[0]?.since ?? (answerable(s) ? s.question!.since : s.updated);
    const row = el('div', {
      class: `r-row s-${s.status}${s.unseen ? ' unseen' : ''}${this.openId === s.id ? ' open' : ''}`,
      tabindex: '0', role: 'button', 'data-id': s.id, 'aria-expanded': String(this.openId === s.id),
    });
    const name = cleanName(s.name);
    const main = el('div', { class: 'r-main' },
      avatarCanvas(s.agent, s.id),
      el('div', { class: 'r-text' },
        el('b', { class: 'r-name', title: `${s.name}\n${T[roleOf(s.agent)]} · ${s.agent} · ${s.cwd}` }, name,
          s.unseen ? el('span', { class: 'unseen-dot', title: '끝났는데 아직 안 봤어요 — 펼치거나 그 터미널을 보면 꺼져요' }, '●') : ''),
        el('p', { class: 'r-doing' }, this.doing(s)),
        axes.size ? el('p', { class: 'r-origin' }, [...axes.keys()].map((a) => (a === 'agent' ? agentName(s.agent) : a === 'account' ? `${s.account} 계정` : s.machine)).join(' · ')) : ''),
      el('div', { class: 'r-side' },
        silent
          ? el('span', { class: 'chip st silent', title: `${shortElapsed(now - s.updated)}째 이 세션에서 아무 소식이 없어요 — 터미널에서 멈췄는지 확인해 보세요` }, '소식 없음')
          : el('span', { class: 'chip st' }, statusLabel(s.status)),
        el('span', { class: 'r-age' }, shortElapsed(now - start)),
        s.costKrw >= 1 ? el('span', { class: 'r-cost' }, won(s.costKrw)) : ''));
    row.append(main);
    if (s.contextPct !== null || s.model || s.memMb || s.companions.length) {
      const bits = [s.contextPct !== null ? `컨텍스트 ${s.contextPct}%` : '', s.model ?? '', s.memMb ? `${s.memMb}MB` : ''].filter(Boolean);
      append(row, el('div', { class: 'r-stats' },
        s.contextPct !== null ? el('span', { class: s.contextPct >= 80 ? 'bar hot' : 'bar' }, el('i', { class: `w${Math.min(100, Math.round(s.contextPct / 10) * 10)}` })) : '',
        bits.join(' · ')));
    }
    if (s.goals.length) {
      const done = s.goals.filter((g) => g.status === 'completed').length;
      const cur = s.goals.find((g) => g.status === 'in_progress') ?? s.goals.find((g) => g.status === 'pending');
      const mark = (st: string) => (st === 'completed' ? '✓' : st === 'in_progress' ? '▸' : '·');
      row.append(el('p', { class: 'r-goals', title: s.goals.map((g) => `${mark(g.status)} ${g.text}`).join('\n') },
        `목표 ${done}/${s.goals.length} `, done === s.goals.length ? '다 했어요' : `▸ ${cur?.text ?? ''}`));
    }
    if (s.companions.length) {
      row.append(el('div', { class: 'r-comps' }, ...s.companions.map((c) => el('span', { class: c.done ? 'comp done' : 'comp' }, `${c.kind || T.companion} · ${c.tool}${c.done ? ' ✓' : ''}`))));
    }
    const p = s.pending[0];
    if (p) {
      const acts = decisionButtons(p, (d) => void this.decide(p.reqId, d));
      if (s.pending.length > 1) acts.append(el('span', { class: 'more' }, `+${s.pending.length - 1}`));
      row.append(acts);
    } else if (s.status === 'awaiting' && !answerable(s) && canJump(s)) {
      row.append(button(s.question ? '↗ 가서 답하기' : '↗ 가서 확인하기', (e) => (e.stopPropagation(), emit('quarn:goto', s)), {
        class: 'jump', title: '이 세션의 터미널 창(Windows Terminal 이면 그 탭)을 앞으로 가져와요',
      }));
    }
    if (this.openId === s.id) row.append(this.expanded(s));
    const toggle = () => {
      this.openId = this.openId === s.id ? null : s.id;
      if (this.openId && s.unseen) void this.bridge.markSeen(s.id).catch(() => undefined);
      this.render();
    };
    row.addEventListener('click', (e) => {
      if (!(e.target as HTMLElement).closest('button')) toggle();
    });
    row.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && e.target === row) {
        e.preventDefault();
        toggle();
      }
    });
    return row;
  }

  private expanded(s: Adventurer): HTMLElement {
    const box = el('div', { class: 'r-open' });
    if (canJump(s) && !s.chat && !s.term) {
      box.append(button(jumpLabel(s), () => emit('quarn:goto', s), { title: s.hostId ? 'Claude 데스크톱 앱의 이 대화를 열어요' : '이 세션의 터미널 창(Windows Terminal 이면 그 탭)을 앞으로 가져와요' }));
    }
    append(box,
      button(s.chat ? '대화창' : '대화 보기', () => emit('quarn:convo', s), { class: s.chat ? 'hl' : undefined }),
      button('변경 보기', () => emit('quarn:review', s)),
      button('타임라인', () => emit('quarn:work', { tab: 'timeline', lane: s.id })),
      s.term ? button('터미널', () => emit('quarn:term', { id: s.term }), { title: '앱 안 터미널에서 연 세션 — 메시지 보내기·멈추기·잠재우기' }) : null,
      button('폴더 열기', () => void this.bridge.openFolder(s.cwd).catch((e) => this.toast(errorText(e), true))),
      el('p', { class: 'r-path' }, s.cwd));
    return box;
  }

  private async decide(reqId: number, d: Decision): Promise<void> {
    try {
      await this.bridge.decide(reqId, d);
      this.stamp(d);
    } catch (e) {
      this.toast(errorText(e), true);
    }
  }
}
