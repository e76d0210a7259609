// The settings' theme section: the built-in and stored themes, importing, copying, deleting.
import type { Bridge } from '../bridge/bridge';
import { BUILTIN_THEMES, FANTASY, type Theme } from '../theme/builtins';
import { checkTheme, currentTheme, themeCopyJson, userThemes } from '../theme/theme';
import { button, el, errorText } from '../ui/dom';
import type { Toast } from '../ui/helpers';
import { marketCards, marketStoredId, type MarketCard } from '../workshop/market';
import { acts, note, section } from './controls';

export interface ThemeContext {
  bridge: Bridge;
  toast: Toast;
  rebuild(): void;
  useTheme(id: string): Promise<void>;
}

const PASTE_EXAMPLE = '{\n  "schema": 1,\n  "id": "my-theme",\n  "name": "내 테마",\n  "scene": "quarn-hall",\n  "terms": { "approve": "통과", "deny": "막기" }\n}';
const DELETE_ARM_MS = 4000;

// Kept across rebuilds of the settings, so an install leaves the shelf open with its new state.
let shelfOpen = false;

function swatches(t: Theme): HTMLElement {
  const colours = [t.palette.parch, t.palette.wood, t.palette.seal, t.palette.gold, t.sceneColors.floor];
  return el('span', { class: 'swatches' }, ...colours.map((c) => {
    const s = el('i', {});
    s.style.background = c;
    return s;
  }));
}

function deleteButton(c: ThemeContext, t: Theme): HTMLButtonElement {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const b = button('지우기', (e) => {
    e.stopPropagation();
    if (!timer) {
      b.textContent = '한 번 더 누르면 지워요';
      timer = setTimeout(() => {
        timer = null;
        b.textContent = '지우기';
      }, DELETE_ARM_MS);
      return;
    }
    clearTimeout(timer);
    timer = null;
    void remove(c, t);
  }, { class: 'del' });
  return b;
}

async function remove(c: ThemeContext, t: Theme): Promise<void> {
  try {
    await c.bridge.deleteTheme(t.id);
  } catch (e) {
    c.toast('테마를 지우지 못했어요 — ' + errorText(e), true);
    return c.rebuild();
  }
  if (t.id === currentTheme().id) await c.useTheme(FANTASY.id);
  else c.rebuild();
}

function themeCard(c: ThemeContext, t: Theme, builtin: boolean): HTMLElement {
  const line = [t.terms.approve, t.terms.deny, t.poster === 'scroll' ? '두루마리' : '포스터'];
  if (t.author) line.push(t.author);
  const current = t.id === currentTheme().id;
  const card = el('div', { class: current ? 'set-theme now' : 'set-theme', role: 'button', tabindex: 0, 'data-id': t.id },
    swatches(t), el('b', {}, t.name), current ? el('span', { class: 'badge' }, '사용 중') : null,
    el('p', { class: 'desc' }, t.description ?? ''), el('p', { class: 'line' }, line.join(' · ')),
    builtin ? null : deleteButton(c, t));
  const use = () => void c.useTheme(t.id).catch((e) => c.toast(errorText(e), true));
  card.addEventListener('click', use);
  card.addEventListener('keydown', (e) => {
    if (e.target === card && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      use();
    }
  });
  return card;
}

export async function importTheme(c: ThemeContext, text: string): Promise<boolean> {
  const raw = text.trim();
  const checked = checkTheme(raw);
  if (typeof checked === 'string') {
    c.toast('테마를 넣지 못했어요: ' + checked, true);
    return false;
  }
  try {
    await c.bridge.saveTheme(raw);
  } catch (e) {
    c.toast(errorText(e), true);
    return false;
  }
  c.toast(`'${checked.name}' 테마를 넣었어요 — 눌러서 바꿔 보세요`);
  c.rebuild();
  return true;
}

function fileImport(c: ThemeContext): HTMLElement {
  const input = el('input', { type: 'file', accept: '.json,application/json', hidden: true });
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    if (file) void file.text().then((t) => importTheme(c, t), (e) => c.toast(errorText(e), true));
    input.value = '';
  });
  return el('span', {}, input, button('파일 가져오기', () => input.click()));
}

async function copyCurrent(c: ThemeContext): Promise<void> {
  try {
    await navigator.clipboard.writeText(themeCopyJson(currentTheme()));
    c.toast("테마 JSON 을 복사했어요 — 고친 뒤 '붙여 넣기'로 넣으면 내 테마가 돼요");
  } catch {
    c.toast('복사하지 못했어요', true);
  }
}

function marketEntry(c: ThemeContext, card: MarketCard, stored: ReadonlySet<string>): HTMLElement {
  const again = stored.has(card.id) || stored.has(marketStoredId(card.id));
  const get = button(again ? '다시 받기' : '받기', () => {
    get.disabled = true;
    c.bridge.marketInstall(card.id).then(() => {
      c.toast(`'${card.name}' 테마를 받았어요 — 위에서 눌러 바꿔 보세요`);
      c.rebuild();
    }, (e: unknown) => {
      c.toast(errorText(e), true);
      get.disabled = false;
    });
  }, { class: 'get' });
  const colours = el('span', { class: 'swatches' }, ...card.swatches.map((colour) => {
    const s = el('i', {});
    s.style.background = colour;
    return s;
  }));
  return el('div', { class: 'market-card', 'data-id': card.id }, colours, el('b', {}, card.name),
    el('p', { class: 'desc' }, card.description), el('p', { class: 'line' }, card.line), get);
}

async function fillShelf(c: ThemeContext, shelf: HTMLElement, stored: ReadonlySet<string>): Promise<void> {
  shelf.replaceChildren(el('p', { class: 'market-note' }, '마켓을 불러오는 중…'));
  let list: unknown;
  try {
    list = await c.bridge.marketList('top');
  } catch (e) {
    shelf.replaceChildren(el('p', { class: 'bad' }, '마켓을 열지 못했어요: ' + errorText(e)));
    return;
  }
  const cards = marketCards(list);
  shelf.replaceChildren(cards.length
    ? el('div', { class: 'set-themes market-cards' }, ...cards.map((card) => marketEntry(c, card, stored)))
    : el('p', { class: 'market-note' }, '아직 공개된 테마가 없어요.'));
}

export function themeSection(c: ThemeContext, raws: string[]): HTMLElement {
  const stored = userThemes(raws);
  const storedIds = new Set(stored.themes.map((t) => t.id));
  const shelf = el('div', { class: 'market-shelf', hidden: !shelfOpen });
  if (shelfOpen) void fillShelf(c, shelf, storedIds);
  const toggleShelf = () => {
    shelfOpen = !shelfOpen;
    shelf.hidden = !shelfOpen;
    if (shelfOpen) void fillShelf(c, shelf, storedIds);
  };
  const paste = el('textarea', { class: 'paste', rows: 8, placeholder: PASTE_EXAMPLE, spellcheck: 'false' });
  const pasteBox = el('div', { class: 'paste-box', hidden: true }, paste,
    button('이 테마 넣기', () => void importTheme(c, paste.value).then((ok) => ok && (paste.value = ''))));
  return section('set-theme', '테마',
    el('div', { class: 'set-themes' },
      ...BUILTIN_THEMES.map((t) => themeCard(c, t, true)),
      ...stored.themes.map((t) => themeCard(c, t, false))),
    stored.errors.length ? el('p', { class: 'bad' }, `읽지 못한 테마 ${stored.errors.length}개: ${stored.errors.join(' / ')}`) : null,
    acts(
      button('마켓에서 받기', toggleShelf, { class: 'market-toggle' }),
      fileImport(c),
      button('붙여 넣기', () => (pasteBox.hidden = !pasteBox.hidden)),
      button('지금 테마 복사', () => void copyCurrent(c)),
      button('테마 폴더', () => void c.bridge.openThemesFolder().catch((e: unknown) => c.toast(errorText(e), true)))),
    shelf,
    pasteBox,
    note('테마는 말·색·장면 색·픽셀 그림만 담은 JSON 파일 하나예요. 코드는 담을 수 없어서 다른 사람이 만든 테마도 안전해요.'),
    note('테마 만드는 법과 공개 마켓은 톨바네 홈페이지에 있어요.'));
}
