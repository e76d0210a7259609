// The two built-in themes.

export const TERM_KEYS = [
  'app', 'hall', 'master', 'member', 'approve', 'always', 'deny', 'approveAll', 'denyAll', 'request',
  'requestKicker', 'question', 'questionKicker', 'stampApprove', 'stampAlways', 'stampDeny', 'seal',
  'questing', 'awaiting', 'returned', 'injured', 'idle', 'board', 'desk', 'gate', 'infirmary', 'vault',
  'vaultShort', 'ledger', 'stamina', 'newQuest', 'sayAwaiting', 'sayQuesting', 'sayAccepted', 'sayDone',
  'sayHurt', 'sayHello', 'sayAsk', 'answer', 'stampAnswer', 'wizard', 'knight', 'archer', 'companion', 'guide',
] as const;
export type TermKey = (typeof TERM_KEYS)[number];
export type Terms = Record<TermKey, string>;

const FANTASY_TERMS = [
  '톨바네', '쿼른 홀', '쿼른장', '모험가', '결재', '늘 허용', '반려', '모두 결재', '모두 반려', '결재 요청',
  '쿼른장의 결재가 필요해요', '질문', '모험가가 묻고 있어요', '결재', '상시 결재', '반려', '印',
  '원정', '결재 대기', '귀환', '부상', '대기', '의뢰 게시판', '쿼른장 책상', '원정 출구', '치료소', '쿼른 금고',
  '금고', '결재 장부', '스태미나', '새 원정', '결재!', '원정 중', '의뢰 수락!', '의뢰 완료!',
  '부상', '안녕하세요!', '질문!', '답하기', '답변', '마법사', '기사', '궁수', '동료', '쿼른 접수원',
];

const COURT_TERMS = [
  '톨바네', '어전', '전하', '신하', '헴라', '늘 헴라', '불허', '모두 헴라', '모두 불허', '상소',
  '전하의 헴라를 청하옵니다', '여쭘', '신하가 여쭙고 있사옵니다', '헴라', '늘 헴라', '불허', '御',
  '직무', '상소 대기', '복명', '와병', '대기', '방(榜)', '용상', '궐문', '내의원', '내탕고',
  '내탕고', '승정원일기', '기력', '새 하명', '상소요!', '직무 중', '분부 받잡겠나이다', '복명이오!',
  '와병', '문안 드리옵니다', '여쭙니다!', '하교 내리기', '하교', '문관', '사관', '무관', '서리', '도승지',
];

function termTable(texts: string[]): Terms {
  return Object.fromEntries(TERM_KEYS.map((k, i) => [k, texts[i]])) as Terms;
}

export const PALETTE_KEYS = ['ink', 'wood', 'wood2', 'parch', 'parch2', 'seal', 'gold', 'muted', 'ok', 'bg'] as const;
export type PaletteKey = (typeof PALETTE_KEYS)[number];
export const PALETTE_PROPS: Record<PaletteKey, string> = {
  ink: '--ink', wood: '--wood', wood2: '--wood-2', parch: '--parch', parch2: '--parch-2', seal: '--seal',
  gold: '--gold', muted: '--muted', ok: '--ok', bg: '--bg',
};

export const SCENE_KEYS = [
  'wall', 'wallLine', 'trim', 'floor', 'floorLine', 'floorSeam', 'rug', 'rugIn', 'rugTrim', 'banner', 'accent',
  'sky', 'hill', 'desk', 'deskTop', 'furniture',
] as const;
export type SceneKey = (typeof SCENE_KEYS)[number];

function zip<K extends string>(keys: readonly K[], values: string[]): Record<K, string> {
  return Object.fromEntries(keys.map((k, i) => [k, values[i]])) as Record<K, string>;
}

export type Role = 'wizard' | 'knight' | 'archer';
export type SpriteRole = Role | 'master';
export type Scene = 'quarn-hall' | 'joseon-court';

export interface ThemeSprites {
  wizard?: string[];
  knight?: string[];
  archer?: string[];
  master?: string[];
  colors?: Record<string, string>;
  tints?: string[];
}

export interface Theme {
  schema: 1;
  id: string;
  name: string;
  author?: string;
  description?: string;
  scene: Scene;
  poster: 'bounty' | 'scroll';
  agents: Record<string, Role>;
  terms: Terms;
  palette: Record<PaletteKey, string>;
  sceneColors: Record<SceneKey, string>;
  sprites: ThemeSprites;
  displayFont: string;
}

const AGENTS: Record<string, Role> = { claude: 'wizard', codex: 'archer', gemini: 'knight' };

export const FANTASY: Theme = {
  schema: 1,
  id: 'fantasy-quarn',
  name: '판타지 쿼른',
  author: '톨바네',
  description: '모험가 쿼른 홀 — 쿼른장 책상 앞에서 결재, 의뢰 게시판, 원정 출구',
  scene: 'quarn-hall',
  poster: 'bounty',
  agents: { ...AGENTS },
  terms: termTable(FANTASY_TERMS),
  palette: zip(PALETTE_KEYS, ['#2b2233', '#3e2a1f', '#5a3f2e', '#f4ead2', '#e8dcc0', '#c0392b', '#f4c542', '#6b5d52', '#25743f', '#1b1522']),
  sceneColors: zip(SCENE_KEYS, [
    '#5a3f2e', '#4b3426', '#3e2a1f', '#a6743f', '#8d5f31', '#93643a', '#7d2f3a', '#943b47', '#c9a25a', '#2f5fa6',
    '#f4c542', '#7cc6ee', '#5fae4a', '#6a3f22', '#9a6236', '#7a4a28',
  ]),
  sprites: {},
  displayFont: '"Batang", "바탕", "Nanum Myeongjo", Georgia, serif',
};

export const COURT: Theme = {
  schema: 1,
  id: 'joseon-court',
  name: '조선 어전',
  author: '톨바네',
  description: '일월오봉도 앞 용상 — 신하가 상소를 올리면 전하가 헴라하거나 불허한다',
  scene: 'joseon-court',
  poster: 'scroll',
  agents: { ...AGENTS },
  terms: termTable(COURT_TERMS),
  palette: zip(PALETTE_KEYS, ['#1f1a17', '#2e1d14', '#6b2a1f', '#f3ead8', '#e4d8bd', '#b3261e', '#d9a520', '#6a5a4a', '#2f6f4e', '#121419']),
  sceneColors: zip(SCENE_KEYS, [
    '#b8a27e', '#a48d68', '#7a2a1e', '#9a6a3c', '#7f5530', '#8a5d34', '#3f5f86', '#4d6f99', '#d9a520', '#2a6a5a',
    '#d9a520', '#9fc7d9', '#3f7d5c', '#7a2a1e', '#a63a26', '#5a2f1a',
  ]),
  sprites: {},
  displayFont: '"Gungsuh", "궁서", "GungSeo", "Batang", serif',
};

export const BUILTIN_THEMES: Theme[] = [FANTASY, COURT];
