// What a hand and an eye meet on the page: the empty stamina strip is readable, the question
// poster follows the keyboard to its second item at the default size, the team's fields are
// light padded fields, Escape closes the cost box, the quiet button's tooltip keeps off its own
// menu, and resizing the window raises no ResizeObserver errors.
import path from 'node:path';
import { advance, check, open, out, until } from './harness.mjs';

// The contrast of an element's text against the first opaque background behind it.
function contrast(sel) {
  const node = document.querySelector(sel);
  if (!node) return 0;
  const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
  let bg = null;
  for (let n = node; n && !bg; n = n.parentElement) {
    const c = rgb(getComputedStyle(n).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] > 0.9)) bg = c;
  }
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const [a, b] = [lum(rgb(getComputedStyle(node).color)), lum(bg ?? [0, 0, 0])];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

async function emptyStamina(page) {
  await page.evaluate(() => window.__quarn.ui.stamina.set({}));
  await advance(page, 100);
  await until(page, () => !!document.querySelector('#stamina .st-connect'));
  check((await page.locator('#stamina .st-connect').textContent()) === '스태미나 —', 'stamina: the empty strip says so');
  const ratio = await page.evaluate(contrast, '#stamina .st-connect');
  check(ratio >= 4.5, `stamina: the empty strip's text stands out from its box (${ratio.toFixed(2)}:1)`);
}

async function questionFollows(page) {
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'qdemo-ask' })));
  await until(page, () => !!document.querySelector('.poster .q-item[data-i="1"]'));
  await advance(page, 1300);
  await page.keyboard.press('Tab');
  await advance(page, 100);
  const shown = await page.evaluate(() => {
    const opts = [...document.querySelectorAll('.poster .q-item[data-i="1"] .q-opt')];
    const box = document.querySelector('.poster > .q-items').getBoundingClientRect();
    return document.querySelector('.q-item[data-i="1"]').classList.contains('target') && opts.length > 0 && opts.every((o) => {
      const r = o.getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.top >= 0 && r.bottom <= window.innerHeight;
    });
  });
  check(shown, 'question poster: Tab moves to the second item and its options scroll into view');
  await page.screenshot({ path: path.join(out, 'looks-question.png') });
  await page.keyboard.press('Escape');
  await advance(page, 100);
}

async function teamFields(page) {
  await page.click('#btn-team');
  await until(page, () => !!document.querySelector('#team[open] input[type="text"]'));
  const fields = await page.locator('#team input[type="text"]').evaluateAll((list) => list.map((f) => {
    const s = getComputedStyle(f);
    const [r, g, b] = (s.backgroundColor.match(/[\d.]+/g) ?? []).map(Number);
    return { h: f.getBoundingClientRect().height, pad: parseFloat(s.paddingLeft), light: r + g + b > 600 };
  }));
  check(fields.length > 0 && fields.every((f) => f.h >= 28 && f.pad >= 4 && f.light), `team: the fields are light, padded and at least 28 px high (${JSON.stringify(fields)})`);
  await page.click('#team .x');
  await advance(page, 100);
}

async function costBoxEscape(page) {
  await page.click('#vault');
  check(await page.locator('#vault.open').count() === 1, 'cost box: a press opens it');
  await page.keyboard.press('Escape');
  check(await page.locator('#vault.open').count() === 0, 'cost box: Escape closes it');
}

async function quietTooltip(page) {
  const title = await page.getAttribute('#btn-quiet', 'title');
  await page.click('#btn-quiet');
  await advance(page, 50);
  check(!!(await page.locator('.quiet-menu').count()) && (await page.getAttribute('#btn-quiet', 'title')) === null, 'quiet menu: no tooltip over the open menu');
  await page.click('#btn-quiet');
  await advance(page, 50);
  check((await page.getAttribute('#btn-quiet', 'title')) === title, `quiet menu: the tooltip is back once it closes (${title})`);
}

// Two sweeps of window sizes with the terminal panel open, the second starting with a jump from
// small to large, take the top bar through its steps.
async function resizing(page) {
  await page.click('#btn-term');
  await advance(page, 200);
  for (let round = 0; round < 2; round++) {
    for (let w = 1440; w >= 640; w -= 7) {
      await page.setViewportSize({ width: w, height: 500 + (w % 300) });
      await advance(page, 16);
    }
  }
  const errors = await page.evaluate(() => window.__roErrors.splice(0));
  check(errors.length === 0, `resizing: no ResizeObserver loop errors (${errors.length})`);
  await page.click('#term-close');
}

export async function run() {
  const page = await open('?still', { width: 1440, height: 900 });
  await page.evaluate(() => {
    window.__roErrors = [];
    window.addEventListener('error', (e) => String(e.message).includes('ResizeObserver') && window.__roErrors.push(e.message));
  });
  await page.evaluate(() => window.__quarn.ui.posters.close());
  await advance(page, 100);
  await resizing(page);
  await page.setViewportSize({ width: 960, height: 640 });
  await advance(page, 100);
  await questionFollows(page);
  await emptyStamina(page);
  await teamFields(page);
  await costBoxEscape(page);
  await quietTooltip(page);
}
