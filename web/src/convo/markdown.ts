// Agent text to HTML: markdown with math, code kept as code. Agent text is never trusted
// markup: raw HTML is shown as text, only links to web, mail and in-page addresses stay links,
// and pictures are named, not loaded. The page cleans the result once more before showing it.
import katex from 'katex';
import { Marked, type Tokens } from 'marked';

export interface Rendered {
  // The HTML with a math placeholder where each formula goes.
  html: string;
  marker: string;
  // The formulas' markup, by placeholder number.
  maths: string[];
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

export function randomMarker(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export const placeholder = (kind: 'M' | 'C', marker: string, n: number) => `@@${kind}${marker}_${n}@@`;

export function placeholderPattern(kind: 'M' | 'C', marker: string): RegExp {
  return new RegExp(`@@${kind}${marker}_(\\d+)@@`, 'g');
}

const FENCE = /```[\s\S]*?```/g;
const INLINE_CODE = /`[^`\n]+`/g;
const DISPLAY = [/\$\$([\s\S]+?)\$\$/g, /\\\[([\s\S]+?)\\\]/g];
const INLINE_PAREN = /\\\(([\s\S]+?)\\\)/g;
// A single-dollar formula: not after a backslash, a dollar or a word character; no blank just
// inside either dollar, no line break, and no word character or dollar right after it.
const INLINE_DOLLAR = /(^|[^\\$\w])\$([^\s$](?:[^\n$]*[^\s\\$])?)\$(?![\w$])/g;

export function renderMath(tex: string, display: boolean): string {
  return katex.renderToString(tex, { displayMode: display, throwOnError: false, trust: false, strict: 'ignore', output: 'html' });
}

// Code and formulas out of the way of the markdown converter: code first, so that a dollar in
// code stays code.
export function shieldMath(text: string, marker: string): { text: string; maths: string[] } {
  const codes: string[] = [];
  const maths: string[] = [];
  const code = (m: string) => (codes.push(m), placeholder('C', marker, codes.length - 1));
  const math = (tex: string, display: boolean) => (maths.push(renderMath(tex, display)), placeholder('M', marker, maths.length - 1));
  let out = text.replace(FENCE, code).replace(INLINE_CODE, code);
  for (const re of DISPLAY) out = out.replace(re, (_m, tex: string) => math(tex, true));
  out = out.replace(INLINE_PAREN, (_m, tex: string) => math(tex, false));
  out = out.replace(INLINE_DOLLAR, (_m, before: string, tex: string) => before + math(tex, false));
  out = out.replace(placeholderPattern('C', marker), (_m, n: string) => codes[Number(n)]);
  return { text: out, maths };
}

const SAFE_HREF = /^(https?:|mailto:|#)/i;
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

// Web, mail and in-page addresses, and addresses without a scheme; every other scheme
// (javascript:, data:, file:, vbscript: …) is no link at all.
export function safeHref(href: string): boolean {
  const h = href.trim();
  return h !== '' && (SAFE_HREF.test(h) || !HAS_SCHEME.test(h.replace(/[\u0000-\u0020]/g, '')));
}

export const LINK_TITLE = '누르면 주소를 복사해요 · ';

function converter(marker: string): Marked {
  const strip = (s: string) => s.replace(placeholderPattern('M', marker), '');
  return new Marked({
    gfm: true,
    breaks: false,
    renderer: {
      html: ({ text }: Tokens.HTML | Tokens.Tag) => escapeHtml(text),
      image: ({ text }: Tokens.Image) => escapeHtml(strip(text)),
      link(this: { parser: { parseInline(t: Tokens.Generic[]): string } }, { href, tokens }: Tokens.Link) {
        const inner = this.parser.parseInline(tokens);
        const target = strip(href);
        if (!safeHref(target)) return inner;
        return `<a href="${escapeHtml(target)}" title="${escapeHtml(LINK_TITLE + target)}">${inner}</a>`;
      },
    },
  });
}

export function toHtml(text: string, marker = randomMarker()): Rendered {
  const shielded = shieldMath(text, marker);
  const html = converter(marker).parse(shielded.text, { async: false }) as string;
  return { html, marker, maths: shielded.maths };
}
