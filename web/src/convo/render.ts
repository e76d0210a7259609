// The conversation's heavy half, loaded when the view first opens: the markdown converter,
// KaTeX with its style sheet and fonts, and the sanitiser.
import 'katex/dist/katex.min.css';
import { toHtml } from './markdown';
import { cleanMarkdown, fragmentOf, placeMath } from './sanitize';

export function renderAgentText(text: string): DocumentFragment {
  const r = toHtml(text);
  const frag = fragmentOf(cleanMarkdown(r.html));
  placeMath(frag, r.marker, r.maths);
  return frag;
}

export { cleanSvg } from './sanitize';
export { fragmentOf as fragmentOfSvg } from './sanitize';
