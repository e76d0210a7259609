import type { Bridge } from '../bridge/bridge';
import type { Adventurer, Decision, Goal } from '../bridge/types';
import { decisionButtons } from '../posters/column';
import { cleanName } from '../posters/items';
import { avatarCanvas } from '../theme/sprites';
import { roleOf, T } from '../theme/theme';
import { append, button, el, errorText, setAttr, setText } from '../ui/dom';
import { emit } from '../ui/events';
import { answerable, canJump, companionText, jumpLabel, platformWords, shortElapsed, twoPress, won, type Toast } from '../ui/helpers';
import { copyWith } from './clipboard';
import type { Axis } from './order';
import { goalText } from './resume';
import {
  barStep, doingText, elapsedFrom, goalMark, goalSummary, originLine, statsLine, statusChip, takesText, waitsForAnswer,
} from './rowText';


export interface RowContext {
  bridge: Bridge;
  toast: Toast;
  axes: ReadonlyMap<Axis, string[]>;
  open: boolean;
  now: number;
  toggle(s: Adventurer): void;
  decide(reqId: number, d: Decision): void;
  resumeCommand(s: Adventurer): string;
}

// Runs a bridge call, showing its error as an error toast and a success text otherwise.
async function act(ctx: RowContext, call: () => Promise<unknown>, done?: string): Promise<void> {
  try {
    await call();
    if (done) ctx.toast(done);
  } catch (e) {
    ctx.toast(errorText(e), true);
  }
}

// What a row shows apart from its clocks, as one text: the row is built again only when this
// changes. The clocks move with the time alone and are written in place (`refreshRowClocks`).
export function rowKey(s: Adventurer, axes: ReadonlyMap<Axis, string[]>, open: boolean, now: number): string {
  const chip = statusChip(s, now);
  return JSON.stringify([s, open, originLine(s, axes), chip.text, chip.silent]);
}

// The elapsed time and the silent chip's tooltip of a row, each written only when its text changed.
export function refreshRowClocks(row: HTMLElement, s: Adventurer, now: number): void {
  const chip = row.querySelector('.r-side > .chip.st');
  if (chip) setAttr(chip, 'title', statusChip(s, now).title);
  const age = row.querySelector('.r-side > .r-age');
  if (age) setText(age, shortElapsed(now - elapsedFrom(s)));
}

export function sessionRow(s: Adventurer, ctx: RowContext): HTMLElement {
  const row = el('div', {
    class: `r-row s-${s.status}${s.unseen ? ' unseen' : ''}${ctx.open ? ' open' : ''}`,
    tabindex: '0', role: 'button', 'data-id': s.id, 'aria-expanded': String(ctx.open),
  });
  row.append(rowMain(s, ctx));
  if (s.contextPct !== null || s.model || s.memMb || s.companions.length) row.append(statsView(s));
  if (s.goals.length) row.append(goalsLine(s.goals));
  if (s.companions.length) {
    row.append(el('div', { class: 'r-comps' }, ...s.companions.map((c) =>
      el('span', { class: c.done ? 'comp done' : 'comp' }, companionText(c)))));
  }
  append(row, decisionRow(s, ctx));
  if (ctx.open) row.append(expanded(s, ctx));
  row.addEventListener('click', (e) => {
    if (!(e.target as HTMLElement).closest('button, input, a')) ctx.toggle(s);
  });
  row.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target === row) {
      e.preventDefault();
      ctx.toggle(s);
    }
  });
  return row;
}

function rowMain(s: Adventurer, ctx: RowContext): HTMLElement {
  const chip = statusChip(s, ctx.now);
  const origin = originLine(s, ctx.axes);
  return el('div', { class: 'r-main' },
    avatarCanvas(s.agent, s.id),
    el('div', { class: 'r-text' },
      el('b', { class: 'r-name', title: `${s.name}\n${T[roleOf(s.agent)]} · ${s.agent} · ${s.cwd}` }, cleanName(s.name),
        s.unseen ? el('span', { class: 'unseen-dot', title: '끝났는데 아직 안 봤어요 — 펼치거나 그 터미널을 보면 꺼져요' }, '●') : ''),
      el('p', { class: 'r-doing' }, doingText(s)),
      origin !== null ? el('p', { class: 'r-origin' }, origin) : ''),
    el('div', { class: 'r-side' },
      el('span', { class: chip.silent ? 'chip st silent' : 'chip st', title: chip.title }, chip.text),
      el('span', { class: 'r-age' }, shortElapsed(ctx.now - elapsedFrom(s))),
      s.costKrw >= 1 ? el('span', { class: 'r-cost' }, won(s.costKrw)) : ''));
}

function statsView(s: Adventurer): HTMLElement {
  return el('div', { class: 'r-stats' },
    s.contextPct !== null ? el('span', { class: s.contextPct >= 80 ? 'bar hot' : 'bar' }, el('i', { class: barStep(s.contextPct) })) : '',
    statsLine(s));
}

function goalsLine(goals: Goal[]): HTMLElement {
  const g = goalSummary(goals);
  return el('p', { class: 'r-goals', title: g.tip },
    g.count + ' ', el('span', { class: 'bar' }, el('i', { class: barStep((g.done / g.total) * 100) })), ' ' + g.now);
}

function decisionRow(s: Adventurer, ctx: RowContext): HTMLElement | null {
  const p = s.pending[0];
  if (p) {
    const acts = decisionButtons(p, (d) => ctx.decide(p.reqId, d));
    if (s.pending.length > 1) acts.append(el('span', { class: 'more' }, `+${s.pending.length - 1}`));
    return acts;
  }
  if (s.status === 'awaiting' && !answerable(s) && canJump(s)) {
    return button(waitsForAnswer(s) ? '↗ 가서 답하기' : '↗ 가서 확인하기', () => emit('quarn:goto', s), { class: 'jump', title: platformWords.focusTip });
  }
  return null;
}

function expanded(s: Adventurer, ctx: RowContext): HTMLElement {
  const views = el('div', { class: 'r-acts' });
  if (canJump(s) && !s.chat && !s.term) {
    views.append(button(jumpLabel(s), () => emit('quarn:goto', s), { title: s.hostId ? 'Claude 데스크톱 앱의 이 대화를 열어요' : platformWords.focusTip }));
  }
  append(views,
    button(s.chat ? '대화창' : '대화 보기', () => emit('quarn:convo', s), { class: s.chat ? 'hl' : undefined }),
    button('변경 보기', () => emit('quarn:review', s)),
    button('타임라인', () => emit('quarn:work', { tab: 'timeline', lane: s.id })));
  const tools = el('div', { class: 'r-acts' });
  if (s.chat) tools.append(...chatButtons(s, ctx));
  else if (s.term) {
    const id = s.term;
    tools.append(
      button('터미널', () => emit('quarn:term', { id }), { title: '앱 안 터미널에서 연 세션 — 메시지 보내기·멈추기·잠재우기' }),
      button('멈추기', () => void act(ctx, () => ctx.bridge.sessionInterrupt(s.id), '멈추라고 보냈어요(Esc)'), { title: '지금 턴을 멈춰요(Esc)' }));
  }
  tools.append(button('폴더 열기', () => void act(ctx, () => ctx.bridge.openFolder(s.cwd))));
  if (s.agent === 'claude' && !s.hostId) {
    tools.append(button('이어하기 명령 복사', () => void copyWith(ctx, ctx.resumeCommand(s), '복사했어요 — 터미널에 붙여 넣으면 이 세션을 이어서 열어요')));
  }
  return el('div', { class: 'r-open' }, views, s.goals.length ? goalList(s, ctx) : '', tools, el('p', { class: 'r-path' }, s.cwd));
}

function chatButtons(s: Adventurer, ctx: RowContext): HTMLButtonElement[] {
  const stop = button('멈추기', () => void act(ctx, () => ctx.bridge.chatInterrupt(s.id), '멈추라고 보냈어요'), { title: '지금 하던 일을 멈춰요' });
  const finish = () => {
    emit('quarn:chat-ended', s.id);
    void act(ctx, () => ctx.bridge.chatClose(s.id), '대화를 끝냈어요 — 지난 대화에서 이어 열 수 있어요');
  };
  const endTip = '이 대화를 끝내요(하던 일도 멈춰요) — 기록은 남아 지난 대화에서 이어 열 수 있어요';
  if (s.status !== 'questing') return [stop, button('대화 끝내기', finish, { title: endTip })];
  const end = el('button', { type: 'button', title: endTip }, '대화 끝내기');
  twoPress(end, '일하는 중 — 한 번 더 누르면 멈추고 끝내요', finish);
  return [stop, end];
}

function goalList(s: Adventurer, ctx: RowContext): HTMLElement {
  const canSend = takesText(s);
  return el('ul', { class: 'r-goal-list' }, ...s.goals.map((g) =>
    el('li', { class: `g-${g.status}` }, `${goalMark(g)} ${g.text}`,
      g.status === 'pending'
        ? button(canSend ? '이걸 먼저' : '말 복사', () => void sendGoal(s, g, ctx), {
          title: canSend ? "이 세션에 '이것부터 해 줘'라고 보내요" : '여기서 바로 보낼 수 없는 세션이라 보낼 말을 복사해요',
        })
        : '')));
}

function sendGoal(s: Adventurer, g: Goal, ctx: RowContext): Promise<void> {
  const text = goalText(g.text);
  if (s.chat) return act(ctx, () => ctx.bridge.chatSend(s.id, text, [], []), '보냈어요');
  if (s.term) return act(ctx, () => ctx.bridge.sessionSend(s.id, text), '보냈어요');
  if (s.canType) return act(ctx, () => ctx.bridge.sessionType(s.id, text, null), '보냈어요');
  return copyWith(ctx, text, '복사했어요 — 그 세션의 터미널에 붙여 넣으세요');
}
