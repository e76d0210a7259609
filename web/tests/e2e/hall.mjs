// The hall scene through the page: pressing a figure opens its card, the board and infirmary
// cards, dragging and pinning a figure, and closing cards with Escape or a press on the floor.
import { check, open, out } from './harness.mjs';

const card = (page) => page.locator('.hall-card');
const point = (page, id) => page.evaluate((i) => window.__quarn.hall.actorPoint(i), id);
const world = (page, x, y) => page.evaluate(([a, b]) => window.__quarn.hall.pagePoint(a, b), [x, y]);

async function press(page, id) {
  const p = await point(page, id);
  await page.mouse.click(p.x, p.y);
  await page.waitForTimeout(50);
}

export async function run() {
  const page = await open();
  await page.keyboard.press('Escape');

  await press(page, 'demo-hurt');
  const hurt = card(page);
  check(await hurt.isVisible() && (await hurt.getAttribute('data-id')) === 'demo-hurt', 'hall: pressing a figure opens its card');
  const text = await hurt.textContent();
  check(text.includes('crawler') && text.includes('API 과부하') && text.includes('끌어서 옮길 수 있어요'), 'hall: the card names the session, its note and the drag tip');
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${out}/hall-card.png` });
  await page.keyboard.press('Escape');
  check((await card(page).count()) === 0, 'hall: Escape closes the card');

  await page.evaluate(() => window.addEventListener('quarn:seen', (e) => (window.__seen = e.detail)));
  await press(page, 'demo-back');
  check(await page.evaluate(() => window.__seen === 'demo-back'), 'hall: opening an unseen session\'s card marks it seen');
  const floor = await world(page, 100, 192);
  await page.mouse.click(floor.x, floor.y);
  check((await card(page).count()) === 0, 'hall: a press on the empty floor closes the card');

  const boardButton = page.locator('.hall-nav button[data-spot="board"]');
  await boardButton.focus();
  await page.keyboard.press('Enter');
  const board = page.locator('.hall-card.hc-board');
  const boardText = await board.textContent();
  check(boardText.includes('맡긴 일') && boardText.includes('tollvane-web') && boardText.includes('2/5 ▸ 홀 장면 그리기'), 'hall: the board card lists the goals');
  check(await page.evaluate(() => !!document.activeElement?.closest('.hall-card')), 'hall: a card opened from the keyboard takes the focus');
  await page.keyboard.press('Escape');
  check(await page.evaluate(() => document.activeElement?.dataset.spot === 'board'), 'hall: closing it gives the focus back to its button');

  await page.locator('.hall-nav button[data-spot="infirmary"]').click();
  const ward = page.locator('.hall-card.hc-infirmary');
  const wardText = await ward.textContent();
  check(wardText.includes('1명') && wardText.includes('API 과부하'), 'hall: the infirmary card lists the injured session');
  await ward.locator('button', { hasText: 'crawler' }).click();
  check((await card(page).getAttribute('data-id')) === 'demo-hurt', 'hall: pressing an injured session in the infirmary opens its figure\'s card');
  await page.keyboard.press('Escape');

  // Dragging: the figure follows the pointer and stays where it is put.
  const from = await point(page, 'demo-idle');
  const to = await world(page, 100, 150);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 10, from.y, { steps: 2 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  await page.waitForTimeout(600);
  const put = await point(page, 'demo-idle');
  const feet = await world(page, 100, 158 - 6);
  check(Math.abs(put.x - feet.x) < 3 && Math.abs(put.y - feet.y) < 3, 'hall: a dropped figure stays where it was put');
  check((await card(page).count()) === 0, 'hall: a drag opens no card');
  await press(page, 'demo-idle');
  const home = card(page).locator('button', { hasText: '제자리로 돌려보내기' });
  check((await home.count()) === 1, 'hall: a pinned figure\'s card offers to send it back');
  await home.click();
  check((await card(page).count()) === 0, 'hall: sending it back closes the card');
  await page.waitForTimeout(3000);
  const back = await point(page, 'demo-idle');
  check(Math.hypot(back.x - put.x, back.y - put.y) > 20, 'hall: the figure walks back to its place');

  // A change of status rebuilds the open card in place, keeping the focus on the same button.
  await press(page, 'demo-ask');
  const asker = card(page);
  check((await asker.locator('button.hl').textContent()) === '답하기', 'hall: a figure with a question offers the answer');
  await asker.locator('button', { hasText: '대화 보기' }).focus();
  const before = await asker.boundingBox();
  await page.evaluate(() => window.__quarn.bridge.answerQuestion(9001, {}));
  await page.waitForTimeout(300);
  const after = card(page);
  check((await after.locator('button.hl').count()) === 0 && (await after.textContent()).includes('원정 중'), 'hall: the card is rebuilt when the status changes');
  check(await page.evaluate(() => document.activeElement?.textContent === '대화 보기' && !!document.activeElement.closest('.hall-card')), 'hall: the rebuild keeps the focus on the same button');
  const moved = await after.boundingBox();
  check(Math.abs(moved.x - before.x) < 1 && Math.abs(moved.y - before.y) < 1, 'hall: the rebuilt card keeps its place');
  await page.close();

  const court = await open('?theme=joseon-court');
  await court.keyboard.press('Escape');
  await court.locator('.hall-nav button[data-spot="infirmary"]').click();
  check((await court.locator('.hall-card').textContent()).includes('내의원'), 'court: the infirmary card uses the court\'s word');
  await court.close();
}
