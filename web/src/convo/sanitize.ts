// The page's cleaning of rendered agent text, formulas and diagrams, after the converter's own
// escaping: nothing that runs, loads or frames survives it.
import DOMPurify from 'dompurify';
import { placeholderPattern } from './markdown';

const FORBID_TAGS = ['img', 'style', 'iframe', 'form', 'input', 'button', 'video', 'audio', 'object', 'embed', 'link', 'meta', 'svg'];

export function cleanMarkdown(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS, FORBID_ATTR: ['style', 'srcset'] });
}

// KaTeX lays formulas out with inline styles and draws roots and arrows as SVG paths.
export function cleanMath(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true, svg: true }, FORBID_TAGS: ['img', 'iframe', 'form', 'input', 'button', 'object', 'embed', 'link', 'meta', 'script', 'foreignObject', 'a'] });
}

export function cleanSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, ADD_TAGS: ['foreignObject'], FORBID_TAGS: ['a', 'script', 'image', 'use'] });
}

// Parsed into an inert template: nothing in it loads or runs until it is placed.
export function fragmentOf(html: string): DocumentFragment {
  const t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}

// Formulas go where their placeholders stand in text; a placeholder that ended up in an
// attribute is dropped from it.
export function placeMath(root: DocumentFragment, marker: string, maths: string[]): void {
  const re = placeholderPattern('M', marker);
  for (const node of root.querySelectorAll('*')) {
    for (const a of [...node.attributes]) if (a.value.includes(marker)) node.setAttribute(a.name, a.value.replace(re, ''));
  }
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if ((n as Text).data.includes(marker)) texts.push(n as Text);
  for (const t of texts) {
    const parts: Node[] = [];
    let last = 0;
    for (const m of t.data.matchAll(re)) {
      parts.push(document.createTextNode(t.data.slice(last, m.index)));
      parts.push(fragmentOf(cleanMath(maths[Number(m[1])] ?? '')));
      last = (m.index ?? 0) + m[0].length;
    }
    parts.push(document.createTextNode(t.data.slice(last)));
    t.replaceWith(...parts);
  }
}
