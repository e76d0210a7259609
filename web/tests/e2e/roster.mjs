// The session roster: starting a chat from the start box, an expanded row's actions, the past
// conversations with their search, and typing that survives the background redraws.
import { advance, check, open, out } from './harness.mjs';

const toast = (page) => page.locator('#toast').textContent();
const rowIds = (page) => page.locator('#roster .r-row').evaluateAll((rows) => rows.map((r) => r.dataset.id));

export async function run() {
  const page = await open();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    window.__convo = [];
    window.addEventListener('quarn:convo', (e) => window.__convo.push(e.detail));
  });
  const roster = page.locator('#roster');

  // Start box: places, accounts, then a chat in a folder.
  await roster.locator('.r-new').click();
  const box = roster.locator('.s-box');
  check(await box.isVisible(), 'start box opens from the + button');
  const places = await box.locator('.s-where button').allTextContents();
  check(places.length === 3 && places[0] === '대화창' && places[1] === '앱 안 터미널' && places[2] === '터미널 창', `start box: three places, the external one named for Linux (${places})`);
  check((await box.locator('.s-agent').count()) === 0, 'start box: no agent choice while Codex is not found');
  check((await box.locator('.s-account button').allTextContents()).join('|') === '기본 계정|work 계정', 'start box: one button per account');
  await box.locator('.s-where button', { hasText: '앱 안 터미널' }).click();
  check(await page.evaluate(() => localStorage.getItem('tollvane.send.where2')) === 'app', 'start box: the place is stored');
  check((await box.locator('.s-account').count()) === 1, 'start box: accounts offered in the app terminal too');
  await box.locator('.s-where button', { hasText: '터미널 창' }).click();
  check((await box.locator('.s-account').count()) === 0, 'start box: no account choice for the external terminal');
  await box.locator('.s-where button', { hasText: '대화창' }).click();
  check((await box.locator('.s-folders button').count()) >= 4, 'start box: recent folders offered');
  await box.locator('.s-path').fill('/home/me/work/fresh');
  await box.locator('.s-path').press('Enter');
  await advance(page, 300);
  check((await rowIds(page)).includes('chat-demo-1'), 'a chat started in a typed folder appears as a row');
  check((await roster.locator('.s-box').count()) === 0, 'start box closes after a start');
  check((await toast(page)) === '대화창을 열었어요: fresh', 'toast names the opened folder');
  const convo = await page.evaluate(() => window.__convo.at(-1));
  check(convo?.id === 'chat-demo-1' && convo.chat === 1, 'the conversation view is asked to open the new chat');
  await page.evaluate(() => window.__quarn.convo.close());

  // Expanded rows.
  const quest = roster.locator('.r-row[data-id="demo-quest"]');
  await quest.locator('.r-doing').click();
  const acts = await quest.locator('.r-open button').allTextContents();
  const want = ['대화 보기', '변경 보기', '타임라인', '이걸 먼저', '터미널', '멈추기', '폴더 열기', '이어하기 명령 복사'];
  check(want.every((w) => acts.includes(w)), `expanded in-app terminal row shows its actions (${acts})`);
  check((await quest.locator('.r-goal-list li').count()) === 5 && (await quest.locator('.r-goal-list button').count()) === 2, 'expanded row lists the goals, a button per pending one');
  await quest.locator('.r-goal-list button').first().click();
  await advance(page, 100);
  check((await toast(page)) === '보냈어요', 'a goal is sent to the in-app terminal session');
  await quest.locator('.r-doing').click();
  check((await quest.locator('.r-open').count()) === 0, 'pressing the row again folds it');

  const work = roster.locator('.r-row[data-id="demo-work2"]');
  await work.focus();
  await page.keyboard.press('Enter');
  await work.locator('.r-open button', { hasText: '이어하기 명령 복사' }).click();
  await advance(page, 100);
  const clip = await page.evaluate(() => navigator.clipboard.readText());
  check(clip === 'CLAUDE_CONFIG_DIR="/home/me/.claude-work" claude --resume demo-work2', `resume command of a second-account session (${clip})`);

  const back = roster.locator('.r-row[data-id="demo-back"]');
  check((await back.getAttribute('class')).includes('unseen'), 'a returned session is marked unseen');
  await back.locator('.r-doing').click();
  await advance(page, 200);
  check(!(await back.getAttribute('class')).includes('unseen'), 'expanding an unseen session marks it seen');
  check((await back.locator('.r-open button').first().textContent()) === '↗ 그 터미널로', 'a command-line session offers the jump first');

  const chat = roster.locator('.r-row[data-id="chat-demo-1"]');
  await chat.locator('.r-doing').click();
  const chatActs = await chat.locator('.r-open button').allTextContents();
  check(['대화창', '멈추기', '대화 끝내기'].every((w) => chatActs.includes(w)), `expanded chat row offers stop and end (${chatActs})`);
  await page.evaluate(() => window.addEventListener('quarn:chat-ended', (e) => (window.__ended = e.detail)));
  await chat.locator('.r-open button', { hasText: '대화 끝내기' }).click();
  await advance(page, 200);
  check(await page.evaluate(() => window.__ended === 'chat-demo-1') && !(await rowIds(page)).includes('chat-demo-1'), 'ending an idle chat takes one press and removes its row');

  // The roster's "always" keeps its armed state through the state pushes until the second press.
  const asking = roster.locator('.r-row[data-id="demo-await"]');
  await asking.locator('.act.always').click();
  await advance(page, 2900);
  check((await asking.locator('.act.always.armed').count()) === 1, '"always" stays armed across a state push');
  await asking.locator('.act.always').click();
  await advance(page, 300);
  check((await asking.locator('.acts').count()) === 0, 'the second press decides "always"');

  // Past conversations: four in the demo, no search below six.
  const past = roster.locator('.p-box');
  check((await past.locator('.p-head').textContent()).startsWith('지난 대화 4'), 'past conversations box shows');
  check((await past.locator('.p-search').count()) === 0, 'no search field below six past sessions');

  // "Claude 앱에서 이어하기" only where a program takes claude:// links (none in the demo at first).
  const claudeRow = past.locator('.p-row', { hasText: 'Claude' }).first();
  const appButtons = () => past.locator('button', { hasText: 'Claude 앱에서 이어하기' }).count();
  await claudeRow.locator('.p-title').click();
  check((await past.locator('.p-row.open').count()) === 1 && (await appButtons()) === 0, 'no Claude app button without a claude:// handler');
  await page.evaluate(async () => {
    const { bridge, roster } = window.__quarn;
    const demo = bridge.cliStatus;
    bridge.cliStatus = async () => ({ ...(await demo()), claudeApp: true });
    await roster.loadCli();
  });
  check((await appButtons()) === 1, 'the Claude app button shows once a claude:// handler is there');
  await past.locator('.p-row.open .p-title').click();
  await page.evaluate(async () => {
    const { bridge, roster } = window.__quarn;
    const demo = bridge.recentSessions;
    bridge.recentSessions = async () => {
      const list = await demo();
      // The first one is from this very moment, so a "today" heading exists at any hour.
      const more = ['색 팔레트', '배포 스크립트', '캐시 버그', '문서 번역'].map((title, i) => ({
        ...list[0], id: `past-x${i}`, title, last: i === 0 ? Date.now() : Date.now() - (i + 3) * 86_400_000, prompts: 0,
      }));
      return [...list, ...more];
    };
    await roster.loadRecent();
  });
  const search = past.locator('.p-search');
  check(await search.isVisible(), 'search field from six past sessions on');
  check((await past.locator('.p-day').allTextContents()).includes('오늘'), 'past rows under day headings');
  await search.click();
  await page.keyboard.type('버그');
  const titles = () => past.locator('.p-title').allTextContents();
  check((await titles()).join('|') === '캐시 버그', 'search filters the past conversations');

  // Typing keeps going through the background redraws (state every 2.6 s, redraw every 5 s).
  await search.evaluate((n) => (n.__before = true));
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  for (const key of 'tollvane-web') {
    await page.keyboard.type(key);
    await advance(page, 450);
  }
  await advance(page, 5200);
  const kept = await page.evaluate(() => {
    const a = document.activeElement;
    return { cls: a?.className, value: a?.value, caret: a?.selectionStart, rebuilt: !a?.__before };
  });
  check(kept.cls === 'p-search' && kept.value === 'tollvane-web' && kept.caret === 12 && kept.rebuilt, `typed search survives the redraws with focus and caret (${JSON.stringify(kept)})`);

  // Without changes, the state pushes and redraws leave the header, the start button and the past box as they are.
  const parts = '#roster > .r-head, #roster > .r-new, #roster > .p-box';
  await page.evaluate((sel) => document.querySelectorAll(sel).forEach((n) => (n.__before = true)), parts);
  await advance(page, 5200);
  const same = await page.evaluate((sel) => [...document.querySelectorAll(sel)].map((n) => !!n.__before), parts);
  check(same.length === 3 && same.every(Boolean), `unchanged parts of the list are kept through the redraws (${same})`);
  check((await titles()).length === 5, 'the search matches the folder path');
  await page.keyboard.type('zzz');
  check((await past.locator('.p-none').textContent()) === '찾는 대화가 없어요', 'a search without match says so');
  await page.keyboard.press('Escape');
  check((await search.inputValue()) === '' && (await titles()).length === 8, 'Escape empties the search');

  // An input-method word filters as soon as its composition ends, not 1.6 s later.
  await search.evaluate((n) => {
    n.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    n.value = '캐시';
    n.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: true, inputType: 'insertCompositionText', data: '캐시' }));
  });
  check((await titles()).length === 8, 'no redraw while the input method composes');
  await search.evaluate((n) => n.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '캐시' })));
  await advance(page, 150);
  check((await titles()).join('|') === '캐시 버그', 'the composed search word filters at once');
  await page.keyboard.press('Escape');

  // A past row expands; a double press opens it in a chat.
  const row = past.locator('.p-row[data-id="past:past-2"]');
  await row.locator('.p-title').click();
  const pastActs = await row.locator('.p-open button').allTextContents();
  check(pastActs.join('|') === '대화창에서 이어 하기|터미널에서|대화 보기|폴더 열기|명령 복사', `expanded Codex past row (${pastActs})`);
  await page.screenshot({ path: `${out}/roster.png` });
  await row.locator('.p-title').click();
  await past.locator('.p-row[data-id="past:past-3"] .p-title').dblclick();
  await advance(page, 300);
  check((await toast(page)) === '대화창에서 이어 열었어요', 'a double press resumes a past conversation in a chat');
  await page.evaluate(() => window.__quarn.convo.close());
  check((await rowIds(page)).includes('past-3') && (await past.locator('.p-row[data-id="past:past-3"]').count()) === 0, 'the resumed conversation moves from past to live');

  // Ending a chat that works takes a second press.
  await page.evaluate(() => window.__quarn.bridge.chatSend('past-3', '계속해 줘'));
  await advance(page, 100);
  const resumed = roster.locator('.r-row[data-id="past-3"]');
  await resumed.locator('.r-doing').click();
  const end = resumed.locator('.r-open button', { hasText: '대화 끝내기' });
  await end.click();
  check((await resumed.locator('.r-open .armed').textContent()) === '일하는 중 — 한 번 더 누르면 멈추고 끝내요' && (await page.evaluate(() => window.__ended)) === 'chat-demo-1', 'the first press on a working chat only asks again');
  await resumed.locator('.r-open .armed').click();
  await advance(page, 200);
  check((await page.evaluate(() => window.__ended)) === 'past-3' && !(await rowIds(page)).includes('past-3'), 'the second press ends the working chat');

  // Odd sessions as the snapshot may send them: nulls, no folder, an unknown agent, markup in names.
  await page.evaluate(() => {
    const { roster } = window.__quarn;
    document.activeElement?.blur();
    roster.set = () => undefined;
    const now = Date.now();
    const base = {
      account: '기본', machine: '내 PC', cwd: '', tool: null, note: null, updated: now, pending: [], terminalWait: false,
      terminalWhy: '', costKrw: null, contextPct: null, model: null, memMb: null, companions: [], entry: 'cli', hostId: null,
      canType: false, question: null, term: null, chat: null, goals: [], unseen: false,
    };
    Object.getPrototypeOf(roster).set.call(roster, [
      { ...base, id: 'odd-work', agent: 'aider', name: '[<img src=x>]', status: 'questing', contextPct: 41.6667,
        companions: [{ id: 'c1', kind: 'Explore', tool: null, done: false, since: now }] },
      { ...base, id: 'odd-card', agent: 'codex', name: 'card', status: 'awaiting', terminalWait: true,
        question: { text: '어느 쪽으로?', options: ['가', '나'], reqId: null, items: [], since: now } },
      { ...base, id: 'odd-term', agent: 'claude', name: 'term', status: 'awaiting', terminalWait: true, terminalWhy: 'question' },
    ]);
  });
  const odd = roster.locator('.r-row[data-id="odd-work"]');
  check((await odd.locator('.r-name').textContent()) === '<img src=x>' && (await odd.locator('img').count()) === 0, 'a name is shown as text, without its brackets');
  const oddText = await odd.textContent();
  check(oddText.includes('컨텍스트 42%') && oddText.includes('Explore') && !oddText.includes('null'), `stats and sub-agents without nulls (${oddText})`);
  await odd.locator('.r-doing').click();
  const oddActs = await odd.locator('.r-open button').allTextContents();
  check(oddActs.includes('폴더 열기') && !oddActs.includes('이어하기 명령 복사'), `an unknown agent's row expands without a resume command (${oddActs})`);
  const card = roster.locator('.r-row[data-id="odd-card"]');
  check((await card.locator('.r-doing').textContent()).endsWith('어느 쪽으로?'), 'a question answerable only in the terminal still shows its text');
  check((await card.locator('.jump').textContent()) === '↗ 가서 답하기', 'and offers to go and answer it');
  check((await roster.locator('.r-row[data-id="odd-term"] .jump').textContent()) === '↗ 가서 답하기', 'a terminal question wait offers to go and answer');
  await page.evaluate(() => delete window.__quarn.roster.set);
  await page.close();
}
