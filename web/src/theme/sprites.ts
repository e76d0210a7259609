import { COURT, FANTASY, type Role, type Scene, type SpriteRole, type Theme } from './builtins';
import { currentTheme, roleOf } from './theme';

// Pixel figures: 14 body rows of 16 colour letters ("." transparent), with two leg rows below.

type Bodies = Record<SpriteRole, string[]>;

const HALL_BODIES: Bodies = {
  wizard: [
    '......kkk.......', '.....kHHHk......', '....kHHYHHk.....', '...kHHHHHHHk....', '..kkkkkkkkkkk...',
    '....kSSSSSk.....', '....kSESESk.....', '....kBSSSBk.W...', '...kRBBBBBRkWO..', '..kRRRBBBRRRkW..',
    '..kRrRRRRRrRkW..', '..kRrRRYRRrRkW..', '...kRRRRRRRk.W..', '...kkkkkkkkk.W..',
  ],
  knight: [
    '....kkkkkk......', '...kMMMMMMk.....', '...kMlMMMMk.....', '...kMkkkkMk.....', '...kMSESEMk.....',
    '...kMMMMMMk.....', '....kkmmkk......', '..kkPPPPPPkk....', '.kMkPPlPPPPkMk..', '.kMkPPPPPPPkMk..',
    '.kkkPpPPPpPkkk..', '...kPpPYPpPk....', '...kPPPPPPPk....', '...kkkkkkkkk....',
  ],
  archer: [
    '................', '.....kkkkk......', '....kHHHHHk.....', '...kHHhhhHHk....', '...kHkSSSkHk....',
    '...kHSESESHk.W..', '...kHSSSSSHk.Ww.', '....kHHHHHk..Ww.', '...kTTTTTTTk.Ww.', '..kTTtTTTtTTkWw.',
    '..kTkTTYTTkTkWw.', '...kkTTTTTkk.Ww.', '....kTtTtTk..W..', '....kkkkkkk.....',
  ],
  master: [
    '....kkkkkkkk....', '...kYYYYYYYYk...', '...kCCCCCCCCk...', '...kSSSSSSSSk...', '...kSEESSEESk...',
    '...kSSSSSSSSk...', '...kBBSssSBBk...', '...kBBBBBBBBk...', '..kCkBBBBBBkCk..', '.kCCCkBBBBkCCCk.',
    '.kCcCCkBBkCCcCk.', '.kCcCCCYYCCCcCk.', '.kCCCCCCCCCCCCk.', '.kkkkkkkkkkkkkk.',
  ],
};

const COURT_BODIES: Bodies = {
  wizard: [
    '....kkkkkkkk....', '...kHHHHHHHHk...', '..kkkkHHHHkkkk..', '....kHHHHHHk....', '....kSSSSSSk....',
    '....kSESSESk....', '....kSSSSSSk....', '.....kBBBBk.....', '...kRRBBBBRRk...', '..kRRRRBBRRRRk..',
    '..kRrRRYYRRrRk..', '..kRrRRRRRRrRk..', '...kRRRRRRRRk...', '...kkkkkkkkkk...',
  ],
  knight: [
    '................', '....kkkkkkk.....', '...kHHHHHHHk....', '...kkkkkkkkk....', '....kSSSSSk.....',
    '....kSESESk.....', '....kSSSSSk.....', '....kkWWWkk.....', '...kTTWWWTTk....', '..kTTTTWTTTTk...',
    '..kTtTTYTTtTk...', '..kTtTTTTTtTk...', '...kTTTTTTTk....', '...kkkkkkkkk....',
  ],
  archer: [
    '.....kkkkk......', '....kHHHHHk.....', '..kkkHHRHHkkk...', '....kkkkkkk.....', '....kSSSSSk..W..',
    '....kSESESk..Wk.', '....kSSSSSk..Wk.', '.....kkkkk...Wk.', '...kTTTTTTTk.Wk.', '..kTTRTTTRTTkWk.',
    '..kTkTTYTTkTkWk.', '...kkTTTTTkk.Wk.', '....kTTTTTk..W..', '....kkkkkkk.....',
  ],
  master: [
    '...kkkkkkkkkk...', '..kHHHHHHHHHHk..', '...kHHYHHYHHk...', '...kSSSSSSSSk...', '...kSEESSEESk...',
    '...kSSSSSSSSk...', '...kSSSssSSSk...', '....kkSSSSkk....', '..kkRRRRRRRRkk..', '.kRRRRGGGGRRRRk.',
    '.kRrRRGYYGRRrRk.', '.kRrRRGGGGRRrRk.', '.kRRRRRRRRRRRRk.', '.kkkkkkkkkkkkkk.',
  ],
};

export const LEGS = {
  stand: ['....kLLk.kLLk...', '....kkkk.kkkk...'],
  walkA: ['...kLLk...kLLk..', '...kkkk...kkkk..'],
  walkB: ['.....kLLkLLk....', '.....kkkkkkk....'],
};

const TINTS: Record<Scene, string[]> = {
  'quarn-hall': ['#6b4fc8', '#2f6fd0', '#1f9a8a', '#b8324a', '#d07a2a', '#4f9a3a', '#c04fa0', '#3c4a9e'],
  'joseon-court': ['#b8324a', '#3a5f9e', '#2f7a5a', '#6b3f8a', '#2a3f7a', '#4f8f8f', '#a0522d', '#7a6a2a'],
};

// Every built-in row must be 16 wide; the problems found are reported, not fixed.
export function spriteGridErrors(): string[] {
  const errs: string[] = [];
  const grids: [string, string[]][] = [];
  for (const [scene, bodies] of [['hall', HALL_BODIES], ['court', COURT_BODIES]] as const) {
    for (const [role, rows] of Object.entries(bodies)) grids.push([`${scene}.${role}`, rows]);
  }
  for (const [name, rows] of Object.entries(LEGS)) grids.push([`legs.${name}`, rows]);
  for (const [name, rows] of grids) {
    rows.forEach((row, i) => {
      if (row.length !== 16) errs.push(`${name} row ${i}: ${row.length}`);
    });
  }
  return errs;
}

export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

export function tintFor(seed: string, theme: Theme = currentTheme()): string {
  const list = theme.sprites.tints ?? TINTS[theme.scene];
  return list[fnv1a(seed) % list.length];
}

// Each channel times f; above 1 each channel moves toward 255 by (f - 1) of the distance.
export function shade(hex: string, f: number): string {
  const n = parseInt(hex.slice(1), 16);
  const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => {
    const v = f <= 1 ? c * f : c + (255 - c) * (f - 1);
    return Math.max(0, Math.min(255, Math.round(v)));
  });
  return '#' + ch.map((c) => c.toString(16).padStart(2, '0')).join('');
}

function roleColours(scene: Scene, role: SpriteRole, t: string): Record<string, string> {
  const hall = scene === 'quarn-hall';
  const common: Record<string, string> = { k: '#241c2c', S: '#f2c79c', E: '#2a2233', Y: hall ? '#f4c542' : '#e0b23a' };
  if (!hall) Object.assign(common, { H: '#1d1d24', L: '#1d1d24', s: '#3a2a20' });
  const own: Record<string, string> = hall
    ? {
        wizard: { H: t, R: t, r: shade(t, 0.72), B: '#ece9f2', O: '#7fe7ff', W: '#8a5a2b', L: '#4a3a5a' },
        knight: { P: t, p: shade(t, 0.7), M: '#cfd6e0', m: '#8691a3', l: '#f3f7fb', L: '#5d6677' },
        archer: { H: t, h: shade(t, 0.72), T: '#8a6a3e', t: '#6a4f2c', W: '#9b6b35', w: '#efe7d2', L: '#5a4430' },
        master: { S: '#e8b98c', s: '#c9946a', B: '#ddd8cf', C: '#8e2b3a', c: '#6b1f2b' },
      }[role]
    : {
        wizard: { R: t, r: shade(t, 0.72), B: '#f2efe6' },
        knight: { T: t, t: shade(t, 0.72), W: '#f2efe6' },
        archer: { R: '#c0392b', T: t, W: '#8a5a2b' },
        master: { S: '#e8b98c', R: '#b8282a', r: '#8a1c1e', G: '#a8761a' },
      }[role];
  return { ...common, ...own };
}

export type Pose = 'stand' | 'walkA' | 'walkB' | 'idleLow' | 'bodyOnly';

// The 16 rows of a figure in one pose, with the colours of each letter.
export function figureGrid(theme: Theme, role: SpriteRole, tint: string, pose: Pose): { rows: string[]; colours: Record<string, string> } {
  const builtin = (theme.scene === 'joseon-court' ? COURT_BODIES : HALL_BODIES)[role];
  const body = theme.sprites[role] ?? builtin;
  const colours = { ...roleColours(theme.scene, role, tint), ...(theme.sprites.colors ?? {}) };
  let rows: string[];
  if (pose === 'bodyOnly') rows = ['.'.repeat(16), '.'.repeat(16), ...body];
  else if (pose === 'idleLow') rows = ['.'.repeat(16), ...body.slice(0, 13), ...LEGS.stand];
  else rows = [...body, ...LEGS[pose]];
  return { rows, colours };
}

export function drawGrid(ctx: CanvasRenderingContext2D, rows: string[], colours: Record<string, string>, flip = false): void {
  rows.forEach((row, y) => {
    for (let x = 0; x < 16; x++) {
      const c = colours[row[x]];
      if (row[x] === '.' || !c) continue;
      ctx.fillStyle = c;
      ctx.fillRect(flip ? 15 - x : x, y, 1, 1);
    }
  });
}

export function figureCanvas(theme: Theme, role: SpriteRole, tint: string, pose: Pose, flip = false): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = 16;
  canvas.height = 16;
  const ctx = canvas.getContext('2d');
  if (ctx) {
    const { rows, colours } = figureGrid(theme, role, tint, pose);
    drawGrid(ctx, rows, colours, flip);
  }
  return canvas;
}

export function themeAvatar(theme: Theme, role: SpriteRole, seed: string): HTMLCanvasElement {
  const canvas = figureCanvas(theme, role, tintFor(seed, theme), role === 'master' ? 'bodyOnly' : 'stand');
  canvas.className = 'avatar';
  return canvas;
}

export function avatarCanvas(agent: string, sessionId: string): HTMLCanvasElement {
  return themeAvatar(currentTheme(), roleOf(agent), sessionId);
}

export function builtinTheme(scene: Scene): Theme {
  return scene === 'joseon-court' ? COURT : FANTASY;
}

export type { Role };
