// The demo bridge inside the real page: a chat answered after its pause, a terminal's output
// decoded from base64, and the team and update switches of the address.
import { advance, check, open } from './harness.mjs';

export async function run() {
  const page = await open('?team&update');

  const sent = await page.evaluate(async () => {
    const b = window.__quarn.bridge;
    const { sid } = await b.chatOpen('/home/me/work/demo-app');
    await b.chatSend(sid, '안녕하세요', [], ['/home/me/notes.txt']);
    return { sid, busy: (await b.chatList()).find((c) => c.sid === sid).busy };
  });
  await advance(page, 2000);
  const chat = await page.evaluate(async ({ sid, busy }) => {
    const b = window.__quarn.bridge;
    const page = await b.getTranscript(sid, null);
    return { busy, texts: page.messages.map((m) => m.text), status: (await b.getState()).adventurers.find((s) => s.id === sid).status };
  }, sent);
  check(chat.busy && chat.texts[0] === '안녕하세요\n\n첨부 파일:\n- /home/me/notes.txt', 'demo chat: the sent turn with its file list, busy meanwhile');
  check(chat.texts[1]?.startsWith('(데모 답) 받은 것: 파일 1개 · "안녕하세요"') && chat.status === 'returned', 'demo chat: the reply after 1.8 s, session returned');

  const opened = await page.evaluate(async () => {
    const b = window.__quarn.bridge;
    window.__termOut = '';
    b.onTermData((id, data) => {
      if (id === 2) window.__termOut += new TextDecoder().decode(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
    });
    const info = await b.termOpen('/home/me/작업', 'claude', null, 80, 24);
    return { id: info.id, title: info.title };
  });
  await advance(page, 100);
  const term = await page.evaluate(async ({ id, title }) => {
    await window.__quarn.bridge.termWrite(id, '네\r');
    return { title, out: window.__termOut };
  }, opened);
  check(term.title === 'Claude · 작업' && term.out.includes('\x1b[33m데모 터미널') && term.out.endsWith('> 네\r\n'), 'demo terminal: banner and echo survive base64 of UTF-8');

  const switches = await page.evaluate(async () => {
    const b = window.__quarn.bridge;
    return { team: await b.getTeam(), update: await b.getUpdate() };
  });
  check(switches.team.enabled && switches.team.members.length === 4, 'demo ?team: team mode on with four members');
  check(switches.update.available === '0.2.8' && switches.update.ready, 'demo ?update: 0.2.8 ready to install');
  await page.close();
}
