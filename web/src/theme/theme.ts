import {
  BUILTIN_THEMES, COURT, FANTASY, PALETTE_KEYS, PALETTE_PROPS, SCENE_KEYS, TERM_KEYS,
  type Role, type Terms, type Theme, type ThemeSprites,
} from './builtins';
import { firstChars } from '../ui/text';

let current: Theme = FANTASY;

// The live term table: the words of the theme in force, read by every screen at render time.
export const T: Terms = { ...FANTASY.terms };

export function currentTheme(): Theme {
  return current;
}

export function roleOf(agent: string, theme: Theme = current): Role {
  return theme.agents[agent] ?? (agent === 'claude' ? 'wizard' : 'knight');
}

const HEX = /^#[0-9a-fA-F]{6}$/;
const ROW = /^[.A-Za-z0-9]{16}$/;
const AGENT_NAME = /^[a-z0-9_-]{1,20}$/;
const FONT = /^[\w\s"',\-\uAC00-\uD7A3]*$/;
const ROLES: readonly string[] = ['wizard', 'knight', 'archer'];
const SPRITE_ROLES = ['wizard', 'knight', 'archer', 'master'] as const;

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function colourMap<K extends string>(keys: readonly K[], base: Record<K, string>, given: unknown): Record<K, string> {
  const out = { ...base };
  if (isObj(given)) for (const k of keys) if (typeof given[k] === 'string' && HEX.test(given[k] as string)) out[k] = given[k] as string;
  return out;
}

function checkSprites(given: unknown): ThemeSprites {
  const out: ThemeSprites = {};
  if (!isObj(given)) return out;
  for (const role of SPRITE_ROLES) {
    const body = given[role];
    if (Array.isArray(body) && body.length === 14 && body.every((r) => typeof r === 'string' && ROW.test(r))) out[role] = [...body];
  }
  if (isObj(given.colors)) {
    const colors: Record<string, string> = {};
    for (const [k, v] of Object.entries(given.colors)) if (/^[A-Za-z0-9]$/.test(k) && typeof v === 'string' && HEX.test(v)) colors[k] = v;
    out.colors = colors;
  }
  if (Array.isArray(given.tints)) {
    const tints = given.tints.filter((t): t is string => typeof t === 'string' && HEX.test(t)).slice(0, 16);
    if (tints.length > 0) out.tints = tints;
  }
  return out;
}

// Validates a user theme's JSON text; the result is a theme or the Korean error text.
export function checkTheme(text: string): Theme | string {
  if (text.length > 262_144) return '테마 파일이 너무 커요(최대 256KB)';
  const lower = text.toLowerCase();
  if (['<script', 'javascript:', 'onerror=', 'onload='].some((w) => lower.includes(w))) return '테마에 코드처럼 보이는 내용이 있어 받지 않았어요';
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return 'JSON 이 아니에요';
  }
  if (!isObj(raw)) return '테마는 JSON 객체여야 해요';
  if (raw.schema !== 1) return 'schema 가 1 이 아니에요';
  const id = String(raw.id ?? '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, 40);
  if (id.length < 2) return 'id 는 영문·숫자·-_ 2자 이상';
  if (BUILTIN_THEMES.some((t) => t.id === id)) return '기본 테마와 같은 id 는 쓸 수 없어요';
  const name = typeof raw.name === 'string' ? firstChars(raw.name.trim(), 40) : '';
  if (!name) return 'name 이 없어요';
  const base = raw.scene === 'joseon-court' ? COURT : FANTASY;
  const terms = { ...base.terms };
  if (isObj(raw.terms)) {
    for (const k of TERM_KEYS) {
      const v = raw.terms[k];
      if (typeof v === 'string' && v.trim()) terms[k] = firstChars(v, 60);
    }
  }
  const agents = { ...base.agents };
  if (isObj(raw.agents)) {
    for (const [k, v] of Object.entries(raw.agents)) if (AGENT_NAME.test(k) && typeof v === 'string' && ROLES.includes(v)) agents[k] = v as Role;
  }
  const font = typeof raw.displayFont === 'string' ? raw.displayFont.slice(0, 120) : '';
  const theme: Theme = {
    schema: 1,
    id,
    name,
    scene: base.scene,
    poster: raw.poster === 'scroll' || raw.poster === 'bounty' ? raw.poster : base.poster,
    agents,
    terms,
    palette: colourMap(PALETTE_KEYS, base.palette, raw.palette),
    sceneColors: colourMap(SCENE_KEYS, base.sceneColors, raw.sceneColors),
    sprites: checkSprites(raw.sprites),
    displayFont: font && FONT.test(font) ? font : base.displayFont,
  };
  if (typeof raw.author === 'string') theme.author = firstChars(raw.author, 40);
  if (typeof raw.description === 'string') theme.description = firstChars(raw.description, 200);
  return theme;
}

export function applyTheme(theme: Theme, doc: Document = document): void {
  current = theme;
  Object.assign(T, theme.terms);
  const root = doc.documentElement;
  for (const k of PALETTE_KEYS) root.style.setProperty(PALETTE_PROPS[k], theme.palette[k]);
  root.style.setProperty('--display', theme.displayFont);
  root.dataset.theme = theme.scene;
  root.dataset.poster = theme.poster;
  doc.title = T.app;
  applyTerms(doc);
}

function termOf(key: string | undefined): string | undefined {
  return key && (T as Record<string, string>)[key] ? (T as Record<string, string>)[key] : undefined;
}

export function applyTerms(scope: ParentNode = document): void {
  scope.querySelectorAll<HTMLElement>('[data-t]').forEach((el) => {
    const t = termOf(el.dataset.t);
    if (t) el.textContent = t;
  });
  scope.querySelectorAll<HTMLElement>('[data-t-title]').forEach((el) => {
    const t = termOf(el.dataset.tTitle);
    if (t) el.title = t;
  });
  scope.querySelectorAll<HTMLElement>('[data-t-label]').forEach((el) => {
    const t = termOf(el.dataset.tLabel);
    if (t) el.setAttribute('aria-label', t);
  });
}

export function themeCopyJson(theme: Theme): string {
  const builtin = BUILTIN_THEMES.some((t) => t.id === theme.id);
  const base = theme.scene === 'joseon-court' ? COURT : FANTASY;
  return JSON.stringify({
    schema: 1,
    id: builtin ? theme.id + '-my' : theme.id,
    name: builtin ? theme.name + ' (내 것)' : theme.name,
    author: builtin ? '' : theme.author ?? '',
    description: theme.description ?? '',
    scene: theme.scene,
    poster: theme.poster,
    agents: theme.agents,
    terms: theme.terms,
    palette: theme.palette,
    sceneColors: theme.sceneColors ?? base.sceneColors,
    sprites: theme.sprites,
    displayFont: theme.displayFont,
  }, null, 2);
}

// The stored themes as texts for `checkTheme`: the native side lists each file's JSON value.
export function storedThemeTexts(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((t) => (typeof t === 'string' ? [t] : t === undefined ? [] : [JSON.stringify(t)]));
}

// The valid user themes of a stored list, and the errors of the others.
export function userThemes(raws: string[]): { themes: Theme[]; errors: string[] } {
  const themes: Theme[] = [];
  const errors: string[] = [];
  for (const raw of raws) {
    const t = checkTheme(raw);
    if (typeof t === 'string') errors.push(t);
    else themes.push(t);
  }
  return { themes, errors };
}

// The theme named by the preferences: a built-in one, else the first valid stored one with that
// id, else the default.
export function pickTheme(id: string, raws: string[]): Theme {
  return BUILTIN_THEMES.find((t) => t.id === id) ?? userThemes(raws).themes.find((t) => t.id === id) ?? FANTASY;
}
