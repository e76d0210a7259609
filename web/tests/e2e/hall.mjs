// The hall scene through the page: pressing a figure opens its card, the board and infirmary
// cards, dragging and pinning a figure, and closing cards with Escape or a press on the floor.
import { advance, check, open, out } from './harness.mjs';

const card = (page) => page.locator('.hall-card');
const point = (page, id) => page.evaluate((i) => window.__quarn.hall.actorPoint(i), id);
const world = (page, x, y) => page.evaluate(([a, b]) => window.__quarn.hall.pagePoint(a, b), [x, y]);

async function press(page, id) {
  const p = await point(page, id);
  await page.mouse.click(p.x, p.y);
  await advance(page, 50);
}

// Frames the hall drew and whether its ticker runs, over the page's paused clock.
const drawn = (page) => page.evaluate(() => ({ frames: window.__quarn.hall.frames, started: window.__quarn.hall.app.ticker.started }));
const resync = (page) => page.evaluate(async () => window.__quarn.hall.sync((await window.__quarn.bridge.getState()).adventurers));

// Under a dialog or a poster the hall draws nothing, also when states arrive or its steps come
// due; it draws again once they close. The ledger is opened by its page event and closed with
// Escape, the settings by the mouse on the top bar and on their close button, a request's
// poster by its page event and Escape.
async function covered() {
  const page = await open('?still', { width: 1440, height: 900 });
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await advance(page, 2000);
  const lit = await drawn(page);
  await advance(page, 1000);
  check((await drawn(page)).frames > lit.frames, 'hall covered: with the focus and no dialog the hall draws its fire and clouds');

  const under = async (what, close, shown = 'dialog[open]') => {
    await page.locator(shown).first().waitFor();
    // A step asked for before the dialog opened may still land.
    await advance(page, 200);
    const start = await drawn(page);
    await resync(page);
    await advance(page, 5000);
    const after = await drawn(page);
    check(after.frames === start.frames && !after.started, `hall covered: under ${what} the hall draws nothing for 5 s, a new state included (${after.frames - start.frames} frames)`);
    await close();
    check((await page.locator(shown).count()) === 0, `hall covered: ${what} closes`);
    await advance(page, 1000);
    check((await drawn(page)).frames > after.frames, `hall covered: once ${what} is closed the hall draws again`);
  };
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:ledger')));
  await under('the ledger', () => page.keyboard.press('Escape'));
  await page.locator('#btn-settings').click();
  await under('the settings', () => page.locator('#settings button.x').click());
  const req = await page.evaluate(async () => (await window.__quarn.bridge.getState()).adventurers.find((s) => s.pending.length).pending[0].reqId);
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: `r${id}` })), req);
  await under('a request\'s poster', () => page.keyboard.press('Escape'), 'body.poster-open');
  await page.close();
}

// In calm mode, with no figure moving and no bubble pulsing, the focused hall draws nothing.
async function stillCalm() {
  const page = await open('?still');
  await page.keyboard.press('Escape');
  await page.evaluate(async () => {
    const hall = window.__quarn.hall;
    hall.sync = () => undefined;
    const base = (await window.__quarn.bridge.getState()).adventurers.find((s) => s.id === 'demo-idle');
    const list = Array.from({ length: 30 }, (_, i) => ({ ...base, id: `calm-${i}`, name: `[k${i}]`, pending: [], question: null, companions: [] }));
    hall.setCalm(true);
    Object.getPrototypeOf(hall).sync.call(hall, list);
    window.dispatchEvent(new Event('focus'));
  });
  await advance(page, 3000);
  const start = await drawn(page);
  await advance(page, 5000);
  const after = await drawn(page);
  check(after.frames === start.frames && !after.started, `hall calm: thirty still figures in calm mode draw nothing for 5 s with the focus (${after.frames - start.frames} frames)`);
  await page.close();
}

export async function run() {
  await covered();
  await stillCalm();
  const page = await open();
  await page.keyboard.press('Escape');
  const renderer = await page.evaluate(() => window.__quarn.hall.app.renderer.name);
  check(renderer === 'canvas', `hall: the hall draws on a 2-D canvas (${renderer})`);

  await press(page, 'demo-hurt');
  const hurt = card(page);
  check(await hurt.isVisible() && (await hurt.getAttribute('data-id')) === 'demo-hurt', 'hall: pressing a figure opens its card');
  const text = await hurt.textContent();
  check(text.includes('crawler') && text.includes('API 과부하') && text.includes('끌어서 옮길 수 있어요'), 'hall: the card names the session, its note and the drag tip');
  await advance(page, 400);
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
  await advance(page, 600);
  const put = await point(page, 'demo-idle');
  const feet = await world(page, 100, 158 - 6);
  check(Math.abs(put.x - feet.x) < 3 && Math.abs(put.y - feet.y) < 3, 'hall: a dropped figure stays where it was put');
  check((await card(page).count()) === 0, 'hall: a drag opens no card');
  await press(page, 'demo-idle');
  const home = card(page).locator('button', { hasText: '제자리로 돌려보내기' });
  check((await home.count()) === 1, 'hall: a pinned figure\'s card offers to send it back');
  await home.click();
  check((await card(page).count()) === 0, 'hall: sending it back closes the card');
  await advance(page, 3000);
  const back = await point(page, 'demo-idle');
  check(Math.hypot(back.x - put.x, back.y - put.y) > 20, 'hall: the figure walks back to its place');

  // A change of status rebuilds the open card in place, keeping the focus on the same button.
  await press(page, 'demo-ask');
  const asker = card(page);
  check((await asker.locator('button.hl').textContent()) === '답하기', 'hall: a figure with a question offers the answer');
  await asker.locator('button', { hasText: '대화 보기' }).focus();
  const before = await asker.boundingBox();
  await page.evaluate(() => window.__quarn.bridge.answerQuestion(9001, {}));
  await advance(page, 300);
  const after = card(page);
  check((await after.locator('button.hl').count()) === 0 && (await after.textContent()).includes('원정 중'), 'hall: the card is rebuilt when the status changes');
  check(await page.evaluate(() => document.activeElement?.textContent === '대화 보기' && !!document.activeElement.closest('.hall-card')), 'hall: the rebuild keeps the focus on the same button');
  const moved = await after.boundingBox();
  check(Math.abs(moved.x - before.x) < 1 && Math.abs(moved.y - before.y) < 1, 'hall: the rebuilt card keeps its place');
  await page.close();

  await events();
  await emptyWard();
  await oddSessions();

  const court = await open('?theme=joseon-court');
  await court.keyboard.press('Escape');
  await court.locator('.hall-nav button[data-spot="infirmary"]').click();
  check((await court.locator('.hall-card').textContent()).includes('내의원'), 'court: the infirmary card uses the court\'s word');
  await court.close();

  // The right-hand lantern burns where it was pressed, not at the left one, and the bubbles of
  // the figures at the desk leave its sign readable (a wide window, so that the approvals column
  // leaves the hall room for both).
  const wide = await open('?theme=joseon-court', { width: 1920, height: 800 });
  await wide.keyboard.press('Escape');
  await advance(wide, 6000);
  const desk = await wide.evaluate(() => {
    const hall = window.__quarn.hall;
    const sign = hall.signs.find((s) => s.t.text === '용상').t;
    const at = { x: sign.x - sign.width / 2, y: sign.y, w: sign.width, h: sign.height };
    const bubbles = [...hall.views.values()].map((v) => v.bubble.c).filter((c) => c.visible)
      .map((c) => ({ x: c.x, y: c.y, w: c.width, h: c.height }));
    const hit = (b) => b.x < at.x + at.w && at.x < b.x + b.w && b.y < at.y + at.h && at.y < b.y + b.h;
    return { shown: sign.visible, bubbles: bubbles.length, covering: bubbles.filter(hit).length };
  });
  check(desk.shown && desk.bubbles > 0 && desk.covering === 0, `court: no bubble covers the desk's sign (${JSON.stringify(desk)})`);
  const lantern = await world(wide, 223, 20);
  await wide.evaluate(() => (window.__old = new Set(window.__quarn.hall.model.sparks)));
  await wide.mouse.click(lantern.x, lantern.y);
  const sparkX = await wide.evaluate(() => {
    const flames = window.__quarn.hall.model.sparks.filter((sp) => !window.__old.has(sp) && sp.y < 40);
    return flames.reduce((sum, sp) => sum + sp.x, 0) / flames.length;
  });
  check(sparkX > 200, `court: pressing the right lantern makes its flames there (${Math.round(sparkX)})`);
  await wide.close();
}

// Every spot and card button sends its page event with its detail, after the card has closed.
async function events() {
  const page = await open();
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    window.__events = [];
    const names = ['quarn:poster', 'quarn:ledger', 'quarn:term', 'quarn:vault', 'quarn:work', 'quarn:convo', 'quarn:review', 'quarn:goto'];
    for (const n of names) {
      window.addEventListener(n, (e) => {
        const d = e.detail ?? null;
        const detail = d && typeof d === 'object' && 'status' in d ? { session: d.id } : d;
        window.__events.push(JSON.stringify({ n, detail, card: !!document.querySelector('.hall-card') }));
      });
    }
  });
  const term = await page.evaluate(async () => (await window.__quarn.bridge.getState()).adventurers.find((s) => s.id === 'demo-quest').term);
  const spot = (id) => page.locator(`.hall-nav button[data-spot="${id}"]`).click();
  const cases = [
    ['gate', null, 'quarn:term', {}],
    ['hearth', null, 'quarn:work', { tab: 'diary' }],
    ['board', '작업 보드', 'quarn:work', { tab: 'board' }],
    ['board', '타임라인', 'quarn:work', { tab: 'timeline' }],
    ['demo-quest', '대화 보기', 'quarn:convo', { session: 'demo-quest' }],
    ['demo-quest', '변경 보기', 'quarn:review', { session: 'demo-quest' }],
    ['demo-quest', '타임라인', 'quarn:work', { tab: 'timeline', lane: 'demo-quest' }],
    ['demo-quest', '터미널', 'quarn:term', { id: term }],
    ['demo-term', '↗ 그 터미널로', 'quarn:goto', { session: 'demo-term' }],
    ['desk', null, 'quarn:poster', 'r101'],
    ['demo-ask', '답하기', 'quarn:poster', 'qdemo-ask'],
  ];
  for (const [from, label, name, detail] of cases) {
    if (from.startsWith('demo-')) await press(page, from);
    else await spot(from);
    if (label) await card(page).locator('button', { hasText: label }).click();
    const got = await page.evaluate(() => window.__events.at(-1));
    check(got === JSON.stringify({ n: name, detail, card: false }), `hall: ${from}${label ? ' › ' + label : ''} sends ${name} ${JSON.stringify(detail)} (${got})`);
    if (name === 'quarn:poster' || name === 'quarn:convo' || name === 'quarn:work' || name === 'quarn:review') await page.keyboard.press('Escape');
    if (name === 'quarn:term') await page.click('#term-close');
  }
  await page.close();
}

// Holds the hall on states the test gives it (`__hallSync`), away from the demo's own ticks.
async function freeze(page) {
  await page.evaluate(async () => {
    const hall = window.__quarn.hall;
    window.__hallList = (await window.__quarn.bridge.getState()).adventurers;
    window.__hallSync = (l) => Object.getPrototypeOf(hall).sync.call(hall, l);
    hall.sync = () => undefined;
  });
}

// Odd sessions draw and open their cards without errors: a long bracketed name, brackets inside
// a name, an empty name, waiting with nothing pending, no goals and no companions.
async function oddSessions() {
  const page = await open();
  await page.keyboard.press('Escape');
  await freeze(page);
  const long = 'x'.repeat(200);
  await page.evaluate((longName) => {
    const base = window.__hallList.find((s) => s.id === 'demo-idle');
    const odd = (id, more) => ({ ...base, id, companions: [], goals: [], pending: [], question: null, unseen: false, ...more });
    window.__hallSync([
      odd('odd-long', { name: `[${longName}]`, status: 'awaiting' }),
      odd('odd-inner', { name: '[a] [b]', status: 'injured', note: '' }),
      odd('odd-empty', { name: '', status: 'returned' }),
    ]);
  }, long);
  await advance(page, 400);
  await press(page, 'odd-long');
  const c = card(page);
  check((await c.locator('.hc-name').textContent()) === long, 'hall: a long bracketed name shows whole on its card');
  const box = await c.boundingBox();
  check(box.width <= 300, 'hall: the card of a long name keeps its width');
  check(await page.evaluate(() => window.__quarn.hall.model.waitN === 1), 'hall: waiting with nothing pending counts once');
  await page.locator('.hall-nav button[data-spot="infirmary"]').click();
  check((await card(page).textContent()).includes('a] [b') && (await card(page).textContent()).includes('오류'), 'hall: an injured session without a note is listed with 오류');
  await page.close();
}

// An infirmary without anyone in it still takes the focus from the keyboard, and keeps it when
// the list fills while it is open.
async function emptyWard() {
  const page = await open();
  await page.keyboard.press('Escape');
  await freeze(page);
  await page.evaluate(() => window.__hallSync(window.__hallList.filter((s) => s.status !== 'injured')));
  const ward = page.locator('.hall-nav button[data-spot="infirmary"]');
  await ward.focus();
  await page.keyboard.press('Enter');
  const empty = await card(page).textContent();
  check(empty.includes('다친 모험가가 없어요. 모두 건강해요!'), 'hall: an empty infirmary says that all are well');
  check(await page.evaluate(() => document.activeElement?.classList.contains('hall-card')), 'hall: an empty infirmary card opened from the keyboard takes the focus');
  await page.evaluate(() => window.__hallSync(window.__hallList));
  check((await card(page).textContent()).includes('API 과부하')
    && await page.evaluate(() => !!document.activeElement?.closest('.hall-card')), 'hall: the card keeps the focus when it is rebuilt');
  await page.keyboard.press('Escape');
  check(await page.evaluate(() => document.activeElement?.dataset.spot === 'infirmary'), 'hall: closing the empty infirmary gives the focus back to its button');
  await page.evaluate(() => delete window.__quarn.hall.sync);
  await page.close();

  // The system asks for reduced motion: calm from the start, at the lower frame cap.
  const calm = await open('', undefined, { reducedMotion: 'reduce' });
  const fps = await calm.evaluate(() => window.__quarn.hall.app.ticker.maxFPS);
  check(fps === 12 && await calm.evaluate(() => document.documentElement.classList.contains('calm')), `hall: calm from the start runs at 12 frames per second (${fps})`);
  await calm.close();
}
