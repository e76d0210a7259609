import { toolNotYet, toolReady } from '../main/tools';
import { T } from '../theme/theme';
import { button, el } from '../ui/dom';
import { folderName, platformWords } from '../ui/helpers';
import { PICKER, sendHint, type StartKind, type Where } from './send';

export interface SendContext {
  busy: string | null;
  path: string;
  folders: string[];
  where: Where;
  agent: StartKind;
  account: string;
  offerAgent: boolean;
  offerShell: boolean;
  offerAccount: boolean;
  accounts: [string, string][];
  setWhere(w: Where): void;
  setAgent(a: StartKind): void;
  setAccount(label: string): void;
  setPath(text: string): void;
  start(folder: string): void;
  pick(): void;
}

function choice(text: string, on: boolean, press: () => void, title?: string): HTMLButtonElement {
  return button(text, press, { class: on ? 'c on' : 'c', 'aria-pressed': String(on), title });
}

// The box that starts a new session in a folder.
export function sendBox(c: SendContext): HTMLElement {
  const busy = c.busy !== null;
  const places: [Where, string, string][] = [
    ['chat', '대화창', `톨바네 대화창에서 바로 주고받아요 — 이미지 붙여넣기·파일 첨부, 멈추기, ${T.approve}까지`],
    ['app', '앱 안 터미널', toolReady('term') ? '톨바네 안 터미널에서 열어요 — 터미널 화면 그대로, 메시지 보내기·멈추기·잠재우기' : toolNotYet('term')],
    ['wt', platformWords.extTerm, `따로 창을 열어요 — 앱에서는 보기·${T.approve}만`],
  ];
  const box = el('div', { class: 's-box' },
    el('p', { class: 's-hint' }, sendHint(c.busy, c.folders.length > 0, c.agent, c.where)),
    el('div', { class: 's-choices s-where' }, ...places.map(([w, text, tip]) => choice(text, c.where === w, () => c.setWhere(w), tip))));
  if (c.offerAgent || c.offerShell) {
    box.append(el('div', { class: 's-choices s-agent' },
      choice('Claude Code', c.agent === 'claude', () => c.setAgent('claude')),
      c.offerAgent ? choice('Codex', c.agent === 'codex', () => c.setAgent('codex')) : null,
      c.offerShell ? choice(platformWords.shell, c.agent === 'shell', () => c.setAgent('shell'), '내 셸을 이 폴더에서 열어요') : null));
  }
  if (c.offerAccount) {
    box.append(el('div', { class: 's-choices s-account' },
      ...c.accounts.map(([label, dir]) => choice(`${label} 계정`, c.account === label, () => c.setAccount(label), dir))));
  }
  if (c.folders.length) {
    box.append(el('div', { class: 's-folders' },
      ...c.folders.map((f) => button(folderName(f), () => c.start(f), { class: 'folder', title: f, disabled: busy }))));
  }
  box.append(button(c.busy === PICKER ? '📂 폴더 창 여는 중…' : '📂 폴더 고르기…', () => c.pick(), { class: 'pick', title: platformWords.pickerTip, disabled: busy }));
  const field = el('input', { type: 'text', class: 's-path', placeholder: `또는 폴더 경로 붙여 넣기 (예: ${platformWords.dirExample})`, spellcheck: 'false' });
  field.value = c.path;
  field.addEventListener('input', () => c.setPath(field.value));
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    const folder = field.value.trim();
    if (folder) c.start(folder);
  });
  box.append(field);
  return box;
}
