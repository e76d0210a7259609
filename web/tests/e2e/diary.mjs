// The diary in demo mode: the level chip after start, the diary tab it opens with the level,
// streak, the 26-week grid of the 120-day sample, the achievements, day cards and the footer;
// the chip and the diary show one level.
import { advance, check, open, out, until } from './harness.mjs';

export async function run() {
  const page = await open();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
  await advance(page, 4_200);
  await until(page, () => !document.getElementById('lv-chip').hidden);
  const chip = await page.locator('#lv-chip').textContent();
  check(/^Lv \d+ 🔥\d+$/.test(chip), `level chip: level and streak (${chip})`);
  check((await page.getAttribute('#lv-chip', 'title')).startsWith('원정 일지 — '), 'level chip: its title');

  await page.click('#lv-chip');
  await until(page, () => document.querySelector('#work[open] #wk-diary .dy-hero'));
  check(await page.locator('#wk-tab-diary').getAttribute('aria-selected') === 'true', 'diary: the chip opens the diary tab');
  const level = await page.locator('#dy-level b').textContent();
  check(chip.startsWith(`Lv ${level} `), `diary: the hero shows the chip's level (${level})`);
  check(/^XP [\d,]+ · 다음 레벨까지 [\d,]+$/.test(await page.locator('.dy-progress > span').textContent()), 'diary: XP and what the next level needs');
  check(await page.getAttribute('#wk-diary .dy-grid', 'data-weeks') === '26', 'diary: 26 week columns for a 120-day diary');
  check(await page.locator('#wk-diary .dy-col').count() === 26, 'diary: the grid has its columns');
  check(await page.locator('#wk-diary .dy-col').first().locator('.dy-cell').count() === 7, 'diary: seven days a column');
  check(/^\d\/9$/.test(await page.locator('#dy-earned').textContent()), 'diary: achievements counted of nine');
  check(await page.locator('#wk-diary .dy-card').count() === 30, 'diary: the first 30 day cards');
  check((await page.locator('#wk-diary .dy-foot').textContent()).startsWith('XP = 일한 10분마다 1(하루 60까지)'), 'diary: the XP formula');
  await page.locator('#work').screenshot({ path: `${out}/diary.png` });

  // A grid cell of an older recorded day jumps to its card, showing more cards.
  const last = await page.locator('#wk-diary button.dy-cell').first().getAttribute('data-date');
  await page.locator(`#wk-diary button.dy-cell[data-date="${last}"]`).click();
  await advance(page, 50);
  check(await page.locator(`#wk-diary .dy-card[data-date="${last}"]`).count() === 1, `diary: the cell of ${last} brings its card`);
  await page.locator('#work').screenshot({ path: `${out}/diary-jump.png` });

  // The diary grew since the chip last read it: the tab's newer read shows on the chip as well.
  await page.evaluate(() => {
    const b = window.__quarn.bridge;
    const read = b.getDiary.bind(b);
    b.getDiary = async () => ({ ...(await read()), level: 42 });
  });
  await page.click('#wk-close');
  await advance(page, 31_000);
  await page.click('#lv-chip');
  await until(page, () => document.querySelector('#dy-level b')?.textContent === '42');
  check((await page.locator('#lv-chip').textContent()).startsWith('Lv 42 '), `level chip: the same level as the diary (${await page.locator('#lv-chip').textContent()})`);
}
