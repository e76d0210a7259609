// The conversation view: a transcript with a table, formulas, a diagram and code rendered in
// the page's own policy, a hostile line that stays text and runs nothing, links that are copied
// instead of opened, a chat that sends and shows the reply, and a draft that outlives a reload.
import path from 'node:path';
import { advance, check, open, out, until } from './harness.mjs';

const toast = (page) => page.locator('#toast').textContent();

async function openConvo(page, id) {
  await page.evaluate(async (id) => {
    const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === id);
    window.dispatchEvent(new CustomEvent('quarn:convo', { detail: s }));
  }, id);
}

// The renderer and the diagram library load on first use; the page's clock runs meanwhile.
async function settle(page, test, arg) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(test, arg)) return true;
    await advance(page, 50);
  }
  return false;
}

async function rendering(page) {
  await openConvo(page, 'demo-quest');
  check(await page.locator('dialog#convo[open]').count() === 1, 'the view opens as dialog#convo');
  const done = await settle(page, () => !!document.querySelector('#convo .cv-md table') && !!document.querySelector('#convo .katex')
    && !!document.querySelector('#convo .cv-mermaid svg'));
  check(done, 'the table, the formulas and the diagram are rendered');
  const r = await page.evaluate(() => {
    const body = document.querySelector('#convo .cv-body');
    const all = [...body.querySelectorAll('*')];
    return {
      bubbles: body.querySelectorAll('.cv-user').length,
      cells: body.querySelectorAll('.cv-md td').length,
      display: body.querySelectorAll('.katex-display').length,
      code: body.querySelector('.cv-md pre code.language-ts')?.textContent ?? '',
      tools: body.querySelectorAll('.cv-tool').length,
      error: body.querySelector('.cv-fold.cv-err summary')?.textContent,
      frames: body.querySelectorAll('img, iframe, script, object, embed, form').length,
      handlers: all.flatMap((n) => [...n.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${n.tagName}.${a.name}`)),
      scripted: all.filter((n) => /javascript:/i.test(n.getAttribute('href') ?? '')).length,
      text: body.textContent,
      live: document.querySelector('#convo .cv-live')?.textContent,
    };
  });
  check(r.bubbles === 1, `the user's message is a bubble (${r.bubbles})`);
  check(r.cells >= 6, `the markdown table has its cells (${r.cells})`);
  check(r.display === 1, `the display formula is rendered as a block (${r.display})`);
  check(r.code.includes('sessions.sort'), 'the code block keeps its code');
  check(r.tools === 3 && r.error === '결과 · 오류', `tool calls with their folded results, the failed one marked (${r.tools}, ${r.error})`);
  check(r.frames === 0, `no picture, frame, script, object or form from agent text (${r.frames})`);
  check(r.handlers.length === 0, `no handler attribute survives (${r.handlers})`);
  check(r.scripted === 0, 'no javascript: address survives');
  check(r.text.includes('<script>alert(2)</script>') && r.text.includes('onerror="alert(1)"') && r.text.includes('<iframe'), 'the hostile markup shows as text');
  check(r.live === '● 실시간', `the live marker (${r.live})`);
  check(await page.evaluate(() => window.__pwned === undefined && window.__alerts.length === 0), 'nothing injected ran');

  const dialog = page.locator('dialog#convo');
  await page.evaluate(() => document.querySelector('#convo .cv-md table').scrollIntoView({ block: 'start' }));
  await dialog.screenshot({ path: path.join(out, 'convo.png') });

  // A link is copied, not followed; a dropped javascript: link is plain text.
  const url = page.url();
  const plain = page.locator('#convo .cv-md', { hasText: '눌러 보기' }).last();
  check(await plain.locator('a', { hasText: '눌러 보기' }).count() === 0, 'the javascript: link is no link');
  await page.locator('#convo .cv-md a', { hasText: '문서' }).click();
  await advance(page, 50);
  check(page.url() === url, 'clicking a link does not navigate');
  check(await page.evaluate(() => navigator.clipboard.readText()) === 'https://example.com/docs', 'the link address is on the clipboard');
  check((await toast(page)) === '주소를 복사했어요 — 브라우저 주소창에 붙여 넣으세요 · https://example.com/docs', 'the copy toast names the address');
  check(await page.locator('#convo .cv-md a', { hasText: '문서' }).getAttribute('title') === '누르면 주소를 복사해요 · https://example.com/docs', 'a link says it is copied');

  // Not a chat here: the session runs in an in-app terminal.
  check(await page.locator('#cv-input').getAttribute('placeholder') === '보낼 말 — Enter 보내기 · Shift+Enter 줄바꿈 · 이미지·파일은 경로로 함께 보내요', 'a terminal session offers the terminal input');
  await page.keyboard.press('Escape');
  check(await page.locator('dialog#convo[open]').count() === 0, 'Escape closes the view');
}

// Diagram texts that try to run their markup while the diagram library draws them; the page is
// opened without its policy, so only the renderer itself can stop them.
const HOSTILE_DIAGRAMS = [
  'flowchart LR\n  A["<img src=x onerror=\'window.__pwned=1\'>"] --> B["<svg onload=\'window.__pwned=2\'></svg>"]',
  'flowchart LR\n  A --> B\n  click A href "javascript:window.__pwned=3"',
  'sequenceDiagram\n  Alice->>Bob: <img src=x onerror="window.__pwned=4">',
  'classDiagram\n  class A {\n    <img src=x onerror="window.__pwned=5">\n  }',
  'graph TD\n  A["<iframe srcdoc=\'<script>parent.__pwned=6</script>\'></iframe>"]',
  'stateDiagram-v2\n  s1 : <img src=x onerror="window.__pwned=7">',
  'pie title <img src=x onerror="window.__pwned=8">\n  "a" : 1',
];

async function withoutPolicy() {
  const page = await open('', { width: 1280, height: 1000 }, { bypassCSP: true });
  await page.keyboard.press('Escape');
  const text = HOSTILE_DIAGRAMS.map((d) => '```mermaid\n' + d + '\n```').join('\n\n');
  await page.evaluate((text) => {
    window.__alerts = [];
    window.alert = (m) => window.__alerts.push(m);
    // Whatever markup of the diagrams reaches the live page while they are drawn.
    window.__seen = [];
    const note = (n) => {
      if (n.nodeType !== 1) return;
      for (const e of [n, ...n.querySelectorAll('*')]) {
        const on = [...e.attributes].filter((a) => /^on/i.test(a.name) || /javascript:/i.test(a.value));
        const drawing = /^dmmd-/.test(e.id) || /^(img|script)$/i.test(e.localName);
        const scripted = e.localName === 'iframe' && (e.getAttribute('sandbox') === null || /allow-scripts/.test(e.getAttribute('sandbox')));
        if (on.length > 0 || drawing || scripted) window.__seen.push(`${e.localName}#${e.id}${on.map((a) => `.${a.name}`).join('')}`);
      }
    };
    new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach(note))).observe(document, { childList: true, subtree: true });
    const bridge = window.__quarn.bridge;
    const ts = Date.now();
    bridge.getTranscript = async () => ({
      messages: [{ role: 'assistant', kind: 'text', text, tool: null, ts, error: false }], truncated: false, size: 1, unchanged: false,
    });
  }, text);
  await openConvo(page, 'demo-quest');
  const drawn = await settle(page, (n) => document.querySelectorAll('#convo .cv-mermaid svg, #convo .cv-mermaid-bad').length >= n, HOSTILE_DIAGRAMS.length);
  check(drawn, 'every hostile diagram is drawn or shown as text');
  // Loads that were started go on after drawing: give them time to fail and fire.
  for (let i = 0; i < 10; i++) await advance(page, 100);
  const r = await page.evaluate(() => ({
    pwned: window.__pwned,
    seen: window.__seen,
    alerts: window.__alerts.length,
    handlers: [...document.querySelectorAll('#convo .cv-mermaid *')].flatMap((n) => [...n.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${n.tagName}.${a.name}`)),
    frames: document.querySelectorAll('#convo .cv-mermaid img, #convo .cv-mermaid iframe, #convo .cv-mermaid script').length,
    strays: [...document.body.children].filter((n) => /^d?mmd-/.test(n.id)).length,
  }));
  check(r.pwned === undefined && r.alerts === 0, `no diagram markup ran without the policy (${r.pwned})`);
  check(r.seen.length === 0, `no markup of a diagram entered the live page while it was drawn (${r.seen})`);
  check(r.handlers.length === 0 && r.frames === 0, `no handler, picture or frame in a drawn diagram (${r.handlers}, ${r.frames})`);
  check(r.strays === 0, `the drawing leaves nothing in the page (${r.strays})`);
  await page.close();
}

async function chatting(page) {
  const sid = await page.evaluate(async () => {
    const c = await window.__quarn.bridge.chatOpen('/home/me/work/demo-app');
    const s = (await window.__quarn.bridge.getState()).adventurers.find((a) => a.id === c.sid);
    window.dispatchEvent(new CustomEvent('quarn:convo', { detail: s }));
    return c.sid;
  });
  await settle(page, () => !!document.querySelector('#convo .cv-sys'));
  check(await page.locator('#convo .cv-sys').first().textContent() === '아직 주고받은 말이 없어요', 'a new chat shows that nothing was said yet');
  check(await page.locator('#cv-status').textContent() === '대화창 · 보내면 바로 답해요', 'the chat status line');
  const input = page.locator('#cv-input');
  await input.fill('표 하나 그려 줘');
  await input.press('Enter');
  await settle(page, () => document.querySelector('#convo .cv-user .cv-bubble')?.textContent === '표 하나 그려 줘');
  check(await input.inputValue() === '', 'Enter sends and empties the input');
  check(await settle(page, () => document.querySelector('#cv-status')?.classList.contains('busy')), 'the status line shows the chat at work');
  await advance(page, 2000);
  check(await settle(page, () => [...document.querySelectorAll('#convo .cv-agent')].some((n) => n.textContent.includes('(데모 답)'))), 'the reply arrives through the change event');
  await page.locator('dialog#convo').screenshot({ path: path.join(out, 'convo-chat.png') });

  // 200 keys at 5 ms a key, ten times: each message goes out as typed.
  await page.evaluate(() => {
    const { bridge } = window.__quarn;
    const send = bridge.chatSend;
    window.__sent = [];
    bridge.chatSend = (sid, text, ...rest) => (window.__sent.push(text), send(sid, text, ...rest));
  });
  const letters = 'abcdefghijklmnopqrstuvwxyz0123456789';
  const typedRuns = [];
  for (let run = 0; run < 10; run++) {
    const line = Array.from({ length: 200 }, (_, i) => letters[(i * 7 + run) % letters.length]).join('');
    typedRuns.push(line);
    await input.click();
    await page.keyboard.type(line, { delay: 5 });
    await input.press('Enter');
    await settle(page, (n) => window.__sent.length >= n, run + 1);
  }
  const sentRuns = await page.evaluate(() => window.__sent);
  check(sentRuns.length === 10 && sentRuns.every((t, i) => t === typedRuns[i]),
    `ten runs of 200 keys typed at 5 ms a key are sent in their order (${sentRuns.filter((t, i) => t !== typedRuns[i]).length} differ)`);

  // Selected text holds the paint; releasing it shows what arrived meanwhile.
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('#convo .cv-user .cv-bubble'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.evaluate((sid) => window.__quarn.bridge.chatSend(sid, '두 번째 말'), sid);
  await advance(page, 2000);
  await settle(page, () => document.querySelector('#convo .cv-live')?.textContent !== '● 실시간');
  const heldState = await page.evaluate(() => ({
    live: document.querySelector('#convo .cv-live').textContent,
    shown: [...document.querySelectorAll('#convo .cv-user .cv-bubble')].some((n) => n.textContent === '두 번째 말'),
    kept: getSelection().toString(),
  }));
  check(heldState.live === '● 새 말 있음 — 고른 글을 풀면 보여요' && !heldState.shown && heldState.kept === '표 하나 그려 줘', `a selection holds the new messages back and stays (${JSON.stringify(heldState)})`);
  await page.evaluate(() => getSelection().removeAllRanges());
  check(await settle(page, () => [...document.querySelectorAll('#convo .cv-user .cv-bubble')].some((n) => n.textContent === '두 번째 말')
    && document.querySelector('#convo .cv-live').textContent === '● 실시간'), 'releasing the selection shows them and the live marker returns');

  // A pasted image becomes a chip and goes with the next message.
  await page.evaluate(async () => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 40, height: 30 });
    canvas.getContext('2d').fillRect(0, 0, 40, 30);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], '', { type: 'image/png' }));
    document.getElementById('cv-input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  check(await settle(page, () => document.querySelector('#convo .cv-chip-name')?.textContent === '붙여넣은 이미지-1.png'), 'a pasted image is attached under its pasted name');
  check(await page.locator('#convo .cv-chip img').count() === 1, 'the chip shows a thumbnail');
  await input.fill('이 그림 봐 줘');
  await input.press('Enter');
  await advance(page, 2000);
  check(await settle(page, () => [...document.querySelectorAll('#convo .cv-agent')].some((n) => n.textContent.includes('받은 것: 이미지 1장'))), 'the image goes with the message');
  check(await settle(page, () => [...document.querySelectorAll('#convo .cv-user .cv-bubble')].some((n) => n.textContent === '🖼 이미지 첨부')), 'an image-only turn shows as an attached picture');
  check(await page.locator('#convo .cv-atts').isHidden(), 'the attachment row empties after sending');

  // A draft outlives closing and a reload.
  await input.fill('나중에 보낼 말');
  await page.keyboard.press('Escape');
  // The dialog's close event, which stores the draft, comes as a task of its own after the key.
  check(await settle(page, (id) => JSON.parse(localStorage.getItem('tv.drafts.v1') ?? '{}')[id]?.text === '나중에 보낼 말', sid),
    'closing keeps the draft in storage');
  await openConvo(page, sid);
  check(await page.locator('#cv-input').inputValue() === '나중에 보낼 말', 'reopening shows the draft again');

  // Ending a chat leaves a past conversation with its resume button.
  await page.locator('#cv-chat-close').click();
  await settle(page, () => !!document.querySelector('#cv-resume'));
  check((await page.locator('#convo .cv-note').textContent()) === '대화를 끝냈어요. [대화창에서 이어 하기]로 언제든 그대로 이어 가요.', 'an ended chat offers to continue');
  await page.keyboard.press('Escape');
}

export async function run() {
  const page = await open('', { width: 1280, height: 1000 });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    window.__alerts = [];
    window.alert = (m) => window.__alerts.push(m);
  });
  page.on('dialog', (d) => {
    check(false, `a page dialog opened: ${d.message()}`);
    void d.dismiss();
  });
  await rendering(page);
  await chatting(page);
  await withoutPolicy();
  await page.reload();
  await until(page, () => !!window.__quarn);
  await page.close();
}
