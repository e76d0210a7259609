// Controls pressed with the mouse at their centres, as a hand presses them: the chat's decision
// buttons, the posters' buttons, the batch bar's two-press deny, the board's request button and
// every top-bar tool. A press
// lands only when the pressed control is still the one under the pointer when the click comes.
import { advance, check, open, posterKey, until } from './harness.mjs';

// Presses the element's centre with the mouse; false when another element is on top of it there.
export async function press(page, sel) {
  const box = await page.locator(sel).first().boundingBox();
  if (!box) return false;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const onTop = await page.evaluate(([s, px, py]) => {
    const hit = document.elementFromPoint(px, py);
    const want = document.querySelector(s);
    if (!!hit && !!want && (hit === want || want.contains(hit))) return '';
    return `${hit?.tagName}#${hit?.id}.${hit?.className}`;
  }, [sel, x, y]);
  if (onTop) console.log(`${sel} is covered by ${onTop}`);
  await page.mouse.click(x, y);
  return onTop === '';
}

// Decisions reach the bridge but leave the demo's requests waiting, so the same request can be
// decided by each button in turn.
const recordDecisions = (page) => page.evaluate(() => {
  window.__decided = [];
  window.__quarn.bridge.decide = async (reqId, d) => (window.__decided.push(`${reqId}:${d}`), null);
});
const decided = (page) => page.evaluate(() => window.__decided.splice(0));

// The demo's waiting session with these requests, with or without risks.
const pushAsks = (page, ids, risks = [], sid = 'demo-await', tool = 'Bash') => page.evaluate(async ([ids, risks, sid, tool]) => {
  const q = window.__quarn;
  const list = (await q.bridge.getState()).adventurers;
  const ask = (reqId) => ({
    reqId, tool: 'Bash', summary: risks.length ? 'rm -rf /tmp/x' : `echo ${reqId}`, since: Date.now() - 5000, alwaysLabel: 'Bash(echo:*)',
    risks, priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [],
  });
  q.bridge.demoPush(list.map((s) => (s.id === sid ? { ...s, status: 'awaiting', tool, pending: ids.map(ask) } : s)));
}, [ids, risks, sid, tool]);

const openConvo = (page, id) => page.evaluate(async (id) => {
  const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === id);
  window.dispatchEvent(new CustomEvent('quarn:convo', { detail: s }));
}, id);

async function chatButtons(page) {
  await openConvo(page, 'demo-await');
  await until(page, () => document.querySelectorAll('#convo[open] #cv-status button').length === 3);
  const words = await page.locator('#cv-status button').allTextContents();
  check(words.join('|') === '결재|늘 허용|반려', `chat: the status line has the three decision buttons (${words})`);
  for (const [i, d] of [[0, 'allow'], [1, 'always'], [2, 'deny']]) {
    await until(page, (n) => !document.querySelectorAll('#cv-status button')[n]?.disabled, i);
    check(await press(page, `#cv-status button:nth-of-type(${i + 1})`), `chat: "${words[i]}" is under the pointer`);
    await advance(page, 50);
    check((await decided(page)).join() === `101:${d}`, `chat: a mouse press on "${words[i]}" decides ${d}`);
  }
  await press(page, '#convo .x');
  await advance(page, 100);
}

async function posterButtons(page) {
  for (const [id, d, presses] of [[301, 'allow', 1], [302, 'always', 2], [303, 'deny', 1]]) {
    const sel = `#p-${d}-${id}`;
    await pushAsks(page, [id]);
    await page.evaluate((key) => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: key })), `r${id}`);
    await until(page, (s) => !!document.querySelector(s), sel);
    await advance(page, 900);
    for (let i = 0; i < presses; i++) {
      check(await press(page, sel), `poster: ${sel} is under the pointer (press ${i + 1})`);
      await advance(page, 50);
    }
    check((await decided(page)).join() === `${id}:${d}`, `poster: ${presses} mouse press(es) on ${sel} decide ${d}`);
    await advance(page, 1200);
  }
  // The question poster: an option of each item, then the answer button.
  await page.evaluate(() => window.__quarn.bridge.answerQuestion = async (reqId, answers) => ((window.__answered = answers), null));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'qdemo-ask' })));
  await until(page, () => !!document.querySelector('.poster .q-opt'));
  await advance(page, 1300);
  check(await press(page, '.q-item[data-i="0"] .q-opt[data-label="바로 운영"]'), 'question poster: the first item\'s option is under the pointer');
  await advance(page, 50);
  check(await press(page, '.q-item[data-i="1"] .q-opt[data-label="린트"]'), 'question poster: the second item\'s option is under the pointer');
  await advance(page, 50);
  check(await press(page, '#p-answer'), 'question poster: the answer button is under the pointer');
  await advance(page, 50);
  const answers = await page.evaluate(() => window.__answered);
  check(JSON.stringify(answers) === JSON.stringify({ '어떤 방식으로 배포할까요?': '바로 운영', '함께 돌릴 검사를 고르세요': '린트' }),
    `question poster: the mouse picks are answered (${JSON.stringify(answers)})`);
  await advance(page, 1200);
}

// Three waiting requests: the deny-all button needs two presses and stays where the first left it.
async function batchDeny(page) {
  await pushAsks(page, [101, 102, 103]);
  await until(page, () => !!document.querySelector('#approvals .batch.deny'));
  const before = await page.locator('#approvals .batch.deny').boundingBox();
  check(await press(page, '#approvals .batch.deny'), 'batch bar: deny-all is under the pointer');
  await advance(page, 50);
  const armed = await page.locator('#approvals .batch.deny').boundingBox();
  check(Math.abs(armed.x - before.x) < 1 && Math.abs(armed.y - before.y) < 1 && Math.abs(armed.width - before.width) < 1,
    `batch bar: the armed deny-all stays in place (${JSON.stringify([before, armed])})`);
  check((await page.locator('#approvals .batch.deny').textContent()) === '한 번 더 = 3건 모두 반려', 'batch bar: the armed text');
  check(await press(page, '#approvals .batch.deny'), 'batch bar: the confirming press finds deny-all');
  await advance(page, 100);
  check((await decided(page)).join() === '101:deny,102:deny,103:deny', 'batch bar: the second press denies all three');
  // All risky: no dead approve-all button, the reason in its place.
  await pushAsks(page, [201, 202], ['관리자 권한']);
  await until(page, () => !!document.querySelector('#approvals .batchbar .batch-none'));
  check(await page.locator('#approvals .batch.allow').count() === 0, 'batch bar: with every request risky there is no approve-all button');
  check((await page.locator('#approvals .batch-none').textContent()) === '⚠ 표시가 붙은 2건은 하나씩 보고 결재해 주세요', 'batch bar: the reason stands in its place');
}

// The board redraws its sessions when they change; a change that comes while its button is held
// waits for the click.
async function boardPress(page) {
  await pushAsks(page, [401], [], 'demo-quest');
  await press(page, '#btn-work');
  await advance(page, 100);
  await until(page, () => !!document.querySelector('#wk-tab-board'));
  await press(page, '#wk-tab-board');
  await advance(page, 100);
  await until(page, () => !!document.querySelector('#bd-go-demo-quest'));
  const box = await page.locator('#bd-go-demo-quest').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await pushAsks(page, [401], [], 'demo-quest', 'Edit');
  await advance(page, 50);
  await page.mouse.up();
  await advance(page, 100);
  check((await posterKey(page)) === 'r401' && !(await page.evaluate(() => document.getElementById('work').open)),
    'board: a press held while the sessions change still opens the request');
  await page.evaluate(() => window.__quarn.ui.posters.close());
  await advance(page, 100);
}

const TOOLS = [
  ['#btn-team', () => document.getElementById('team').open],
  ['#btn-work', () => document.getElementById('work')?.open],
  ['#btn-workshop', () => document.getElementById('workshop').open],
  ['#btn-term', () => document.body.classList.contains('term-open')],
  ['#btn-ledger', () => document.getElementById('ledger').open],
  ['#btn-settings', () => document.getElementById('settings').open],
  ['#btn-help', () => document.getElementById('guide')?.open],
  ['#btn-quiet', () => !!document.querySelector('.quiet-menu')],
];

async function topBar(page) {
  for (const [sel, opened] of TOOLS) {
    check(await press(page, sel), `top bar: ${sel} is under the pointer`);
    await advance(page, 100);
    check(await page.evaluate(opened), `top bar: a mouse press on ${sel} opens its screen`);
    await page.keyboard.press('Escape');
    await advance(page, 100);
    await page.evaluate(() => {
      document.querySelectorAll('dialog[open]').forEach((d) => d.close());
      if (document.body.classList.contains('term-open')) document.getElementById('term-close').click();
    });
  }
  for (const [sel, pref] of [['#btn-mini', 'mini'], ['#btn-top', 'alwaysOnTop']]) {
    check(await press(page, sel), `top bar: ${sel} is under the pointer`);
    await advance(page, 100);
    check((await page.evaluate(async (p) => (await window.__quarn.bridge.getPrefs())[p], pref)) === true, `top bar: a mouse press on ${sel} turns ${pref} on`);
    await press(page, sel);
    await advance(page, 100);
  }
}

export async function run() {
  const page = await open('?still', { width: 1440, height: 900 });
  // New requests open no poster by themselves: the posters are opened here on purpose.
  await page.evaluate(async () => {
    await window.__quarn.ui.setPrefs({ posterAuto: false });
    window.__quarn.ui.posters.close();
  });
  await recordDecisions(page);
  await chatButtons(page);
  await posterButtons(page);
  check((await posterKey(page)) !== undefined, 'posters: the poster state is readable');
  await page.evaluate(() => window.__quarn.ui.posters.close());
  await advance(page, 100);
  await batchDeny(page);
  await boardPress(page);
  await topBar(page);
}
