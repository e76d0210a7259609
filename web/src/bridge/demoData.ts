import type { Adventurer, HookStatus, PendingAsk, Prefs, QuestionCard, RecentSession } from './types';

// Sample data of the demo bridge.

const MIN = 60_000;

export function blankSession(id: string, name: string, now: number): Adventurer {
  return {
    id, agent: 'claude', account: '기본', machine: '내 PC', name, cwd: '', status: 'idle',
    tool: null, note: '', updated: now, pending: [], terminalWait: false, terminalWhy: '',
    costKrw: 0, contextPct: null, model: null, memMb: 0, companions: [], entry: '', hostId: '',
    canType: false, question: null, term: null, chat: null, goals: [], unseen: false,
  };
}

function ask(reqId: number, tool: string, summary: string, since: number, more: Partial<PendingAsk> = {}): PendingAsk {
  return {
    reqId, tool, summary, since, alwaysLabel: null, risks: [], priorAllows: 0, priorDenies: 0,
    suggestAlways: false, detail: [], ...more,
  };
}

export const IDLE_SAMPLE = 'demo-idle';

function twoPartQuestion(now: number): QuestionCard {
  return {
    text: '어떤 방식으로 배포할까요?',
    options: ['스테이징 먼저', '바로 운영', '미루기'],
    reqId: 9001,
    since: now - 40_000,
    items: [
      {
        question: '어떤 방식으로 배포할까요?', header: '배포', multi: false,
        options: [
          { label: '스테이징 먼저', description: '검증 뒤 운영으로' },
          { label: '바로 운영', description: '지금 바로 내보내기' },
          { label: '미루기' },
        ],
      },
      {
        question: '함께 돌릴 검사를 고르세요', header: '검사', multi: true,
        options: [
          { label: '단위 시험' },
          { label: '통합 시험', description: '10분 정도 걸려요' },
          { label: '린트' },
        ],
      },
    ],
  };
}

export function sampleSessions(now: number): Adventurer[] {
  const s = (id: string, name: string, more: Partial<Adventurer>): Adventurer => ({ ...blankSession(id, name, now), ...more });
  return [
    s('demo-quest', '[tollvane-web]', {
      status: 'questing', tool: 'Edit', cwd: '/home/me/work/tollvane-web', costKrw: 1840, contextPct: 46,
      model: 'claude-opus-4', memMb: 412, term: 1, updated: now - 20_000,
      companions: [
        { id: 'c1', kind: 'Explore', tool: 'Grep', done: false, since: now - 90_000 },
        { id: 'c2', kind: 'test-runner', tool: 'Bash', done: true, since: now - 200_000 },
      ],
      goals: [
        { id: 'g1', text: '목록 정렬 고치기', status: 'completed' },
        { id: 'g2', text: '포스터 키보드', status: 'completed' },
        { id: 'g3', text: '홀 장면 그리기', status: 'in_progress' },
        { id: 'g4', text: '테마 고르기 창', status: 'pending' },
        { id: 'g5', text: '시험 돌리기', status: 'pending' },
      ],
    }),
    s('demo-await', '[api-server]', {
      status: 'awaiting', tool: 'Bash', cwd: '/home/me/work/api-server', costKrw: 920, contextPct: 83,
      model: 'claude-sonnet-4', memMb: 300, updated: now - 60_000, chat: null,
      pending: [
        ask(101, 'Bash', 'rm -rf build && npm run build', now - 45_000, {
          alwaysLabel: 'Bash(npm run build:*)', risks: ['파일 삭제'], priorAllows: 4, priorDenies: 0,
          suggestAlways: true,
          detail: [
            { label: '명령', text: 'rm -rf build && npm run build', code: true },
            { label: '설명', text: '빌드 폴더를 지우고 다시 빌드해요', code: false },
          ],
        }),
      ],
    }),
    s('demo-back', '[docs]', {
      status: 'returned', unseen: true, entry: 'cli', machine: '작업실-PC', cwd: '/home/me/docs',
      costKrw: 310, contextPct: 22, model: 'claude-sonnet-4', updated: now - 5 * MIN,
    }),
    s('demo-work2', '[billing]', {
      status: 'questing', tool: 'Read', account: 'work', cwd: '/home/me/company/billing', costKrw: 2650,
      contextPct: 61, model: 'claude-opus-4', updated: now - 10_000,
    }),
    s('demo-hurt', '[crawler]', {
      status: 'injured', note: 'API 과부하', agent: 'codex', cwd: '/home/me/work/crawler', costKrw: 120,
      updated: now - 3 * MIN,
    }),
    s(IDLE_SAMPLE, '[notes]', { status: 'idle', cwd: '/home/me/notes', updated: now - 30 * MIN }),
    s('demo-term', '[infra]', {
      status: 'awaiting', terminalWait: true, terminalWhy: 'timeout', canType: true, entry: 'cli',
      cwd: '/home/me/infra', updated: now - 7 * MIN,
    }),
    s('demo-ask', '[shop]', {
      status: 'awaiting', terminalWait: true, terminalWhy: 'question', agent: 'codex', cwd: '/home/me/shop',
      updated: now - MIN, question: twoPartQuestion(now),
    }),
  ];
}

export function defaultDemoPrefs(themeId: string, themeChosen: boolean, guideSeen: boolean): Prefs {
  return {
    mini: false, alwaysOnTop: false, notify: true, notifyDone: false, waitSecs: 0, budgetKrw: 500000,
    posterAuto: true, themeId, themeChosen, sleepIdleMin: 0, guideSeen, quietUntil: 0,
  };
}

export function sampleHookStatus(installed: boolean, statusline: boolean): HookStatus {
  return {
    installed, settingsPath: '~/.claude/settings.json', backupPath: '~/.claude/settings.json.bak', port: 47821,
    error: null, statusline: statusline ? 'ours' : 'none',
    accounts: [
      { label: '기본', display: '기본', dir: '/home/me/.claude', auto: true, installed, used: true, current: true, statusline: statusline ? 'ours' : 'none' },
      { label: 'work', display: 'work', dir: '/home/me/.claude-work', auto: true, installed, used: true, current: true, statusline: statusline ? 'ours' : 'none' },
    ],
  };
}

export function sampleRecent(now: number): RecentSession[] {
  const r = (id: string, agent: string, cwd: string, title: string, ago: number, prompts: number): RecentSession => ({
    agent, id, cwd, folder: cwd.split('/').pop() ?? '', title, account: '기본', first: now - ago - 3_600_000,
    last: now - ago, prompts, live: false,
  });
  return [
    r('past-1', 'claude', '/home/me/work/tollvane-web', '테마 색 바꾸기', 2 * 3_600_000, 12),
    r('past-2', 'codex', '/home/me/work/crawler', '수집 주기 조정', 26 * 3_600_000, 4),
    r('past-3', 'claude', '/home/me/docs', '설치 안내 고치기', 4 * 86_400_000, 7),
    r('past-4', 'claude', '/home/me/work/api-server', '로그인 오류 찾기', 9 * 86_400_000, 20),
  ];
}
