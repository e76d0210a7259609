import type { CostSummary, JournalEntry, LedgerStats, LimitsMap, MarketTheme, UpdateStatus } from './types';

// Sample money, limits, ledger, update and market records of the demo.

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

function isoDate(t: number): string {
  const d = new Date(t);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// This month is 20 % over the 500,000 won budget.
export function sampleVault(now: number): CostSummary {
  return {
    todayUsd: 14.2, monthUsd: 434.78, todayKrw: 19596, monthKrw: 600000, rate: 1380, rateDate: isoDate(now), rateSource: 'live',
    byModel: [
      { model: 'Claude Opus 4', usd: 300, krw: 414000 },
      { model: 'Claude Sonnet 4', usd: 120.5, krw: 166290 },
      { model: 'GPT-5 Codex', usd: 14.28, krw: 19710 },
    ],
    unknownModels: ['claude-experimental-x'],
    scannedFiles: 184, scanning: false, weekKrw: 152000, lastWeekKrw: 131000,
    byProject: [
      { name: 'tollvane-web', krw: 268000 }, { name: 'billing', krw: 171000 }, { name: 'api-server', krw: 104000 },
      { name: 'docs', krw: 57000 },
    ],
    byAccount: [{ name: '기본', krw: 429000 }, { name: 'work', krw: 171000 }],
    budgetKrw: 500000, budgetPct: 120,
  };
}

export function sampleLimits(now: number): LimitsMap {
  return {
    기본: {
      fiveHour: { usedPct: 62, resetsAt: now + 75 * MIN }, sevenDay: { usedPct: 38, resetsAt: now + 2 * DAY + 3 * HOUR },
      spendPct: null, spendUsedUsd: null, spendLimitUsd: null, updated: now - 30_000,
    },
    work: {
      fiveHour: { usedPct: 91, resetsAt: now + 20 * MIN }, sevenDay: { usedPct: 84, resetsAt: now + 4 * DAY },
      spendPct: 45, spendUsedUsd: 90, spendLimitUsd: 200, updated: now - MIN,
    },
  };
}

function rangeStart(range: string, now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  if (range === 'week') d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  if (range === 'month') d.setDate(1);
  return d.getTime();
}

function decision(ts: number, sid: string, name: string, cwd: string, tool: string, key: string, result: string, via: string, waitMs: number): JournalEntry {
  return { ts, sid, name, cwd, kind: 'decision', tool, key, result, via, waitMs };
}

function recentDecisions(now: number): JournalEntry[] {
  const web = ['demo-quest', '[tollvane-web]', '/home/me/work/tollvane-web'] as const;
  const api = ['demo-await', '[api-server]', '/home/me/work/api-server'] as const;
  const shop = ['demo-ask', '[shop]', '/home/me/shop'] as const;
  return [
    decision(now - 2 * MIN, ...web, 'Bash', 'npm test', 'allow', 'app', 4_000),
    decision(now - 9 * MIN, ...api, 'Bash', 'npm run build', 'always', 'app', 12_000),
    decision(now - 25 * MIN, ...web, 'Write', 'src/hall/scene.ts', 'allow', 'terminal', 0),
    decision(now - 41 * MIN, ...shop, 'AskUserQuestion', '어떤 방식으로 배포할까요?', 'answer', 'phone', 65_000),
    decision(now - 70 * MIN, ...api, 'Bash', 'rm -rf node_modules', 'deny', 'app', 31_000),
    decision(now - 2 * HOUR, ...web, 'WebFetch', 'https://example.com/docs', 'allow', 'team', 48_000),
    decision(now - 3 * HOUR, ...api, 'Edit', 'src/auth/login.ts', 'timeout', 'terminal', 600_000),
    decision(now - 5 * HOUR, ...shop, 'Bash', 'git push', 'closed', 'terminal', 20_000),
  ];
}

// The counts grow with the range so that switching tabs visibly changes them.
export function sampleLedger(range: string, now: number): LedgerStats {
  const f = range === 'month' ? 22 : range === 'week' ? 6 : 1;
  return {
    since: rangeStart(range, now), decisions: 14 * f, allowed: 9 * f, always: 2 * f, denied: 2 * f, inApp: 10 * f,
    inTerminal: 3 * f, unknown: f, waitTotalMs: 14 * f * 38_000, waitMedianMs: 21_000, waitMaxMs: 600_000, turns: 31 * f,
    recent: recentDecisions(now),
  };
}

export function sampleUpdate(ready: boolean, now: number): UpdateStatus {
  return {
    current: '0.2.7', available: ready ? '0.2.8' : null, notes: ready ? '팀 창이 빨라지고 폰 알림이 더 정확해졌어요.' : null, ready,
    checking: false, error: null, managed: false, auto: true, checked: now - 2 * HOUR,
  };
}

const MARKET: MarketTheme[] = [
  {
    id: 'neon-arcade', name: '네온 오락실', description: '어두운 오락실에 네온이 번쩍여요.', author: 'pixelsmith', downloads: 1280,
    preview: {
      palette: { parch: '#1b1f3a', wood: '#ff3e9d', seal: '#00e5ff', gold: '#ffe066', bg: '#0d0f1f' },
      terms: { approve: '통과', deny: '막기' },
    },
  },
  {
    id: 'tea-house', name: '찻집', description: '따뜻한 찻집에서 주문을 받아요.', author: '다도', downloads: 430,
    preview: {
      palette: { parch: '#f4ead5', wood: '#7a4b2a', seal: '#b33a3a', gold: '#d8a657', bg: '#e9dcc3' },
      terms: { approve: '내드림', deny: '사양' },
    },
  },
];

// "new" lists the newest first; everything else the most downloaded first.
export function sampleMarket(sort: string): MarketTheme[] {
  const list = structuredClone(MARKET);
  return sort === 'new' ? list.reverse() : list;
}
