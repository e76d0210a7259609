// Checks of one screen, run inside the page (page.evaluate(fn, arg)): its own style rules, its
// controls reachable by the pointer, its labels whole and its texts readable. Each returns the
// list of what is wrong, with `seen` where an empty list alone would prove nothing.

// The rules of every sheet, inside media and other grouping rules too.
function allRules() {
  const out = [];
  const walk = (rules) => {
    for (const r of rules) {
      if (r.selectorText !== undefined) out.push(r);
      if (r.cssRules) walk(r.cssRules);
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules);
  return out;
}

// The screen's marker element is dressed by rules of its own: some rule naming `own` (a class or id
// fragment such as ".bd-") matches it.
export function ownStyles([marker, own]) {
  const el = document.querySelector(marker);
  if (!el) return { seen: 0, bad: [`${marker} is missing`] };
  const rules = allRules().filter((r) => r.selectorText.includes(own));
  const matching = rules.filter((r) => {
    try {
      return el.matches(r.selectorText);
    } catch {
      return false;
    }
  });
  return { seen: rules.length, bad: matching.length ? [] : [`no rule with ${own} dresses ${marker} (${rules.length} rules with ${own})`] };
}

const CONTROLS = 'button, input:not([type="hidden"]), select, textarea, a[href], [role="button"], summary';

// A control is shown when it is rendered, not transparent and has a size.
const shown = (n) => n.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && n.getBoundingClientRect().width >= 1 && n.getBoundingClientRect().height >= 1;

// Whether the point lies outside a scrolling or clipping box around the element: scrolled away
// from, not covered.
function clippedAt(n, x, y) {
  for (let p = n.parentElement; p && p !== document.documentElement; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (!/(auto|scroll|hidden|clip)/.test(s.overflowX + s.overflowY)) continue;
    const c = p.getBoundingClientRect();
    if (x < c.left || x > c.right || y < c.top || y > c.bottom) return true;
  }
  return false;
}

// Marks on a time axis may fall on one moment and lie over each other; each is also a row of the
// list beneath the chart.
const SHARED_PLACE = '.tl-track .tl-mark';

// Every shown control inside `root` whose centre, in the window and not scrolled away, is not the
// control itself or inside it: something lies over it.
export function coveredControls(root) {
  const bad = [];
  let seen = 0;
  for (const scope of document.querySelectorAll(root)) {
    for (const b of [scope, ...scope.querySelectorAll(CONTROLS)]) {
      if (!b.matches(CONTROLS) || !shown(b) || b.matches(SHARED_PLACE)) continue;
      const r = b.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight || clippedAt(b, x, y)) continue;
      seen++;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === b || b.contains(hit))) {
        const name = b.id || b.getAttribute('aria-label') || b.textContent.trim().slice(0, 14) || b.className;
        bad.push(`"${name}" under ${hit ? hit.id || hit.className || hit.tagName.toLowerCase() : 'nothing'}`);
      }
    }
  }
  return { seen, bad };
}

const ownText = (n) => [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());

// Text elements whose content is wider (or, where the box clips, taller) than their box, unless the
// design cuts them with an ellipsis or lets the box scroll. Inline boxes have no width of their own:
// their text is measured on the block around them.
export function cutLabels(root) {
  const bad = [];
  let seen = 0;
  for (const scope of document.querySelectorAll(root)) {
    for (const n of [scope, ...scope.querySelectorAll('*')]) {
      if (!ownText(n) || !shown(n) || n.closest('svg, .katex, .xterm, canvas')) continue;
      const s = getComputedStyle(n);
      if (s.display === 'inline' || s.display === 'contents') continue;
      seen++;
      const scrolls = (o) => /(auto|scroll)/.test(o);
      const wide = n.scrollWidth > n.clientWidth + 1 && s.textOverflow !== 'ellipsis' && !scrolls(s.overflowX);
      const tall = n.scrollHeight > n.clientHeight + 1 && /(hidden|clip)/.test(s.overflowY) && !scrolls(s.overflowY) && s.webkitLineClamp === 'none';
      if (wide || tall) bad.push(`${n.tagName.toLowerCase()}${n.id ? '#' + n.id : ''}.${n.className} "${n.textContent.trim().slice(0, 18)}" ${wide ? `${n.scrollWidth}>${n.clientWidth}` : `${n.scrollHeight}>${n.clientHeight} high`}`);
    }
  }
  return { seen, bad };
}

// Contrast of every text against what lies under it: the colours of the boxes around it laid over
// each other down to the first opaque one; text with no opaque box under it lies over the hall and
// is measured against the page and against the hall's floor (`floor`). Controls not usable yet are
// exempt, as disabled ones are.
export function lowContrast([root, floor]) {
  const rgba = (c) => {
    const m = c.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
    return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1];
  };
  const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const backgrounds = (n) => {
    const layers = [];
    let opaque = false;
    for (let p = n; p && p !== document.documentElement; p = p.parentElement) {
      const c = rgba(getComputedStyle(p).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) {
        opaque = true;
        break;
      }
    }
    const under = opaque ? [[0, 0, 0, 1]] : [rgba(getComputedStyle(document.documentElement).backgroundColor), rgba(floor)];
    return under.map((u) => layers.reduceRight((base, c) => over(c, base), u));
  };
  const opacity = (n) => {
    let o = 1;
    for (let p = n; p; p = p.parentElement) o *= Number(getComputedStyle(p).opacity);
    return o;
  };
  const bad = [];
  let seen = 0;
  for (const scope of document.querySelectorAll(root)) {
    for (const n of [scope, ...scope.querySelectorAll('*')]) {
      if (!ownText(n) || !n.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
      if (n.closest(':disabled, .done, [aria-disabled="true"], svg, .xterm')) continue;
      const fg = rgba(getComputedStyle(n).color);
      const ratio = Math.min(...backgrounds(n).map((bg) => {
        const seenColour = over([fg[0], fg[1], fg[2], fg[3] * opacity(n)], bg);
        const [a, b] = [lum(seenColour), lum(bg)].sort((x, y) => y - x);
        return (a + 0.05) / (b + 0.05);
      }));
      seen++;
      if (ratio < 4.5) bad.push(`${n.tagName.toLowerCase()}.${n.className} "${n.textContent.trim().slice(0, 16)}" ${ratio.toFixed(2)}`);
    }
  }
  return { seen, bad };
}

// Selectors whose elements are not in view: each must lie in the window and inside every box that
// scrolls or clips around it; with `head` only its first line (24 px) must, as for a long command.
export function outOfView([selectors, head]) {
  const bad = [];
  for (const sel of selectors) {
    const n = document.querySelector(sel);
    if (!n) {
      bad.push(`${sel} missing`);
      continue;
    }
    const r = n.getBoundingClientRect();
    const bottom = head ? r.top + Math.min(r.height, 24) : r.bottom;
    let ok = r.width > 0 && r.top >= 0 && r.left >= 0 && bottom <= innerHeight && r.right <= innerWidth + 1;
    for (let p = n.parentElement; ok && p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (!/(auto|scroll|hidden|clip)/.test(s.overflowX + s.overflowY)) continue;
      const c = p.getBoundingClientRect();
      if (r.top < c.top - 1 || bottom > c.bottom + 1) ok = false;
    }
    if (!ok) bad.push(`${sel} (${Math.round(r.top)}..${Math.round(bottom)} of ${innerHeight})`);
  }
  return bad;
}
