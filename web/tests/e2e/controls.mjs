// Every control of the main window, pressed with the demo standing in for this version's native
// side (?native: the commands it lacks fail as they fail there): no English error text may reach
// the user in a toast or a dialog, the tools without a screen say so in Korean, and the start
// box opens its in-app terminal in the terminal panel; a chat opens in the conversation view.
import { advance, check, open } from './harness.mjs';

const ENGLISH_ERROR = /not found|Command|Error|undefined|\bnull\b|NaN|\[object/;

// Records every toast text and the text of every dialog that opens.
function watchTexts() {
  window.__seen = [];
  const note = (t) => t && window.__seen.push(t);
  new MutationObserver(() => {
    const toast = document.getElementById('toast');
    if (toast && !toast.hidden) note(toast.textContent);
    document.querySelectorAll('dialog[open]').forEach((d) => note(d.textContent));
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
}

const seen = (page) => page.evaluate(() => window.__seen.splice(0));
const closeAll = (page) => page.evaluate(() => {
  document.querySelectorAll('dialog[open]').forEach((d) => d.close());
  window.dispatchEvent(new CustomEvent('quarn:poster-close'));
  if (document.body.classList.contains('term-open')) document.getElementById('term-close').click();
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
});

// The buttons of one region, found again before each press since pressing may rebuild them.
async function pressAll(page, selector, skip = []) {
  const count = await page.locator(selector).count();
  const pressed = [];
  for (let i = 0; i < count; i++) {
    const b = page.locator(selector).nth(i);
    if (!(await b.count()) || !(await b.isVisible()) || (await b.isDisabled())) continue;
    const name = ((await b.getAttribute('id')) || (await b.textContent()) || '').trim();
    if (skip.includes(name)) continue;
    // Pressed as its own click event: a control under an open card is still asked what it says.
    await b.evaluate((node) => node.click());
    await advance(page, 100);
    pressed.push(name);
    const texts = await seen(page);
    const bad = texts.filter((t) => ENGLISH_ERROR.test(t));
    check(bad.length === 0, `${selector} "${name}": no English error text (${bad.join(' | ').slice(0, 200)})`);
    await closeAll(page);
    await advance(page, 20);
    await seen(page);
  }
  return pressed;
}

export async function run() {
  const page = await open('?native');
  // A calm hall draws fewer frames while the clock runs between the presses.
  await page.evaluate(() => window.__quarn.ui.setPrefs({ motion: 'calm' }));
  await page.evaluate(watchTexts);
  await closeAll(page);
  await advance(page, 400);

  // The team tool is in this version: it opens its dialog.
  check(await page.getAttribute('#btn-team', 'aria-disabled') === null, 'btn-team: not marked as missing');
  await page.click('#btn-team');
  await advance(page, 100);
  check(await page.evaluate(() => document.getElementById('team').open), 'btn-team: the team dialog opens');
  await closeAll(page);
  await seen(page);

  const tools = await pressAll(page, '#tools button', ['btn-help']);
  check(['btn-quiet', 'btn-workshop', 'btn-ledger', 'btn-term', 'btn-mini', 'btn-top', 'btn-settings'].every((t) => tools.includes(t)), `top bar: every live tool pressed (${tools})`);

  // The ledger is in this version: its dialog with the three ranges.
  await page.click('#btn-ledger');
  await advance(page, 100);
  const tabs = await page.locator('#ledger[open] .lg-tabs button').allTextContents();
  check(tabs.join('|') === '오늘|이번 주|이번 달', `ledger: opens with its ranges (${tabs})`);
  await page.locator('#ledger .lg-tabs button', { hasText: '이번 주' }).click();
  await advance(page, 100);
  await closeAll(page);
  await page.click('#btn-ledger');
  await advance(page, 100);
  check(await page.locator('#ledger .lg-tabs .on').textContent() === '이번 주', 'ledger: reopens on the range chosen before');
  await closeAll(page);
  await seen(page);
  await pressAll(page, '#topbar > button');
  await pressAll(page, '.hall-nav button');
  await pressAll(page, '#approvals button');
  await pressAll(page, '#vault');

  // Each roster row opened, then every button in it.
  const ids = await page.locator('#roster .r-row').evaluateAll((rows) => rows.map((r) => r.dataset.id));
  for (const id of ids) {
    const row = `#roster .r-row[data-id="${id}"]`;
    if (!(await page.locator(row).count())) continue;
    await page.locator(`${row} .r-doing`).click({ timeout: 1000 });
    await advance(page, 300);
    await pressAll(page, `${row} .r-open button`);
  }

  // The start box with the in-app terminal: the terminal opens in the panel and the box closes.
  await page.locator('#roster .r-new').click();
  const box = page.locator('#roster .s-box');
  await box.locator('.s-where button', { hasText: '앱 안 터미널' }).click();
  await box.locator('.s-path').fill('/home/me/work/fresh');
  await box.locator('.s-path').press('Enter');
  await advance(page, 300);
  const opened = await page.evaluate(() => document.body.classList.contains('term-open') && document.querySelector('#term .term-info b')?.textContent);
  check(opened === 'Claude · fresh' && (await box.count()) === 0, `start box: the in-app terminal opens in the panel (${opened})`);
  await page.click('#term-close');
  check(ENGLISH_ERROR.test((await seen(page)).join(' ')) === false, 'start box: no English error text on the way');
  // A chat window is in this version: the conversation view opens on the new chat.
  await page.locator('#roster .r-new').click();
  await box.locator('.s-where button', { hasText: '대화창' }).click();
  await box.locator('.s-path').fill('/home/me/work/fresh');
  await box.locator('.s-path').press('Enter');
  await advance(page, 300);
  const chatToast = await page.evaluate(() => document.getElementById('toast').textContent);
  check(chatToast === '대화창을 열었어요: fresh' && (await page.locator('dialog#convo[open]').count()) === 1, `start box: a chat window opens in the conversation view (${chatToast})`);
  const texts = (await seen(page)).filter((t) => ENGLISH_ERROR.test(t));
  check(texts.length === 0, `the conversation view shows no English error text (${texts.join(' | ').slice(0, 200)})`);
  await page.evaluate(() => localStorage.clear());
  await page.close();
}
