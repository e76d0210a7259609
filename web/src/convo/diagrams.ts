// Diagram blocks of agent text: drawn by the diagram library, loaded on first need, in its
// strict mode; each result is cleaned and cached by the block's text, so repaints draw nothing.
import { Bounded } from './keys';

type Mermaid = typeof import('mermaid').default;

const cache = new Bounded<string | null>(80);
let library: Promise<Mermaid> | null = null;

function loadMermaid(): Promise<Mermaid> {
  library ??= import('mermaid').then(({ default: m }) => {
    m.initialize({
      startOnLoad: false, securityLevel: 'strict', theme: 'neutral', fontFamily: 'Malgun Gothic, Apple SD Gothic Neo, sans-serif',
      suppressErrorRendering: true, htmlLabels: false, flowchart: { htmlLabels: false },
    });
    return m;
  });
  return library;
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
        const { svg } = await m.render(`mmd-${Date.now()}-${i}`, text);
        cache.set(text, clean(svg));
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
