import type { Bridge } from '../bridge/bridge';
import type { RecentSession } from '../bridge/types';
import { button, el, errorText, setText } from '../ui/dom';
import { emit } from '../ui/events';
import { agoRoster, type Toast } from '../ui/helpers';
import { pastLine, pastRecord, pastView, SEARCH_FROM } from './past';
import { copyWith } from './clipboard';

export interface PastContext {
  past: RecentSession[];
  query: string;
  all: boolean;
  openId: string | null;
  opening: ReadonlySet<string>;
  now: number;
  claudeApp: boolean; // a program takes claude:// links on this PC

  setQuery(q: string, composing: boolean): void;
  showAll(): void;
  toggle(r: RecentSession): void;
  actions: PastActions;
}

export interface PastActions {
  bridge: Bridge;
  toast: Toast;
  resumeCommand(r: RecentSession): string;
  openChat(r: RecentSession): void;
}

// What the box shows apart from the ago times (`refreshPastClocks`), as one text: the box is
// built again only when this changes.
export function pastKey(c: PastContext): string {
  const view = pastView(c.past, c.query, c.all, c.now);
  const rows = view.groups.flatMap((g) => g.rows.map((r) => [g.day, r, c.opening.has(r.id)]));
  return JSON.stringify([c.past.length, c.query, c.openId, view.rest, view.noMatch, c.claudeApp, rows]);
}

// The past conversations that can be opened again; hidden when there are none.
export function pastBox(c: PastContext): HTMLElement | null {
  if (!c.past.length) return null;
  const box = el('section', { class: 'p-box' },
    el('h3', {
      class: 'p-head',
      title: '터미널의 /resume 목록과 같아요 — Claude Code(터미널·데스크톱 앱)와 Codex 대화를 최근 순으로. 누르면 이어 열기·대화 보기',
    }, `지난 대화 ${c.past.length} `, el('small', {}, '누르면 이어서 열어요')));
  if (c.past.length >= SEARCH_FROM) box.append(searchField(c));
  const view = pastView(c.past, c.query, c.all, c.now);
  for (const g of view.groups) {
    box.append(el('h4', { class: 'p-day' }, g.day), ...g.rows.map((r) => pastRow(r, c)));
  }
  if (view.noMatch) box.append(el('p', { class: 'p-none' }, '찾는 대화가 없어요'));
  if (view.rest > 0) box.append(button(`더 보기 (${view.rest})`, () => c.showAll(), { class: 'p-more' }));
  return box;
}

// The "ago" of each shown past conversation, written in place and only when its text changed:
// it moves with the time alone, so the box is not built again for it.
export function refreshPastClocks(box: Element, past: readonly RecentSession[], now: number): void {
  const last = new Map(past.map((r) => ['past:' + r.id, r.last]));
  for (const row of box.querySelectorAll<HTMLElement>('.p-row:not(.busy)')) {
    const time = last.get(row.dataset.id ?? '');
    const ago = row.querySelector('.p-ago');
    if (time !== undefined && ago) setText(ago, agoRoster(time, now));
  }
}

function searchField(c: PastContext): HTMLInputElement {
  const field = el('input', { type: 'text', class: 'p-search', placeholder: '제목·폴더로 찾기', spellcheck: 'false' });
  field.value = c.query;
  field.addEventListener('input', (e) => c.setQuery(field.value, (e as InputEvent).isComposing));
  field.addEventListener('compositionend', () => c.setQuery(field.value, false));
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    field.value = '';
    c.setQuery('', false);
  });
  return field;
}

function pastRow(r: RecentSession, c: PastContext): HTMLElement {
  const open = c.openId === r.id;
  const busy = c.opening.has(r.id);
  const row = el('div', {
    class: `p-row${open ? ' open' : ''}${busy ? ' busy' : ''}`, tabindex: '0', role: 'button',
    'data-id': 'past:' + r.id, 'aria-expanded': String(open), 'aria-busy': String(busy),
  },
  el('div', { class: 'p-top' }, el('b', { class: 'p-title' }, r.title), el('span', { class: 'p-ago' }, busy ? '여는 중…' : agoRoster(r.last, c.now))),
  el('p', { class: 'p-line' }, pastLine(r)));
  if (open) row.append(pastActions(r, c.actions, c.claudeApp));
  // The second press of a double press lands on the row rebuilt by the first.
  row.addEventListener('click', (e) => {
    if ((e.target as HTMLElement).closest('button')) return;
    if (e.detail === 2) c.actions.openChat(r);
    else if (e.detail < 2) c.toggle(r);
  });
  row.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target === row) {
      e.preventDefault();
      c.toggle(r);
    }
  });
  return row;
}

async function run(a: PastActions, call: () => Promise<unknown>): Promise<void> {
  try {
    await call();
  } catch (e) {
    a.toast(errorText(e), true);
  }
}

function pastActions(r: RecentSession, a: PastActions, claudeApp: boolean): HTMLElement {
  const codex = r.agent === 'codex';
  const command = a.resumeCommand(r);
  const box = el('div', { class: 'r-acts' },
    button('대화창에서 이어 하기', () => a.openChat(r), { class: 'hl', title: '톨바네 대화창에서 이 대화를 이어서 열어요 — 이미지·파일 첨부도 돼요' }),
    button('터미널에서', () => emit('quarn:term', { open: { cwd: r.cwd, kind: codex ? 'codex' : 'claude', resume: r.id, account: r.account } }), {
      title: `앱 안 터미널에서 이어 열기(${codex ? 'codex resume' : 'claude --resume'})`,
    }),
    button('대화 보기', () => emit('quarn:convo', pastRecord(r))),
    button('폴더 열기', () => void run(a, () => a.bridge.openFolder(r.cwd))),
    button('명령 복사', () => void copyWith(a, command, '복사했어요 — 그 폴더의 터미널에 붙여 넣으세요'), {
      title: `${command}\n(그 폴더의 터미널에 붙여 넣으면 이어서 열려요)`,
    }));
  if (!codex && claudeApp) {
    box.append(button('Claude 앱에서 이어하기', () => void run(a, () => a.bridge.openClaude('claude://resume?session=' + r.id)), {
      title: 'Claude 데스크톱 앱으로 이 대화를 가져와 이어서 해요(앱이 설치돼 있을 때)',
    }));
  }
  return el('div', { class: 'p-open' }, box, el('p', { class: 'r-path' }, r.cwd));
}
