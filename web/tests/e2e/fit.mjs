// The approval screens as a new user meets them: a long command shown in full with its buttons
// in view, cards left alone by unrelated states, the quiet-time terminal card, the Linux fonts,
// readable text in both themes and in a new request's first frame, nothing pressable covered at
// small sizes and in mini mode, and roster rows that stay under the pointer.
import { advance, check, open, out } from './harness.mjs';

const LONG = 'cd /home/me/work/api && npm ci --no-audit --prefer-offline && npm run build -- --mode production'
  + ' && npm test -- --runInBand --coverage && docker compose -f deploy/compose.yml up -d --build && ./scripts/migrate.sh';

// Puts the long command on the oldest request, as the native side sends it: the summary cut to
// 240 characters, the full command in the detail.
async function pushLong(page) {
  await page.evaluate(async (cmd) => {
    const q = window.__quarn;
    const list = (await q.bridge.getState()).adventurers;
    const oldest = list.flatMap((s) => s.pending).sort((a, b) => a.since - b.since)[0];
    // A request of its own: a card is built once per request.
    oldest.reqId = 990;
    oldest.tool = 'Bash';
    oldest.summary = cmd.slice(0, 240) + '…';
    oldest.detail = [{ label: '명령', text: cmd, code: true }, { label: '설명', text: '빌드하고 배포한 뒤 데이터베이스를 옮겨요', code: false }];
    q.bridge.demoPush(list);
  }, LONG);
  await advance(page, 100);
  // The new request opens the poster by itself.
  await page.keyboard.press('Escape');
}

// Whether the element lies fully inside the window and inside every scrolling box around it.
const inView = (loc) => loc.evaluate((n) => {
  const r = n.getBoundingClientRect();
  if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;
  for (let p = n.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (!/(auto|scroll|hidden)/.test(s.overflowY + s.overflowX)) continue;
    const b = p.getBoundingClientRect();
    if (r.top < b.top - 1 || r.bottom > b.bottom + 1) return false;
  }
  return true;
});

// The full text can be read: either it fits, or its box scrolls to the rest.
const readable = (loc) => loc.evaluate((n) => {
  for (let p = n; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (p.scrollHeight > p.clientHeight + 1 && !/(auto|scroll)/.test(s.overflowY)) return false;
    if (/(auto|scroll)/.test(s.overflowY)) return true;
  }
  return true;
});

async function longCommand() {
  for (const [w, h] of [[800, 600], [1440, 900]]) {
    const page = await open('', { width: w, height: h });
    await page.keyboard.press('Escape');
    await pushLong(page);
    const card = page.locator('#approvals .card.first');
    const summary = card.locator('.summary');
    check((await summary.textContent()).endsWith('./scripts/migrate.sh'), `${w}×${h} card: the command's last part is on the card`);
    check(await readable(summary), `${w}×${h} card: the whole command can be read (it scrolls)`);
    await summary.evaluate((n) => (n.scrollTop = n.scrollHeight));
    check(await inView(card.locator('.act.allow')) && await inView(card.locator('.act.deny')), `${w}×${h} card: its buttons are in view`);
    await page.screenshot({ path: `${out}/long-command-card-${w}x${h}.png` });

    await card.locator('.grow').click();
    const poster = page.locator('.poster');
    const pre = poster.locator('.p-detail pre');
    check((await pre.textContent()) === LONG, `${w}×${h} poster: the full command`);
    check(await readable(pre), `${w}×${h} poster: the detail scrolls when it is long`);
    for (const id of ['allow', 'deny']) check(await inView(poster.locator(`.act.${id}`)), `${w}×${h} poster: the ${id} button is in view`);
    await page.screenshot({ path: `${out}/long-command-poster-${w}x${h}.png` });
    await page.keyboard.press('Escape');

    // The question poster keeps its answer button in view.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'qdemo-ask' })));
    check(await inView(page.locator('#p-answer')), `${w}×${h} question poster: the answer button is in view`);
    await page.close();
  }
}

// A card whose request did not change is left alone by other sessions' states and the clock.
async function keptCards() {
  const page = await open();
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    document.querySelectorAll('#approvals .card').forEach((c) => (c.__kept = true));
    window.__drops = 0;
    document.addEventListener('animationstart', (e) => e.animationName === 'drop' && e.target.matches('#approvals .card') && window.__drops++);
    document.querySelector('#approvals .card .act.deny').focus();
  });
  await page.evaluate(async () => {
    const q = window.__quarn;
    const list = (await q.bridge.getState()).adventurers;
    q.bridge.demoPush(list.map((s) => (s.status === 'questing' ? { ...s, tool: 'Grep', updated: Date.now() } : s)));
  });
  await advance(page, 2500);
  const st = await page.evaluate(() => ({
    kept: [...document.querySelectorAll('#approvals .card')].every((c) => c.__kept),
    drops: window.__drops,
    focus: document.activeElement?.matches('#approvals .card .act.deny'),
  }));
  check(st.kept && st.drops === 0, `cards: another session's state leaves them in place, no drop-in replayed (${JSON.stringify(st)})`);
  check(st.focus, 'cards: a focused button keeps the focus');
  await page.close();
}

// A permission request passed to the terminal in quiet time.
async function quietCard() {
  const page = await open();
  await page.keyboard.press('Escape');
  await page.evaluate(async () => {
    const q = window.__quarn;
    await q.ui.setPrefs({ quietUntil: 0 });
    await q.bridge.setQuiet(30);
    await q.ui.setPrefs({});
    const list = (await q.bridge.getState()).adventurers;
    q.bridge.demoPush(list.map((s) => (s.status === 'questing' && s.id === 'demo-quest'
      ? { ...s, status: 'awaiting', terminalWait: true, terminalWhy: '', tool: 'Bash' } : s)));
  });
  await advance(page, 100);
  const card = page.locator('#approvals .card.term', { hasText: '방해 금지 중이라' });
  check((await card.count()) === 1, 'quiet time: a terminal card says quiet time sent the request to the terminal');
  const doing = await page.locator('#roster .r-row[data-id="demo-quest"] .r-doing').textContent();
  check(doing === '터미널에서 권한 확인을 기다려요', `quiet time: the row says it waits in the terminal (${doing})`);
  await page.close();
}

// Relative luminance and contrast, with the text colour laid over what lies under it.
// Text over the hall (no panel of its own under it) is measured on the hall's floor as well.
function contrasts([selectors, floor]) {
  const rgba = (c) => {
    const m = c.match(/[\d.]+/g).map(Number);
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
    let panel = false;
    for (let p = n; p && p !== document.body; p = p.parentElement) {
      const c = rgba(getComputedStyle(p).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) {
        panel = true;
        break;
      }
    }
    const under = panel ? [[0, 0, 0, 1]] : [rgba(getComputedStyle(document.body).backgroundColor), rgba(floor)];
    return under.map((u) => layers.reduceRight((base, c) => over(c, base), u));
  };
  const opacity = (n) => {
    let o = 1;
    for (let p = n; p; p = p.parentElement) o *= Number(getComputedStyle(p).opacity);
    return o;
  };
  const bad = [];
  let seen = 0;
  for (const n of document.querySelectorAll(selectors)) {
    const own = [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());
    // Controls that cannot be used yet are exempt, as disabled ones are.
    if (!own || !n.checkVisibility() || n.closest(':disabled, .done, [aria-disabled="true"]')) continue;
    const fg = rgba(getComputedStyle(n).color);
    const ratio = Math.min(...backgrounds(n).map((bg) => {
      const shown = over([fg[0], fg[1], fg[2], fg[3] * opacity(n)], bg);
      const [a, b] = [lum(shown), lum(bg)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    }));
    seen++;
    if (ratio < 4.5) bad.push(`${n.tagName.toLowerCase()}.${n.className} "${n.textContent.trim().slice(0, 16)}" ${ratio.toFixed(2)}`);
  }
  return { seen, bad };
}

const MAIN_TEXTS = '#roster *, #approvals *, #topbar *, #empty *, .hall-nav button, #toast';

// CSS animations and transitions run on the real clock: colours are measured once the ones
// that end (drop-ins, fades) have ended; endless ones are left running.
async function settled(page, selector) {
  await page.waitForFunction((sel) =>
    document.querySelector(sel).getAnimations({ subtree: true }).every((a) =>
      a.playState === 'finished' || a.effect?.getComputedTiming().endTime === Infinity), selector);
}

async function readableText() {
  for (const [theme, floor] of [['', 'rgb(166, 116, 63)'], ['?theme=joseon-court', 'rgb(154, 106, 60)']]) {
    const name = theme ? 'court' : 'hall';
    const page = await open(theme);
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__quarn.ui.flash('저장했어요'));
    await settled(page, 'body');
    const main = await page.evaluate(contrasts, [MAIN_TEXTS, floor]);
    check(main.seen > 40 && main.bad.length === 0, `${name}: main texts reach 4.5:1 (${main.seen} checked; ${main.bad.join('; ')})`);
    await page.evaluate(() => window.__quarn.ui.posters.show());
    await advance(page, 400);
    await settled(page, '.poster');
    const poster = await page.evaluate(contrasts, ['.poster *', floor]);
    check(poster.bad.length === 0, `${name}: poster texts reach 4.5:1 (${poster.bad.join('; ')})`);
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__quarn.ui.setState({ adventurers: [] }));
    await settled(page, 'body');
    const empty = await page.evaluate(contrasts, ['#empty *', floor]);
    check(empty.seen === 2 && empty.bad.length === 0, `${name}: the empty hall's texts reach 4.5:1 (${empty.bad.join('; ')})`);
    await page.close();
  }
}

// A new request is readable in the first frame that shows it: the poster and its card drop in by
// moving, never fading up from nothing. The page's animations are held where they start, right
// after the state that brings the request is drawn.
async function firstFrame() {
  const page = await open();
  await page.keyboard.press('Escape');
  await page.evaluate(async () => {
    const q = window.__quarn;
    const setState = q.ui.setState.bind(q.ui);
    q.ui.setState = (snap) => {
      setState(snap);
      document.getAnimations().forEach((a) => a.pause());
    };
    const list = (await q.bridge.getState()).adventurers;
    const oldest = list.flatMap((s) => s.pending).sort((a, b) => a.since - b.since)[0];
    oldest.reqId = 991;
    oldest.since = Date.now();
    q.bridge.demoPush(list);
  });
  await advance(page, 100);
  const held = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'paused').length);
  check(held > 0 && await page.evaluate(() => window.__quarn.ui.posters.cur === 'r991'), `first frame: the new request opened the poster (${held} animations held)`);
  for (const [what, selector] of [['poster', '.poster *'], ['card', '#approvals .card[data-req="991"] *']]) {
    const r = await page.evaluate(contrasts, [selector, 'rgb(166, 116, 63)']);
    check(r.seen > 3 && r.bad.length === 0, `first frame: the ${what}'s texts reach 4.5:1 (${r.seen} checked; ${r.bad.join('; ')})`);
  }
  await page.close();
}

async function fonts() {
  const page = await open();
  const f = await page.evaluate(() => ({
    text: getComputedStyle(document.body).fontFamily,
    code: getComputedStyle(document.querySelector('#approvals .card.req .summary')).fontFamily,
    prose: getComputedStyle(document.querySelector('#approvals .card.term .summary')).fontFamily,
  }));
  check(f.text.includes('"Noto Sans CJK KR"'), `fonts: the text stack names the Linux face (${f.text})`);
  check(f.code.includes('"Noto Sans Mono CJK KR"'), `fonts: the code stack names a monospace face with Hangul (${f.code})`);
  check(!/mono/i.test(f.prose), `fonts: Korean prose on a card is not in the code font (${f.prose})`);
  await page.close();
}

// Every visible button whose centre is not the button itself (or inside it) is covered.
function coveredButtons() {
  const bad = [];
  for (const b of document.querySelectorAll('button, [role="button"], .hall-nav button')) {
    if (!b.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const r = b.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
    // Clipped away by a scrolling box: not visible, so not covered.
    let clipped = false;
    for (let p = b.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (!/(auto|scroll|hidden)/.test(s.overflowY + s.overflowX)) continue;
      const c = p.getBoundingClientRect();
      if (y < c.top || y > c.bottom || x < c.left || x > c.right) clipped = true;
    }
    if (clipped) continue;
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(b === hit || b.contains(hit))) bad.push(`${b.id || b.className || b.textContent.trim().slice(0, 12)} under ${hit?.id || hit?.className}`);
  }
  return bad;
}

async function nothingCovered() {
  const sizes = [['960×640', { width: 960, height: 640 }, false], ['800×600', { width: 800, height: 600 }, false], ['mini', { width: 400, height: 280 }, true]];
  for (const [name, size, mini] of sizes) {
    const page = await open('', size);
    await page.keyboard.press('Escape');
    if (mini) await page.evaluate(() => window.__quarn.ui.setPrefs({ mini: true }));
    await advance(page, 200);
    const plain = await page.evaluate(coveredButtons);
    check(plain.length === 0, `${name}: every visible button can be pressed (${plain.join('; ')})`);
    await page.evaluate(() => window.__quarn.ui.flash('방해 금지 — 30분 동안 결재는 터미널에서만 받아요'));
    const withToast = await page.evaluate(coveredButtons);
    check(withToast.length === 0, `${name}: the toast covers no button (${withToast.join('; ')})`);
    await page.evaluate(() => document.querySelector('.hall-nav button')?.click());
    await advance(page, 100);
    const withCard = await page.evaluate(coveredButtons);
    check(withCard.length === 0, `${name}: a hall card covers no button (${withCard.join('; ')})`);
    await page.screenshot({ path: `${out}/fit-${name}.png` });
    await page.close();
  }
}

// A row under the pointer stays where it is when a state would move it.
async function rowsStay() {
  const page = await open();
  await page.keyboard.press('Escape');
  const ids = () => page.locator('#roster .r-row').evaluateAll((rows) => rows.map((r) => r.dataset.id));
  const before = await ids();
  const id = 'demo-back';
  await page.locator(`#roster .r-row[data-id="${id}"] .r-doing`).hover();
  await page.evaluate(async (sid) => {
    const q = window.__quarn;
    const list = (await q.bridge.getState()).adventurers;
    q.bridge.demoPush(list.map((s) => (s.id === sid ? { ...s, unseen: false } : s)));
  }, id);
  await advance(page, 100);
  const held = await ids();
  check(held.indexOf(id) === before.indexOf(id), `roster: the row under the pointer keeps its place (${before.indexOf(id)} → ${held.indexOf(id)})`);
  await page.mouse.move(700, 400);
  await advance(page, 100);
  const after = await ids();
  check(after.indexOf(id) > before.indexOf(id), `roster: it moves to its place once the pointer has left (${after.indexOf(id)})`);
  await page.close();
}

export async function run() {
  await longCommand();
  await keptCards();
  await quietCard();
  await fonts();
  await readableText();
  await firstFrame();
  await nothingCovered();
  await rowsStay();
}
