import type { Bridge } from '../bridge/bridge';
import type { Prefs } from '../bridge/types';
import { button, el } from '../ui/dom';
import { emit } from '../ui/events';
import { BUILTIN_THEMES, type Theme } from './builtins';
import { themeAvatar } from './sprites';
import { currentTheme, storedThemeTexts, userThemes } from './theme';

interface ChooserHost {
  prefs: Prefs;
  setPrefs(changes: Partial<Prefs>): Promise<void>;
  useTheme(id: string): Promise<void>;
  flash(text: string, bad?: boolean): void;
}

function figure(theme: Theme, role: 'wizard' | 'knight' | 'archer' | 'master', caption: string, seed: string): HTMLElement {
  return el('figure', {}, themeAvatar(theme, role, seed), el('figcaption', {}, caption));
}

function card(theme: Theme, builtin: boolean, pick: () => void): HTMLElement {
  const t = theme.terms;
  const role = (agent: string) => theme.agents[agent] ?? (agent === 'claude' ? 'wizard' : 'knight');
  const line = [t.hall, '결재 창: ' + (theme.poster === 'scroll' ? '상소 두루마리' : '현상금 포스터')];
  if (!builtin && theme.author) line.push(theme.author);
  const b = el('button', { type: 'button', class: 'theme-card' },
    el('div', { class: 'figs' },
      figure(theme, 'master', t.master, theme.id + '-master'),
      figure(theme, role('claude'), `Claude·${t[role('claude')]}`, theme.id + '-claude'),
      figure(theme, role('codex'), `Codex·${t[role('codex')]}`, theme.id + '-codex')),
    el('b', { class: 'name' }, theme.name),
    theme.id === currentTheme().id ? el('span', { class: 'now' }, '지금') : null,
    el('p', { class: 'desc' }, theme.description ?? ''),
    el('p', { class: 'words' }, [t.request, t.approve, t.always, t.deny].join(' · ')),
    el('p', { class: 'line' }, line.join(' · ')));
  const vars: Record<string, string> = {
    '--c-bg': theme.palette.bg, '--c-floor': theme.sceneColors.floor, '--c-wall': theme.sceneColors.wall,
    '--c-seal': theme.palette.seal, '--c-gold': theme.palette.gold, '--c-parch': theme.palette.parch, '--c-font': theme.displayFont,
  };
  for (const [k, v] of Object.entries(vars)) b.style.setProperty(k, v);
  b.addEventListener('click', pick);
  return b;
}

// The first-run chooser: every built-in and valid user theme as a card.
export async function openThemeChooser(bridge: Bridge, host: ChooserHost): Promise<void> {
  const raws = storedThemeTexts(await bridge.listThemes().catch(() => []));
  const dialog = el('dialog', { id: 'theme-chooser', class: 'chooser' });
  let chosen = false;
  const choose = async (theme: Theme) => {
    chosen = true;
    await host.setPrefs({ themeChosen: true }).catch(() => undefined);
    if (theme.id !== currentTheme().id) return host.useTheme(theme.id);
    dialog.close();
    host.flash(`'${theme.name}' 테마로 시작해요`);
    if (!host.prefs.guideSeen) emit('quarn:tutorial');
  };
  // The pointer to the settings: the choice is left for there, so the chooser counts as answered.
  const toSettings = async () => {
    chosen = true;
    await host.setPrefs({ themeChosen: true }).catch(() => undefined);
    dialog.close();
    emit('quarn:settings', { place: 'theme' });
  };
  const themes: [Theme, boolean][] = [...BUILTIN_THEMES.map((t) => [t, true] as [Theme, boolean]), ...userThemes(raws).themes.map((t) => [t, false] as [Theme, boolean])];
  dialog.append(
    el('h2', {}, '어떤 모습으로 쓸까요?'),
    el('p', {}, '톨바네는 여러 코딩 에이전트의 권한 요청을 한곳에서 결재하는 앱이에요. 화면의 그림과 말을 테마로 고를 수 있어요.'),
    el('div', { class: 'theme-grid' }, ...themes.map(([t, builtin]) => card(t, builtin, () => void choose(t)))),
    el('p', { class: 'foot' }, '나중에 ', button('⚙ 설정 › 테마', () => void toSettings(), { class: 'to-settings' }), '에서 언제든 바꿀 수 있고, 직접 만든 테마를 넣을 수도 있어요.'));
  dialog.addEventListener('cancel', () => {
    if (chosen) return;
    void host.setPrefs({ themeChosen: true }).catch(() => undefined);
    if (!host.prefs.guideSeen) setTimeout(() => emit('quarn:tutorial'), 300);
  });
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
}
