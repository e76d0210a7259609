import { describe, expect, it } from 'vitest';
import { placeholder, safeHref, shieldMath, toHtml } from './markdown';

const MARK = 'a1b2c3d4e5f6';
const html = (text: string) => toHtml(text, MARK).html;

describe('hostile agent text', () => {
  // Each form must come out as visible text, never as an element, handler or live address.
  it.each([
    ['script tag', '<script>window.__pwned = 1</script>', '&lt;script&gt;'],
    ['image with a handler', '<img src=x onerror="window.__pwned=1">', '&lt;img src=x onerror='],
    ['frame', '<iframe src="https://evil.example"></iframe>', '&lt;iframe'],
    ['inline svg with onload', 'hi <svg onload="alert(1)"></svg>', '&lt;svg onload='],
    ['handler on a harmless tag', '<b onclick="alert(1)">x</b>', '&lt;b onclick='],
    ['style block', '<style>body{display:none}</style>', '&lt;style&gt;'],
    ['form', '<form action="x"><input name=a></form>', '&lt;form'],
  ])('%s', (_name, text, shown) => {
    const out = html(text);
    expect(out).toContain(shown);
    expect(out).not.toMatch(/<(script|img|iframe|svg|style|form|input|b)\b/i);
  });

  it.each([
    ['javascript', '[press](javascript:window.__pwned=1)'],
    ['javascript with blanks and case', '[press]( JaVaScRiPt:alert(1))'],
    ['data', '[press](data:text/html;base64,PHNjcmlwdD4=)'],
    ['vbscript', '[press](vbscript:msgbox)'],
    ['file', '[press](file:///etc/passwd)'],
  ])('a %s link is plain text', (_name, text) => {
    const out = html(text);
    expect(out).not.toContain('<a');
    expect(out).toContain('press');
  });

  it('a picture is named, not loaded', () => {
    const out = html('![고양이](https://example.com/cat.png)');
    expect(out).not.toContain('<img');
    expect(out).toContain('고양이');
  });

  it('a web link stays a link and says it is copied', () => {
    expect(html('[문서](https://example.com/a?b=1&c=2)')).toContain(
      '<a href="https://example.com/a?b=1&amp;c=2" title="누르면 주소를 복사해요 · https://example.com/a?b=1&amp;c=2">문서</a>');
  });

  it('a formula inside a link address is dropped from it', () => {
    const out = html('[x]($a$)');
    expect(out).not.toContain('@@M');
  });

  it.each([
    ['https://x', true], ['http://x', true], ['mailto:a@b', true], ['#part', true], ['docs/a.md', true],
    ['javascript:x', false], ['java\tscript:x', false], ['data:x', false], ['', false],
  ])('safeHref(%j) is %s', (href, ok) => expect(safeHref(href)).toBe(ok));
});

describe('markdown', () => {
  it('renders a GitHub table', () => {
    const out = html('| a | b |\n|---|---|\n| 1 | 2 |');
    expect(out).toMatch(/<table>[\s\S]*<th>a<\/th>[\s\S]*<td>2<\/td>/);
  });

  it('keeps single line breaks inside a paragraph', () => {
    expect(html('one\ntwo')).toBe('<p>one\ntwo</p>\n');
  });

  it('renders fenced code with its language, escaped', () => {
    expect(html('```ts\nif (a < b) x();\n```')).toContain('<pre><code class="language-ts">if (a &lt; b) x();\n</code></pre>');
  });
});

describe('math', () => {
  const maths = (text: string) => shieldMath(text, MARK).maths.length;

  it.each([
    ['display with two dollars', '$$\nx^2\n$$', 1],
    ['display with brackets', '\\[ x^2 \\]', 1],
    ['inline with parentheses', '\\( x \\)', 1],
    ['inline with one dollar', '값은 $x_1$ 이에요', 1],
    ['inline before a Korean particle', '$x$는', 1],
    ['two prices with blanks inside', '사과 $5 와 배 $10 이에요', 0],
    ['two amounts whose text starts and ends without blanks', 'a $5 와 6$ b', 1],
    ['an escaped dollar', '\\$x$', 0],
    ['a word right after', '$x$y', 0],
    ['a line break inside', '$a\nb$', 0],
    ['inline code', 'run `echo $HOME$` now', 0],
    ['fenced code', '```\n$x$ and $$y$$\n```', 0],
  ])('%s', (_name, text, n) => expect(maths(text)).toBe(n));

  it('puts a placeholder where the formula goes and renders it with KaTeX', () => {
    const r = toHtml('면적은 $\\pi r^2$ 예요', MARK);
    expect(r.html).toContain(placeholder('M', MARK, 0));
    expect(r.maths[0]).toContain('class="katex"');
  });

  it('a bad formula is shown, not thrown', () => {
    const r = toHtml('$$\\frac{1$$', MARK);
    expect(r.maths[0]).toContain('katex-error');
  });

  it('a formula cannot carry markup in', () => {
    const r = toHtml('$\\text{<img src=x onerror=alert(1)>}$', MARK);
    expect(r.maths[0]).not.toContain('<img');
  });
});
