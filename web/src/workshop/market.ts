// What a market card shows. Cards come from other people's uploads: every value is checked
// for its type here and only ever put into the page as text or as a #rrggbb colour.
export interface MarketCard {
  id: string;
  name: string;
  description: string;
  line: string;
  swatches: string[];
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;
const SWATCH_KEYS = ['parch', 'wood', 'seal', 'gold', 'bg'] as const;

function field(o: unknown, key: string): unknown {
  return o !== null && typeof o === 'object' && !Array.isArray(o) ? (o as Record<string, unknown>)[key] : undefined;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function swatchColour(v: unknown): string {
  return typeof v === 'string' && COLOUR.test(v) ? v : '#999999';
}

export function marketCard(raw: unknown): MarketCard {
  const preview = field(raw, 'preview');
  const palette = field(preview, 'palette');
  const terms = field(preview, 'terms');
  const downloads = field(raw, 'downloads');
  const count = typeof downloads === 'number' && Number.isFinite(downloads) ? Math.max(0, Math.floor(downloads)) : 0;
  const words = [text(field(terms, 'approve')), text(field(terms, 'deny'))].filter(Boolean).join(' / ');
  const line = [words, text(field(raw, 'author')), `받음 ${count}`].filter(Boolean).join(' · ');
  return {
    id: text(field(raw, 'id')),
    name: text(field(raw, 'name')),
    description: text(field(raw, 'description')),
    line,
    swatches: SWATCH_KEYS.map((k) => swatchColour(field(palette, k))),
  };
}

// The list the native side passed on; anything but an array offers nothing.
export function marketCards(list: unknown): MarketCard[] {
  return Array.isArray(list) ? list.map(marketCard).filter((c) => c.id !== '') : [];
}

// The id the native side stores a download under, to tell "받기" from "다시 받기".
export function marketStoredId(id: string): string {
  return (id.match(/[A-Za-z0-9_-]/g) ?? []).join('').slice(0, 40).toLowerCase();
}
