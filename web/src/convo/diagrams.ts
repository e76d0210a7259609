// Diagram blocks of agent text: drawn by the diagram library, loaded on first need, in its
// sandbox mode; each result is cleaned and cached by the block's text, so repaints draw nothing.
// The library parses and lays out the diagram's markup in a frame of its own that is sandboxed
// with no rights, off screen: nothing of agent text is ever parsed in the live page, and only
// the cleaned picture comes back into it.
import { Bounded } from './keys';

type Mermaid = typeof import('mermaid').default;

const cache = new Bounded<string | null>(80);
let library: Promise<Mermaid> | null = null;

function loadMermaid(): Promise<Mermaid> {
  library ??= import('mermaid').then(({ default: m }) => {
    m.initialize({
      startOnLoad: false, securityLevel: 'sandbox', theme: 'neutral', fontFamily: 'Malgun Gothic, Apple SD Gothic Neo, sans-serif',
      suppressErrorRendering: true, htmlLabels: false, flowchart: { htmlLabels: false },
    });
    return m;
  });
  return library;
}

const STAGE_ID = 'cv-mermaid-stage';

// The off-screen box the library puts its sandboxed frame into; laid out, so text is measured.
function stage(): HTMLElement {
  const found = document.getElementById(STAGE_ID);
  if (found) return found;
  const box = document.createElement('div');
  box.id = STAGE_ID;
  box.setAttribute('aria-hidden', 'true');
  Object.assign(box.style, { position: 'fixed', left: '-20000px', top: '0', width: '1200px', height: '900px', visibility: 'hidden', pointerEvents: 'none' });
  document.body.append(box);
  return box;
}

// The library hands the picture back as a frame whose address holds the page in base64; the
// SVG is read out of it in an inert document.
function svgOfFrame(frameHtml: string): string | null {
  const inert = new DOMParser().parseFromString(frameHtml, 'text/html');
  const src = inert.querySelector('iframe')?.getAttribute('src') ?? '';
  const at = src.indexOf('base64,');
  if (!src.startsWith('data:text/html') || at < 0) return null;
  const bytes = Uint8Array.from(atob(src.slice(at + 7)), (c) => c.charCodeAt(0));
  const page = new DOMParser().parseFromString(new TextDecoder().decode(bytes), 'text/html');
  const svg = page.querySelector('body > svg');
  return svg ? svg.outerHTML : null;
}

const blocks = (root: ParentNode) =>
  [...root.querySelectorAll<HTMLElement>('pre > code.language-mermaid')].map((code) => code.parentElement as HTMLElement)
    .filter((pre) => !pre.classList.contains('cv-mermaid-bad'));

function place(pre: HTMLElement, svg: string | null, fragmentOf: (html: string) => DocumentFragment): void {
  if (svg === null) {
    pre.classList.add('cv-mermaid-bad');
    return;
  }
  const box = document.createElement('div');
  box.className = 'cv-mermaid';
  box.append(fragmentOf(svg));
  pre.replaceWith(box);
}

// Cached diagrams go in before the paint is shown.
export function placeCached(root: ParentNode, fragmentOf: (html: string) => DocumentFragment): void {
  for (const pre of blocks(root)) {
    const text = pre.textContent ?? '';
    if (cache.has(text)) place(pre, cache.get(text) ?? null, fragmentOf);
  }
}

// The others after painting; answers how many were drawn.
export async function renderNew(root: ParentNode, clean: (svg: string) => string, fragmentOf: (html: string) => DocumentFragment): Promise<number> {
  const todo = blocks(root).filter((pre) => !cache.has(pre.textContent ?? ''));
  if (todo.length === 0) return 0;
  const m = await loadMermaid();
  let drawn = 0;
  for (const [i, pre] of todo.entries()) {
    const text = pre.textContent ?? '';
    if (!cache.has(text)) {
      try {
        const { svg } = await m.render(`mmd-${Date.now()}-${i}`, text, stage());
        const drawnSvg = svgOfFrame(svg);
        cache.set(text, drawnSvg === null ? null : clean(drawnSvg));
      } catch {
        cache.set(text, null);
      }
    }
    if (!pre.isConnected) continue;
    place(pre, cache.get(text) ?? null, fragmentOf);
    if (cache.get(text)) drawn++;
  }
  return drawn;
}
