// The preferences and the hook, CLI and Codex states.

export interface Prefs {
  mini: boolean;
  alwaysOnTop: boolean;
  notify: boolean;
  notifyDone: boolean;
  waitSecs: number;
  budgetKrw: number;
  posterAuto: boolean;
  themeId: string;
  themeChosen: boolean;
  sleepIdleMin: number;
  guideSeen: boolean;
  quietUntil: number;
  quietHours?: number[];
  uiScale?: number;
  motion?: 'auto' | 'full' | 'calm';
  look?: 'game' | 'soft';
}

export interface HookAccount {
  label: string;
  display: string;
  dir: string;
  auto: boolean;
  installed: boolean;
  used: boolean;
  current: boolean;
  statusline: string;
}

export interface HookStatus {
  installed: boolean;
  settingsPath: string;
  backupPath: string | null;
  port: number;
  error: string | null;
  statusline: 'none' | 'ours' | 'foreign';
  accounts: HookAccount[];
}

export interface CliStatus {
  claude: string | null;
  codex: string | null;
  home: string | null;
  claudeLogin: boolean | null;
  codexLogin: boolean | null;
  claudeApp: boolean; // a program takes claude:// links here (the Claude desktop app)
}

export interface CodexStatus {
  found: boolean;
  installed: boolean;
  current: boolean;
  trustRecorded: boolean;
  trusted: number;
  total: number;
  hooksPath: string;
  error: string | null;
}
