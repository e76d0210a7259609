// The main window's frame and the posters' moves: counts, the stamp sequence, requests answered
// elsewhere, the global shortcut, the quiet menu, the quit confirmation, the toast, the server
// banner, the empty hall, the batch bar with a risky request, the key guard, failed decisions and
// answers, a question that can no longer be answered here, the missed poster and the top bar's
// fitting.
import { advance, check, open, out, pendingIds, posterKey, posterOpen, until } from './harness.mjs';

const text = (page, sel) => page.locator(sel).first().textContent();
const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t && !t.hidden ? t.textContent : null;
});
const call = (page, fn, arg) => page.evaluate(fn, arg);

// Records when the stamp, the thud, the leave and the next poster show up.
function watchStamp() {
  const t0 = performance.now();
  const seen = {};
  const stage = document.querySelector('.poster-stage');
  const first = stage.querySelector('.poster');
  new MutationObserver(() => {
    const at = performance.now() - t0;
    if (seen.stamp === undefined && stage.querySelector('.p-stamp')) seen.stamp = at;
    if (seen.thud === undefined && stage.classList.contains('thud')) seen.thud = at;
    if (seen.leave === undefined && first.classList.contains('leave')) seen.leave = at;
    if (seen.next === undefined && stage.querySelector('.poster') !== first) seen.next = at;
  }).observe(stage, { subtree: true, childList: true, attributes: true });
  window.__stampSeen = seen;
}

export async function run() {
  {
    const page = await open();
    const counts = await page.locator('#counts .count').allTextContents();
    check(JSON.stringify(counts) === JSON.stringify(['2 원정', '3 결재 대기', '1 귀환', '1 부상']), `counts: the four chips (${counts})`);
    const tip = await page.locator('#counts .c-awaiting').getAttribute('title');
    check(tip === '결재 대기 3 — 결재 요청 2 · 터미널 1', `counts: the waiting tooltip (${tip})`);

    // Key 1 on the poster: stamp, 140 ms thud, 560 ms leave, 260 ms the next item.
    check((await posterKey(page)) === 'r101', 'poster opens on the oldest request at start');
    await advance(page, 900);
    await call(page, watchStamp);
    await page.keyboard.press('1');
    await advance(page, 1300);
    const seen = await call(page, () => window.__stampSeen);
    check(seen.stamp !== undefined && seen.thud - seen.stamp === 140 && seen.leave - seen.thud === 560 && seen.next - seen.leave === 260,
      `poster: stamp, thud, leave and the next item in sequence (${JSON.stringify(seen)})`);
    check((await text(page, '.p-stamp').catch(() => null)) === null && (await posterKey(page)) === 'qdemo-ask', 'poster: moves on to the question');

    // The question is answered elsewhere: ribbon, then the poster closes (nothing left).
    await call(page, () => window.__quarn.bridge.answerQuestion(9001, { q: 'a' }));
    await advance(page, 200);
    check((await text(page, '.poster .ribbon')) === '다른 곳에서 처리됐어요' && (await posterOpen(page)), 'poster: "다른 곳에서 처리됐어요" while it waits');
    await advance(page, 800);
    check(!(await posterOpen(page)), 'poster: closes 700 ms later when nothing is left');

    await call(page, () => window.__quarn.ui.focusWaiting());
    check((await toastText(page)) === '기다리는 결재 요청이 없어요' && !(await posterOpen(page)), 'shortcut: the toast when nothing waits');

    await call(page, () => window.__quarn.ui.setState({ adventurers: [] }));
    check(await page.isVisible('#empty'), 'empty hall shown without sessions');
    check((await text(page, '#empty .empty-title')) === '쿼른 홀 — 아직 조용해요'
      && (await text(page, '#empty .empty-hint')) === 'Claude Code·Codex 세션을 열면 여기로 들어와요.', 'empty hall: title and hint');
    await page.close();
  }

  {
    const page = await open();
    await call(page, () => window.__quarn.bridge.decide(101, 'allow'));
    await advance(page, 200);
    check((await text(page, '.poster .ribbon')) === '다른 곳에서 처리됐어요' && (await posterKey(page)) === 'r101', 'poster: a request decided elsewhere gets the ribbon');
    await advance(page, 800);
    check((await posterKey(page)) === 'qdemo-ask', 'poster: moves to the next item 700 ms later');
    await page.keyboard.press('Escape');

    // The global shortcut closes dialogs and opens the first answerable question.
    await call(page, () => document.getElementById('ledger').showModal());
    await call(page, () => window.__quarn.ui.focusWaiting());
    check(!(await page.evaluate(() => document.getElementById('ledger').open)) && (await posterKey(page)) === 'qdemo-ask', 'shortcut: closes dialogs and opens the question');
    await page.keyboard.press('Escape');

    // Quiet menu.
    await page.click('#btn-quiet');
    const menu = page.locator('.quiet-menu');
    check((await menu.locator('button').allTextContents()).join(',') === '30분,1시간,3시간,끌 때까지' && (await text(page, '.quiet-menu p')) === '결재는 터미널에서만', 'quiet: the menu while off');
    await page.click('#btn-quiet');
    check((await menu.count()) === 0, 'quiet: the button closes its menu');
    await page.click('#btn-quiet');
    await page.keyboard.press('Escape');
    check((await menu.count()) === 0, 'quiet: Escape closes the menu');
    await page.click('#btn-quiet');
    await page.mouse.click(640, 500);
    check((await menu.count()) === 0, 'quiet: a press outside closes the menu');
    await page.click('#btn-quiet');
    await menu.locator('button', { hasText: '30분' }).click();
    check((await text(page, '#btn-quiet')) === '🔕 30분' && (await page.getAttribute('#btn-quiet', 'aria-pressed')) === 'true', 'quiet: 30분 shows the minutes left');
    check((await toastText(page)) === '방해 금지 — 30분 동안 결재는 터미널에서만 받아요', 'quiet: the toast of a choice');
    await page.click('#btn-quiet');
    check((await text(page, '.quiet-menu p')) === '방해 금지 중 — 30분 남음', 'quiet: the menu while on');
    await menu.locator('button', { hasText: '끌 때까지' }).click();
    check((await text(page, '#btn-quiet')) === '🔕 터미널만', 'quiet: 끌 때까지 shows "🔕 터미널만"');
    await page.click('#btn-quiet');
    check((await text(page, '.quiet-menu p')) === '방해 금지 중 — 끌 때까지', 'quiet: the menu says until turned off');
    await menu.locator('button', { hasText: '지금 끄기' }).click();
    check((await text(page, '#btn-quiet')) === '🔕' && (await toastText(page)) === '방해 금지를 껐어요 — 결재 요청이 다시 이 앱으로 와요', 'quiet: 지금 끄기 turns it off');

    // Quit confirmation.
    await call(page, () => window.__quarn.ui.confirmQuit({ open: 2, busy: 0, waits: 0 }));
    const lines = await page.locator('#quit-confirm .line').allTextContents();
    check(await page.isVisible('#quit-confirm') && (await text(page, '#quit-confirm h2')) === '톨바네를 끌까요?'
      && JSON.stringify(lines) === JSON.stringify(['· 앱 안 대화창·터미널 2개가 닫혀요']), `quit: one line without the busy part (${lines})`);
    check((await page.evaluate(() => document.activeElement.textContent)) === '그대로 두기', 'quit: "그대로 두기" has the focus');
    await page.screenshot({ path: `${out}/quit-confirm.png` });
    await call(page, () => window.__quarn.ui.confirmQuit({ open: 3, busy: 1, waits: 2 }));
    check((await page.locator('#quit-confirm').count()) === 1 && (await page.locator('#quit-confirm .line').count()) === 2, 'quit: a new one replaces the earlier');
    await call(page, () => window.__quarn.ui.flash('끄기 전에'));
    await page.click('#quit-confirm .stay');
    // The dialog leaves on its close event, which comes a moment after the press.
    const gone = await until(page, () => !document.getElementById('quit-confirm')).then(() => true, () => false);
    check(gone, 'quit: "그대로 두기" closes it');
    await call(page, () => window.__quarn.ui.flash('닫은 뒤에'));
    check((await toastText(page)) === '닫은 뒤에', 'toast: still works after the dialog that held it is gone');

    // The toast sits in the open dialog, else in the body.
    await call(page, () => document.getElementById('settings').showModal());
    await call(page, () => window.__quarn.ui.flash('안에서', true));
    check(await page.evaluate(() => document.getElementById('toast').parentElement.id === 'settings' && document.getElementById('toast').classList.contains('bad')), 'toast: inside the open dialog, marked bad');
    await page.keyboard.press('Escape');
    await call(page, () => window.__quarn.ui.flash('밖에서'));
    check(await page.evaluate(() => document.getElementById('toast').parentElement === document.body && !document.getElementById('toast').classList.contains('bad')), 'toast: back in the body');
    await page.click('#toast');
    check((await toastText(page)) === null, 'toast: hides when pressed');

    // Server banner.
    await call(page, () => window.__quarn.ui.serverNews({ ok: false, error: '포트 47821 을 다른 프로그램이 써요' }));
    await call(page, () => window.__quarn.ui.serverNews({ ok: false }));
    const banner = await page.locator('#server-banner').allTextContents();
    check(banner.length === 1 && banner[0].startsWith('⚠ 결재를 받는 곳을 열지 못했어요 — 알 수 없는 오류. 다른 프로그램이') && banner[0].endsWith('다시 시도'), 'banner: one at a time, with the retry button');
    await page.click('#server-banner button');
    check((await page.locator('#server-banner').count()) === 1, 'banner: stays up after a retry until the server says ok');
    await call(page, () => window.__quarn.ui.serverNews({ ok: true, moved: 47900 }));
    check((await page.locator('#server-banner').count()) === 0
      && (await toastText(page)) === '결재를 받는 포트를 47900 로 옮기고 연결을 다시 썼어요 — 이미 켜 둔 세션은 한 번 껐다 켜 주세요', 'banner: gone on a move, with its toast');
    await page.close();
  }

  {
    const page = await open();
    await page.keyboard.press('Escape');
    await call(page, () => void window.__quarn.bridge.testRequest().then((r) => (window.__testAnswer = r)));
    await advance(page, 200);
    const testId = (await pendingIds(page)).find((id) => id !== 101);
    check((await posterKey(page)) === 'r' + testId, 'a new request opens its poster by itself');
    check((await page.textContent('#sr-live')) === '연결 시험 — 결재 요청 · Bash', 'the live region announces the new request');
    await page.keyboard.press('Escape');

    // The batch bar leaves the risky request waiting.
    const all = page.locator('.batchbar .batch.allow');
    check((await all.textContent()) === '모두 결재 1 (위험 1건 빼고)' && (await all.getAttribute('title')) === '⚠ 표시가 붙은 1건은 하나씩 보고 결재해 주세요', 'batch: approve-all leaves the risky one out');
    check((await page.getAttribute('#approvals .card.req.first', 'data-req')) === '101', 'batch: the oldest card is marked first');
    await page.screenshot({ path: `${out}/approvals-batch.png` });
    await all.click();
    await advance(page, 200);
    const left = await pendingIds(page);
    check(left.length === 1 && left[0] === 101 && (await page.evaluate(() => window.__testAnswer)) === 'allow', 'batch: approves the safe one and leaves the risky one');
    check((await page.locator('.batchbar').count()) === 0, 'batch: the bar goes with fewer than two requests');

    // Main-window keys wait 900 ms after a request arrived.
    await call(page, () => window.__quarn.bridge.decide(101, 'deny'));
    await call(page, () => void window.__quarn.bridge.testRequest());
    await advance(page, 100);
    await page.keyboard.press('Escape');
    await page.keyboard.press('1');
    await advance(page, 100);
    check((await pendingIds(page)).length === 1, 'keys: 1 right after a request arrived is ignored');
    await advance(page, 900);
    await page.keyboard.press('1');
    await advance(page, 200);
    check((await pendingIds(page)).length === 0, 'keys: 1 decides the oldest request after 900 ms');
    await page.close();
  }

  {
    // Failure paths, on states made right after a demo tick so that the next one is 2.6 s away.
    const page = await open();
    await page.keyboard.press('Escape');
    // Runs the clock through the next demo tick.
    const afterTick = async () => {
      await page.evaluate(() => void (window.__tick = new Promise((r) => window.__quarn.bridge.onState(() => r()))));
      await advance(page, 2600);
      await page.evaluate(() => window.__tick);
    };
    // Changes fields of one session of the current state (objects are merged) and feeds it to the page.
    const feed = (id, patch) => page.evaluate(async ([sid, fields]) => {
      const snap = await window.__quarn.bridge.getState();
      const s = snap.adventurers.find((a) => a.id === sid);
      for (const [k, v] of Object.entries(fields)) s[k] = v && typeof v === 'object' && !Array.isArray(v) && s[k] ? { ...s[k], ...v } : v;
      window.__quarn.ui.setState(snap);
    }, [id, patch]);

    await afterTick();
    await feed('demo-ask', { question: { reqId: null } });
    await call(page, () => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'qdemo-ask' })));
    check((await page.locator('.poster .note').count()) === 1, 'question: one that cannot be answered here shows the note');
    await afterTick();
    await advance(page, 50);
    await feed('demo-ask', { question: { reqId: null } });
    check((await text(page, '.poster .ribbon')) === '이 질문은 이제 여기서 답할 수 없어요 — 원래 창(터미널)에서 골라 주세요'
      && (await page.locator('.poster .note').count()) === 1, 'question: the ribbon once it can no longer be answered here');
    await page.keyboard.press('Escape');

    await afterTick();
    await feed('demo-ask', { question: { reqId: 4242 } });
    await call(page, () => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'qdemo-ask' })));
    await page.click('.q-opt[data-label="스테이징 먼저"]');
    await page.click('.q-opt[data-label="단위 시험"]');
    await page.fill('.q-item[data-i="1"] .other', ' 스모크 ');
    await page.click('#p-answer');
    await advance(page, 100);
    check((await text(page, '.poster .ribbon')) === '답이 전달되지 않았어요 — 원래 창(터미널)에서 골라 주세요 · 이미 끝난 질문이에요', 'answer: a failure gets the ribbon');
    check(await page.evaluate(() => [...document.querySelectorAll('.poster .q-opt, .poster .other, #p-answer')].every((b) => b.disabled)
      && [...document.querySelectorAll('.p-top button')].every((b) => !b.disabled)), 'answer: choices stay disabled, the top buttons work again');
    await page.click('.p-close');

    await afterTick();
    await feed('demo-idle', {
      status: 'awaiting',
      pending: [{ reqId: 4343, tool: 'Write', summary: 'x', since: Date.now() - 60_000, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0, suggestAlways: false, detail: [] }],
    });
    await call(page, () => window.dispatchEvent(new CustomEvent('quarn:poster', { detail: 'r4343' })));
    await page.click('#p-allow-4343');
    await advance(page, 100);
    check((await text(page, '.poster .ribbon')) === '반영되지 않았어요 — 이미 끝난 요청이에요' && (await toastText(page)) === null, 'decide: a failure on the poster gets the ribbon, no toast');
    await page.click('.p-close');
    await page.click('#approvals [data-req="4343"] .act.allow');
    await advance(page, 100);
    check((await toastText(page)) === '이미 끝난 요청이에요' && (await page.locator('#approvals [data-req="4343"]').count()) === 0, 'decide: a failure on a card shows the error and takes the card out');
    await page.close();
  }

  {
    // A request while the user types is remembered and opens 3 s after the typing stops.
    const page = await open();
    await page.keyboard.press('Escape');
    await call(page, () => {
      const input = document.createElement('input');
      input.id = 'typing-here';
      document.body.append(input);
      input.focus();
    });
    await call(page, () => void window.__quarn.bridge.testRequest());
    await advance(page, 200);
    const toast = await toastText(page);
    check(!(await posterOpen(page)) && toast === '새 결재 요청 — 연결 시험 · Ctrl+Alt+↑ 로 바로 보기(지금 창을 닫으면 펼쳐요)', `missed: no poster while typing, the toast instead (${toast})`);
    await advance(page, 1500);
    check(!(await posterOpen(page)), 'missed: still closed while the focus stays in the field');
    await call(page, () => document.getElementById('typing-here').blur());
    await advance(page, 1500);
    check(!(await posterOpen(page)), 'missed: not yet right after the typing stopped');
    await advance(page, 3000);
    const key = await posterKey(page);
    check((await posterOpen(page)) && key !== 'r101' && key?.startsWith('r'), `missed: opens once the typing has stopped for 3 s (${key})`);
    await page.close();
  }

  {
    // A narrow window that is not compact yet: the bar takes compact steps until the tools fit.
    const page = await open('', { width: 760, height: 600 });
    await page.keyboard.press('Escape');
    await advance(page, 100);
    const fit = await page.evaluate(() => {
      const bar = document.getElementById('topbar');
      const tools = document.getElementById('tools');
      return {
        steps: [...bar.classList].filter((c) => /^tb\d$/.test(c)).length,
        fits: tools.getBoundingClientRect().right <= bar.getBoundingClientRect().right + 1,
        compact: document.body.classList.contains('compact'),
      };
    });
    check(!fit.compact && fit.steps > 0 && fit.fits, `top bar: compact steps make the tools fit (${JSON.stringify(fit)})`);
    await page.screenshot({ path: `${out}/topbar-narrow.png` });
    await page.close();
  }
}
