import { describe, expect, it } from 'vitest';
import { COURT, FANTASY, type Theme } from './builtins';
import { fnv1a, spriteGridErrors, tintFor } from './sprites';
import { checkTheme, pickTheme, storedThemeTexts, themeCopyJson } from './theme';

const base = { schema: 1, id: 'my-theme', name: '내 테마' };
const check = (extra: Record<string, unknown>) => checkTheme(JSON.stringify({ ...base, ...extra }));
const ok = (extra: Record<string, unknown>) => {
  const t = check(extra);
  if (typeof t === 'string') throw new Error(t);
  return t;
};
const row = '.'.repeat(16);

describe('checkTheme', () => {
  it.each([
    ['x'.repeat(262_145), '테마 파일이 너무 커요(최대 256KB)'],
    ['{"a":"<SCRIPT>"}', '테마에 코드처럼 보이는 내용이 있어 받지 않았어요'],
    ['not json', 'JSON 이 아니에요'],
    ['[1]', '테마는 JSON 객체여야 해요'],
    [JSON.stringify({ ...base, schema: 2 }), 'schema 가 1 이 아니에요'],
    [JSON.stringify({ ...base, id: '!?' }), 'id 는 영문·숫자·-_ 2자 이상'],
    [JSON.stringify({ ...base, id: 'fantasy-quarn' }), '기본 테마와 같은 id 는 쓸 수 없어요'],
    [JSON.stringify({ ...base, name: '   ' }), 'name 이 없어요'],
  ])('refuses %s', (text, err) => {
    expect(checkTheme(text)).toBe(err);
  });

  it('cleans the id and takes missing values from the base of its scene', () => {
    const t = ok({ id: 'my theme!', scene: 'joseon-court' });
    expect(t.id).toBe('mytheme');
    expect(t.terms.approve).toBe(COURT.terms.approve);
    expect(t.poster).toBe('scroll');
    expect(ok({ scene: 'space' }).scene).toBe('quarn-hall');
  });

  it('cuts and drops terms, colours, agents and fonts', () => {
    const t = ok({
      terms: { approve: 'x'.repeat(100), deny: '   ', bogus: 'y' },
      palette: { seal: '#123456', gold: 'red', nope: '#000000' },
      agents: { aider: 'archer', 'Bad Name': 'knight', x: 'dragon' },
      displayFont: 'Evil; font{',
    });
    expect(t.terms.approve).toHaveLength(60);
    expect(t.terms.deny).toBe(FANTASY.terms.deny);
    expect('bogus' in t.terms).toBe(false);
    expect(t.palette.seal).toBe('#123456');
    expect(t.palette.gold).toBe(FANTASY.palette.gold);
    expect(t.agents).toEqual({ ...FANTASY.agents, aider: 'archer' });
    expect(t.displayFont).toBe(FANTASY.displayFont);
  });

  it('drops a malformed sprite body whole and keeps the rest', () => {
    const t = ok({
      sprites: { wizard: Array(13).fill(row), knight: [...Array(13).fill(row), '.'.repeat(15)], archer: Array(14).fill(row), tints: ['#111111', 'bad'] },
    });
    expect(Object.keys(t.sprites).sort()).toEqual(['archer', 'tints']);
    expect(t.sprites.tints).toEqual(['#111111']);
  });

  it('round-trips a copied built-in theme as a user theme', () => {
    const copy = checkTheme(themeCopyJson(COURT)) as Theme;
    expect(copy.id).toBe('joseon-court-my');
    expect(copy.name).toBe('조선 어전 (내 것)');
    expect(copy.terms).toEqual(COURT.terms);
  });

  it('falls back to the default theme for an unknown or invalid id', () => {
    expect(pickTheme('gone', []).id).toBe('fantasy-quarn');
    expect(pickTheme('my-theme', ['{bad', JSON.stringify(base)]).id).toBe('my-theme');
    expect(pickTheme('joseon-court', []).id).toBe('joseon-court');
  });
});

describe('sprites', () => {
  it('has well-formed built-in grids', () => {
    expect(spriteGridErrors()).toEqual([]);
  });

  it('tints a session by the FNV-1a hash of its id', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(tintFor('session-1', FANTASY)).toBe(tintFor('session-1', FANTASY));
  });
});

describe('storedThemeTexts', () => {
  it('turns the listed JSON values into texts that pass the check', () => {
    const stored = { ...base, id: 'my-theme' };
    const texts = storedThemeTexts([stored, JSON.stringify({ ...base, id: 'as-text' })]);
    expect(pickTheme('my-theme', texts).id).toBe('my-theme');
    expect(pickTheme('as-text', texts).id).toBe('as-text');
  });

  it('reads a missing or odd list as empty', () => {
    expect(storedThemeTexts(null)).toEqual([]);
    expect(storedThemeTexts('[]')).toEqual([]);
  });
});
