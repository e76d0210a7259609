// The workshop in demo mode: an agent from a template saved, leaving a changed form asks once,
// MCP secrets masked until shown, a project server's check needs two presses, a bad address is
// refused before any command; then the theme settings' market shelf.
import { advance, check, open, out, until } from './harness.mjs';

const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t && !t.hidden ? t.textContent : null;
});

async function settle(page, ms = 50) {
  await advance(page, ms);
  for (let i = 0; i < 3; i++) await page.evaluate(() => 0);
}

async function openWorkshop(page) {
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quarn:poster-close')));
  await advance(page, 400);
  await page.click('#btn-workshop');
  await until(page, () => document.querySelector('#workshop[open] .ws-item'));
}

async function agents(page) {
  check((await page.locator('#ws-tab-agents').textContent()) === '하위 에이전트 2', 'agents: the tab counts the agents');
  await page.locator('.ws-template', { hasText: '코드 리뷰어' }).click();
  check(await page.locator('#ws-agent-name').inputValue() === 'code-reviewer', 'agents: the template fills the form');
  await page.locator('#workshop').screenshot({ path: `${out}/workshop-agents.png` });
  await page.click('#ws-agent-save');
  await until(page, () => document.querySelectorAll('#workshop .ws-item').length === 2 && document.querySelector('#workshop h3')?.textContent === '고치기 — code-reviewer');
  check((await toastText(page)) === '저장했어요 — 새로 여는 세션부터 /agents 에 보여요 (/home/me/.claude/agents/code-reviewer.md)', 'agents: saving names the file');

  // An unknown model stays a choice; a change in the form asks once before leaving it.
  await page.locator('.ws-item[data-path$="api-tester.md"]').click();
  check(await page.locator('#ws-agent-model').inputValue() === 'claude-opus-4', 'agents: an unknown model is kept as a choice');
  await page.locator('#ws-agent-desc').fill('바뀐 설명');
  await page.locator('.ws-item[data-path$="code-reviewer.md"]').click();
  check((await toastText(page)) === '고치던 내용을 저장하지 않았어요 — 한 번 더 누르면 버리고 넘어가요'
    && (await page.locator('#ws-agent-name').inputValue()) === 'api-tester', 'agents: the first press only warns');
  await page.locator('.ws-item[data-path$="code-reviewer.md"]').click();
  check(await page.locator('#ws-agent-name').inputValue() === 'code-reviewer', 'agents: the second press within 4 s moves on');

  const del = page.locator('#ws-agent-del');
  await del.click();
  check((await del.textContent()) === '한 번 더 누르면 지워요(사본은 backups 에)', 'agents: the first delete press arms');
  await del.click();
  await until(page, () => document.querySelectorAll('#workshop .ws-item').length === 1);
  check((await toastText(page)) === '지웠어요(사본은 backups 에)', 'agents: the second press deletes');
}

async function mcp(page) {
  await page.click('#ws-tab-mcp');
  await page.locator('.ws-item[data-name="filesystem"]').click();
  const secret = page.locator('.ws-pairs[data-pairs="env"] .ws-secret').first();
  check((await secret.textContent()) === '••••••', 'mcp: a variable value is masked');
  await page.locator('.ws-item[data-name="github"]').click();
  check((await page.locator('.ws-pairs[data-pairs="headers"] .ws-secret').first().textContent()) === '••••••', 'mcp: a header value is masked');
  await page.locator('#workshop').screenshot({ path: `${out}/workshop-mcp.png` });
  await page.locator('.ws-pairs[data-pairs="headers"] .ws-reveal').first().click();
  check((await page.locator('.ws-pairs[data-pairs="headers"] .ws-secret').first().textContent()) === 'Bearer ghp_demo0000000000000000', 'mcp: 보기 shows that one value');

  // A new project server, then its check with two presses.
  await page.click('#ws-mcp-new');
  await page.locator('#ws-mcp-place').selectOption({ label: 'tollvane-web — 프로젝트 공유(.mcp.json)' });
  await page.locator('#ws-mcp-name').fill('lint');
  await page.locator('#ws-mcp-cmd').fill('node');
  await page.locator('#ws-mcp-args').fill('srv.js\n\n--stdio');
  await page.click('#ws-mcp-save');
  await until(page, () => document.querySelector('#ws-mcp-check'));
  const saved = await page.evaluate(async () => (await window.__quarn.bridge.getWorkshop()).mcp.find((m) => m.name === 'lint'));
  check(saved?.scope === 'project' && JSON.stringify(saved.args) === '["srv.js","--stdio"]', 'mcp: the new server is saved with its arguments, empty lines dropped');
  const checkBtn = page.locator('#ws-mcp-check');
  await checkBtn.click();
  check((await checkBtn.textContent()) === "한 번 더 — 'node' 를 실제로 실행해요", 'mcp: a project server check arms first');
  await checkBtn.click();
  await until(page, () => document.querySelector('.ws-verdict'));
  check((await page.locator('.ws-verdict').textContent()) === '✓ 연결됐어요', 'mcp: the second press checks');

  // An address of another scheme is refused before any command.
  await page.locator('#workshop .ws-acts button', { hasText: '닫기' }).click();
  await page.click('#ws-mcp-new');
  await page.locator('#ws-mcp-kind').selectOption('http');
  await page.locator('#ws-mcp-name').fill('ftpish');
  await page.locator('#ws-mcp-url').fill('ftp://files.example');
  await page.click('#ws-mcp-save');
  await settle(page);
  const names = await page.evaluate(async () => (await window.__quarn.bridge.getWorkshop()).mcp.map((m) => m.name));
  check((await toastText(page)) === 'http(s) 주소를 적어 주세요' && !names.includes('ftpish'), 'mcp: an ftp address is refused and nothing saved');
}

async function skills(page) {
  await page.click('#ws-tab-skills');
  const shown = await page.locator('#workshop .ws-skill b').allTextContents();
  check(shown.join('|') === 'pdf-tools|release-notes', `skills: listed by place (${shown})`);
}

async function shelf(page) {
  await page.evaluate(() => {
    const b = window.__quarn.bridge;
    b.marketInstall = async (id) => {
      if (id === 'tea-house') throw '같은 id(tea-house)의 내 테마가 이미 있어 받지 않았어요 — 그 테마를 지우거나 id 를 바꾼 뒤 다시 받아 주세요';
      return id;
    };
  });
  await page.click('#btn-settings');
  await until(page, () => document.querySelector('#settings[open] #set-theme'));
  await page.locator('#set-theme .market-toggle').click();
  await until(page, () => document.querySelectorAll('#set-theme .market-card').length === 2);
  check((await page.locator('#set-theme .market-card[data-id="neon-arcade"] .line').textContent()) === '통과 / 막기 · pixelsmith · 받음 1280', 'shelf: the card line');
  await page.locator('#set-theme .market-card[data-id="tea-house"] .get').click();
  await settle(page);
  check((await toastText(page))?.startsWith('같은 id(tea-house)의 내 테마가 이미 있어') && !(await page.locator('#set-theme .market-card[data-id="tea-house"] .get').isDisabled()),
    'shelf: a refused install shows its text and the button comes back');
  await page.locator('#set-theme .market-card[data-id="neon-arcade"] .get').click();
  await settle(page);
  check((await toastText(page)) === "'네온 오락실' 테마를 받았어요 — 위에서 눌러 바꿔 보세요", 'shelf: an install toasts');
  await until(page, () => document.querySelectorAll('#set-theme .market-card').length === 2);
  check(true, 'shelf: stays open after the rebuild');

  await page.evaluate(() => {
    window.__quarn.bridge.marketList = async () => { throw '톨바네 서버에 닿지 않아요 — 서버와 주고받지 못했어요'; };
  });
  await page.locator('#set-theme .market-toggle').click();
  await page.locator('#set-theme .market-toggle').click();
  await until(page, () => document.querySelector('#set-theme .market-shelf .bad'));
  check((await page.locator('#set-theme .market-shelf .bad').textContent()) === '마켓을 열지 못했어요: 톨바네 서버에 닿지 않아요 — 서버와 주고받지 못했어요', 'shelf: a failing market says so');
}

export async function run() {
  const page = await open();
  await openWorkshop(page);
  await agents(page);
  await mcp(page);
  await skills(page);
  await page.click('#ws-close');
  await shelf(page);
  await page.close();
}
