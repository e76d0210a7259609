import { describe, expect, it } from 'vitest';
import { marketCard, marketCards, marketStoredId, swatchColour } from './market';

describe('market cards', () => {
  it('shows the words, author and download count joined, and the palette as swatches', () => {
    const card = marketCard({
      id: 'neon', name: '네온', description: '번쩍', author: 'pixelsmith', downloads: 1280,
      preview: { palette: { parch: '#1b1f3a', wood: '#FF3E9D', seal: 'red', gold: '#ffe06', bg: 'url(x)' }, terms: { approve: '통과', deny: '막기' } },
    });
    expect(card).toEqual({
      id: 'neon', name: '네온', description: '번쩍', line: '통과 / 막기 · pixelsmith · 받음 1280',
      swatches: ['#1b1f3a', '#FF3E9D', '#999999', '#999999', '#999999'],
    });
  });

  it('reads values of the wrong type as nothing rather than failing', () => {
    const card = marketCard({ id: 'x1', name: { html: '<b>' }, downloads: '9', preview: 'nope', author: 5 });
    expect(card).toEqual({ id: 'x1', name: '', description: '', line: '받음 0', swatches: Array(5).fill('#999999') });
  });

  it.each([
    [[{ id: 'a1' }, { name: 'no id' }, null, 3], ['a1']],
    [{ a1: { id: 'a1' } }, []],
    [null, []],
  ])('keeps only cards with an id from %j', (list, ids) => {
    expect(marketCards(list).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    ['#a0b1c2', '#a0b1c2'], ['#a0b1c', '#999999'], ['#a0b1c2; background:url(x)', '#999999'], [7, '#999999'],
  ])('draws %j as %s', (v, want) => {
    expect(swatchColour(v)).toBe(want);
  });

  it('names the stored id as the install cleans it', () => {
    expect(marketStoredId('Two Words!')).toBe('twowords');
    expect(marketStoredId('a'.repeat(50))).toBe('a'.repeat(40));
  });
});
