import { blankSession } from './demoData';
import { folderName } from '../ui/helpers';
import type { DemoHub, DemoOps } from './demoHub';
import { demoReply, msg, userTurns } from './demoTranscript';
import type { ChatInfo, ImageIn, Msg } from './types';

export const REPLY_DELAY_MS = 1800;
const DATA_DIR = '/home/me/.local/share/com.ostrel.brisquarn';

export interface ChatOpenOptions {
  account?: string;
  resume?: string;
  fork?: boolean;
  agent?: string;
}

interface DemoChat {
  info: ChatInfo;
  turns: Msg[];
  replies: ReturnType<typeof setTimeout>[];
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

// Cleans a file name the way the native side does before saving an attachment.
function attachmentName(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? '';
  const clean = Array.from(base.replace(/[\u0000-\u001f\u007f-\u009f<>:"|?*]/g, '_').replace(/^\.+|\.+$/g, ''))
    .slice(0, 120)
    .join('');
  return clean || '첨부';
}

// Chat windows of the demo: each message gets a canned reply after a short pause.
export function demoChats(hub: DemoHub) {
  const chats: DemoChat[] = [];

  const infos = (): ChatInfo[] => chats.map((c) => ({ ...c.info }));
  const pushList = () => hub.fire('onChatList', infos());
  const openChat = (sessionId: string) => chats.find((c) => c.info.sid === sessionId && c.info.exited === null);

  function changed(chat: DemoChat): void {
    chat.info.lastEvent = Date.now();
    hub.fire('onChatChanged', chat.info.sid);
    pushList();
    hub.pushState();
  }

  // A resumed session that is still in the list (live elsewhere or in an open chat) is forked,
  // so that its record is not taken over.
  async function chatOpen(cwd: string, options: ChatOpenOptions | null = null): Promise<ChatInfo> {
    const opts = options ?? {};
    const resumed = opts.resume ? hub.find(opts.resume) : undefined;
    const fresh = !opts.resume || !!opts.fork || (!!resumed && resumed.status !== 'leaving');
    const id = chats.length + 1;
    const sid = fresh ? `chat-demo-${id}` : (opts.resume as string);
    const now = Date.now();
    const chat: DemoChat = {
      info: {
        id, agent: opts.agent === 'codex' ? 'codex' : 'claude', sid, cwd, account: opts.account ?? '기본', pid: 5000 + id,
        started: now, exited: null, busy: false, queued: 0, activity: null, error: null, lastEvent: now,
        forkedFrom: opts.resume && fresh ? opts.resume : null,
      },
      turns: [],
      replies: [],
    };
    chats.push(chat);
    hub.put({
      ...blankSession(sid, folderName(cwd) || '새 대화', now),
      agent: chat.info.agent, account: chat.info.account, cwd, chat: id,
    });
    hub.pushState();
    pushList();
    return { ...chat.info };
  }

  function reply(chat: DemoChat, text: string, images: number, files: number): void {
    chat.turns.push(msg('assistant', 'text', demoReply(text, images, files), Date.now()));
    chat.replies.shift();
    if (chat.replies.length === 0) {
      chat.info.busy = false;
      chat.info.activity = null;
      const s = hub.find(chat.info.sid);
      if (s) s.status = 'returned';
    }
    changed(chat);
  }

  async function chatSend(sessionId: string, text: string, imagesIn: ImageIn[] | null = null, filesIn: string[] | null = null): Promise<null> {
    const images = imagesIn ?? [];
    const files = filesIn ?? [];
    const chat = openChat(sessionId);
    const s = hub.find(sessionId);
    if (!chat || !s) throw '대화창에서 연 세션이 아니에요';
    chat.turns.push(...userTurns(text, images.length, files, Date.now()));
    chat.info.busy = true;
    chat.info.activity = '생각하는 중';
    s.status = 'questing';
    s.updated = Date.now();
    chat.replies.push(setTimeout(() => reply(chat, text, images.length, files.length), REPLY_DELAY_MS));
    changed(chat);
    return null;
  }

  function stopReplies(chat: DemoChat): void {
    chat.replies.forEach(clearTimeout);
    chat.replies = [];
    chat.info.busy = false;
    chat.info.activity = null;
  }

  async function chatInterrupt(sessionId: string): Promise<null> {
    const chat = openChat(sessionId);
    if (!chat || !chat.info.busy) throw '지금 하던 일이 없어요';
    stopReplies(chat);
    chat.turns.push(msg('user', 'text', '[Request interrupted by user]', Date.now()));
    const s = hub.find(sessionId);
    if (s) s.status = 'returned';
    changed(chat);
    return null;
  }

  async function chatClose(sessionId: string): Promise<null> {
    const chat = openChat(sessionId);
    if (!chat) throw '열려 있는 대화창을 찾지 못했어요';
    stopReplies(chat);
    chat.info.exited = Date.now();
    const s = hub.find(sessionId);
    if (s) s.status = 'leaving';
    changed(chat);
    return null;
  }

  async function attachSave(name: string, _data: string, session: string | null = null): Promise<string> {
    const now = new Date();
    const folder = session && openChat(session)
      ? `chat-${session.replace(/[^A-Za-z0-9-]/g, '').slice(0, 80)}`
      : `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
    const stamp = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}${pad(now.getMilliseconds(), 3)}`;
    return `${DATA_DIR}/attachments/${folder}/${stamp}-${attachmentName(name)}`;
  }

  // The session's own turns when it was opened in a chat window, newest chat first.
  function turnsOf(sessionId: string): Msg[] | undefined {
    return [...chats].reverse().find((c) => c.info.sid === sessionId)?.turns;
  }

  const ops: DemoOps = {
    chatOpen, chatSend, chatInterrupt, chatClose, attachSave,
    chatList: async () => infos(),
    pickFiles: async () => ['/home/me/Pictures/screenshot.png'],
  };
  return { ops, turnsOf };
}
