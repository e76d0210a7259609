// The terminal panel on the demo's terminals: the top-bar button and the page event open it, a
// terminal that ran for a while is restored from its kept output, a new shell from the roster's
// start box shows its banner and echoes typed keys, a window resize reaches the terminal, the
// input bar sends a two-line paste then Enter, a shell ends after two presses and leaves the list,
// and Escape hides the panel. Keeps a screenshot of the panel.
import path from 'node:path';
import { advance, check, open, out, until } from './harness.mjs';

// The visible text of a terminal's screen and scroll-back.
const screen = (page, id) => page.evaluate((id) => {
  const buf = window.__quarn.term.views.get(id)?.term.buffer.active;
  if (!buf) return null;
  const lines = [];
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i).translateToString(true));
  return lines.join('\n').trimEnd();
}, id);

// Records every terminal write and resize the panel makes, with the page's time.
function spy() {
  const b = window.__quarn.bridge;
  window.__writes = [];
  window.__resizes = [];
  window.__hidden = 0;
  const write = b.termWrite.bind(b);
  const resize = b.termResize.bind(b);
  b.termWrite = (id, data) => (window.__writes.push({ id, data, at: Date.now() }), write(id, data));
  b.termResize = (id, cols, rows) => (window.__resizes.push({ id, cols, rows }), resize(id, cols, rows));
  window.addEventListener('quarn:term-hidden', () => window.__hidden++);
}

const shown = (page) => page.evaluate(() => !document.getElementById('term').hidden && document.body.classList.contains('term-open'));
const currentId = (page) => page.evaluate(() => window.__quarn.term.current);
const itemState = (page, id) => page.locator(`#term-item-${id} .state`).textContent();

export async function run() {
  const page = await open();
  await page.keyboard.press('Escape');
  await page.evaluate(spy);

  // The top-bar button: the panel with the sample's terminal, restored from its kept output.
  check((await page.getAttribute('#btn-term', 'aria-disabled')) === null, 'top bar: the terminal tool is live');
  await page.click('#btn-term');
  await advance(page, 100);
  check(await shown(page), 'the terminal button shows the panel');
  const head = await page.locator('#term .term-head').textContent();
  check(head.includes('터미널') && head.includes('여기서 연 Claude Code 에는 앱에서 말 보내기·멈추기·잠재우기가 돼요'), 'panel header and its sub-title');
  check((await page.locator('#term .term-item').count()) === 1 && (await currentId(page)) === 1, 'the sample session\'s terminal is listed and current');
  check((await screen(page, 1)).includes('데모 터미널'), 'a terminal that ran for a while is restored from its snapshot');
  const info = await page.locator('#term .term-info').textContent();
  check(info.startsWith('Claude · tollvane-web') && info.includes('· 데모 세션') === false && info.includes(' · '), `bar: title and the folder line (${info})`);
  const acts = await page.locator('#term .term-acts button').allTextContents();
  check(acts.join('|') === '멈추기(Esc)|대화 보기|잠재우기|끝내기', `bar: a running Claude terminal with a session offers stop, conversation, sleep and end (${acts})`);
  const kinds = await page.locator('#term .term-kinds button').allTextContents();
  check(kinds.join('|') === 'Claude Code|Codex|셸(bash)', `new terminal: the three kinds, the shell named for Linux (${kinds})`);
  check((await page.getAttribute('#term-dir', 'placeholder')) === '또는 폴더 경로 (예: ~/work/my-app)', 'new terminal: the folder field\'s placeholder');

  // Escape outside a terminal view hides the panel and says so.
  await page.locator('#term .term-note').click();
  await page.keyboard.press('Escape');
  check(!(await shown(page)) && (await page.evaluate(() => window.__hidden)) === 1, 'Escape hides the panel and raises quarn:term-hidden');

  // The roster's start box opens an in-app shell.
  const roster = page.locator('#roster');
  await roster.locator('.r-new').click();
  const box = roster.locator('.s-box');
  await box.locator('.s-where button', { hasText: '앱 안 터미널' }).click();
  const agents = await box.locator('.s-agent button').allTextContents();
  check(agents.join('|') === 'Claude Code|셸(bash)', `start box: the in-app terminal offers the shell (${agents})`);
  await box.locator('.s-agent button', { hasText: '셸(bash)' }).click();
  await box.locator('.s-path').fill('/home/me/work/fresh');
  await box.locator('.s-path').press('Enter');
  await advance(page, 100);
  const shell = await currentId(page);
  check(await shown(page), 'starting a shell from the start box shows the panel');
  const opened = await page.evaluate(async (id) => (await window.__quarn.bridge.termList()).find((t) => t.id === id), shell);
  check(opened?.kind === 'shell' && opened.cwd === '/home/me/work/fresh' && opened.title === '셸(bash) · fresh', `the new terminal is a shell in the typed folder (${JSON.stringify(opened)})`);
  await until(page, (id) => !!window.__quarn.term.views.get(id)?.term.buffer.active.getLine(0)?.translateToString().includes('데모 터미널'), shell);
  check((await screen(page, shell)).includes('/home/me/work/fresh $'), 'the shell\'s banner arrives through the output events');
  check((await roster.locator('.s-box').count()) === 0, 'the start box closes once the terminal opened');

  // Typed keys go to the terminal and come back as its output.
  await advance(page, 50);
  check(await page.evaluate(() => !!document.activeElement?.closest('.xterm')), 'the new terminal has the keyboard');
  await page.keyboard.type('echo 안녕');
  await page.keyboard.press('Enter');
  await advance(page, 50);
  const typed = await page.evaluate((id) => window.__writes.filter((w) => w.id === id).map((w) => w.data).join(''), shell);
  check(typed === 'echo 안녕\r', `typed keys are written to the terminal (${JSON.stringify(typed)})`);
  check((await screen(page, shell)).includes('echo 안녕'), 'the echo of the typed keys is on the screen');
  // Escape typed into a terminal view stays with the terminal.
  await page.keyboard.press('Escape');
  check(await shown(page), 'Escape in a terminal view does not hide the panel');

  // A bigger window: the view refits and the terminal follows 120 ms later.
  const before = await page.evaluate(() => window.__resizes.length);
  await page.setViewportSize({ width: 1500, height: 900 });
  await advance(page, 60);
  const early = await page.evaluate(() => window.__resizes.length);
  await advance(page, 200);
  const resized = await page.evaluate(() => window.__resizes.at(-1));
  const cols = await page.evaluate((id) => window.__quarn.term.views.get(id).term.cols, shell);
  check(early === before && resized?.id === shell && resized.cols === cols && cols > 80, `the resize follows the refit after its pause (${JSON.stringify(resized)})`);

  // The input bar: its flag is stored; a two-line text goes as one bracketed paste, then Enter.
  await page.locator('#term .term-input-toggle').click();
  check(await page.evaluate(() => localStorage.getItem('tollvane.term.input')) === '1', 'the input bar flag is stored');
  const area = page.locator('#term .term-input textarea');
  await area.fill('첫 줄\r\n둘째 줄\n\n');
  await page.evaluate(() => (window.__writes.length = 0));
  await area.press('Enter');
  await advance(page, 10);
  const first = await page.evaluate(() => window.__writes.map((w) => w.data));
  await advance(page, 150);
  const sent = await page.evaluate(() => window.__writes.map((w) => ({ data: w.data, at: w.at })));
  check(first.length === 1 && first[0] === '\x1b[200~첫 줄\n둘째 줄\x1b[201~', `input bar: one bracketed paste first (${JSON.stringify(first)})`);
  check(sent.length === 2 && sent[1].data === '\r' && sent[1].at - sent[0].at >= 120, 'input bar: Enter follows 120 ms later');
  check((await area.inputValue()) === '', 'input bar: cleared after sending');

  await page.screenshot({ path: path.join(out, 'term-panel.png') });

  // A shell ends on the second press only, then leaves the list.
  await page.locator('#term-kill').click();
  check((await page.locator('#term-kill').textContent()) === '한 번 더 누르면 끝내요' && (await itemState(page, shell)) === '돌아가는 중', 'a shell needs a second press to end');
  await page.locator('#term-kill').click();
  await advance(page, 50);
  check((await itemState(page, shell)) === '끝남' && (await page.locator('#term-remove').count()) === 1, 'the ended shell shows as ended with its remove button');
  await page.locator('#term-remove').click();
  await advance(page, 50);
  check((await page.locator(`#term-item-${shell}`).count()) === 0 && (await currentId(page)) === 1, 'removed from the list; the last terminal left becomes current');

  // The page event with an id selects that terminal; with an open it opens one.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:term', { detail: { open: { cwd: '/home/me/work/other', kind: 'codex' } } })));
  await advance(page, 100);
  const codex = await currentId(page);
  check(codex !== 1 && (await page.locator('#term .term-info b').textContent()) === 'Codex · other', 'quarn:term {open} opens a terminal of that kind');
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:term', { detail: { id: 1 } })));
  await advance(page, 50);
  check((await currentId(page)) === 1 && (await page.locator('#term-item-1').getAttribute('class')).includes('cur'), 'quarn:term {id} selects that terminal');

  // Sleeping the sample session ends its terminal; waking replaces it with a resumed one.
  await page.locator('#term-sleep').click();
  await advance(page, 50);
  check((await itemState(page, 1)) === '잠듦' && (await page.locator('#term-wake').textContent()) === '깨우기', 'a slept terminal shows as asleep with its wake button');
  await page.locator('#term-wake').click();
  await advance(page, 100);
  const woke = await page.evaluate(async () => (await window.__quarn.bridge.termList()).map((t) => ({ id: t.id, kind: t.kind, sid: t.sid })));
  check(!woke.some((t) => t.id === 1) && woke.some((t) => t.kind === 'claude' && t.sid === 'demo-quest'), `waking opens the session again and removes the old terminal (${JSON.stringify(woke)})`);

  await page.click('#term-close');
  check(!(await shown(page)), 'the close button hides the panel');
  await page.evaluate(() => localStorage.clear());
  await page.close();
}
