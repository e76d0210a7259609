// Every command operation of the bridge with its parameters, which are also the argument keys
// of the native command. The command name is the operation's name in snake case unless listed
// in COMMAND_NAMES.

export const COMMAND_PARAMS = {
  getState: [],
  decide: ['reqId', 'decision'],
  answerQuestion: ['reqId', 'answers'],
  retryServer: [],
  quitApp: [],
  hookStatus: [],
  installHooks: [],
  removeHooks: [],
  installStatusline: [],
  removeStatusline: [],
  codexStatus: [],
  codexConnect: [],
  codexDisconnect: [],
  testRequest: [],
  getPrefs: [],
  setPrefs: ['changes'],
  setQuiet: ['minutes'],
  getLedger: ['range'],
  openFolder: ['path'],
  addAccount: ['dir'],
  removeAccount: ['dir'],
  cliStatus: [],
  startSession: ['dir'],
  pickFolder: ['title'],
  markSeen: ['sessionId'],
  listThemes: [],
  saveTheme: ['raw'],
  deleteTheme: ['id'],
  openThemesFolder: [],
  getUpdate: [],
  checkUpdate: [],
  installUpdate: [],
  setAutoUpdate: ['on'],
  sessionType: ['sessionId', 'text', 'key'],
  focusSession: ['sessionId'],
  openClaude: ['url'],
  openUrl: ['url'],
  termOpen: ['cwd', 'kind', 'resume', 'cols', 'rows', 'account'],
  termList: [],
  termSnapshot: ['id'],
  termWrite: ['id', 'data'],
  termResize: ['id', 'cols', 'rows'],
  termKill: ['id'],
  termClose: ['id'],
  sessionSend: ['sessionId', 'text'],
  sessionInterrupt: ['sessionId'],
  sessionSleep: ['sessionId'],
  recentSessions: [],
  chatOpen: ['cwd', 'options'],
  chatSend: ['sessionId', 'text', 'images', 'files'],
  chatInterrupt: ['sessionId'],
  chatClose: ['sessionId'],
  chatList: [],
  attachSave: ['name', 'data', 'session'],
  pickFiles: [],
  getTranscript: ['sessionId', 'knownSize'],
  getVault: [],
  refreshVault: [],
  getLimits: [],
  getDiary: [],
  getChanges: ['sessionId'],
  getTimeline: ['range', 'shift'],
  getBoard: ['root', 'force'],
  getGraph: ['sessionId'],
  phoneStatus: [],
  phonePair: [],
  phoneUnpair: [],
  phoneSet: ['changes'],
  phoneTestPush: [],
  getTeam: [],
  teamCreate: ['relay', 'displayName'],
  teamJoin: ['code', 'relay', 'displayName'],
  teamLeave: [],
  teamRotate: [],
  teamSet: ['changes'],
  teamApprover: ['pk', 'on'],
  teamTalker: ['pk', 'on'],
  teamDecide: ['member', 'rid', 'decision'],
  teamSend: ['member', 'session', 'text', 'images'],
  teamWatch: ['member', 'session', 'on'],
  teamFeed: ['member', 'session'],
  getWorkshop: [],
  saveAgent: ['def', 'oldPath'],
  deleteAgent: ['path'],
  mcpSave: ['scope', 'root', 'name', 'config'],
  mcpRemove: ['scope', 'root', 'name'],
  mcpCheck: ['root', 'name', 'confirm'],
  marketList: ['sort'],
  marketInstall: ['id'],
} as const satisfies Record<string, readonly string[]>;

export type CommandOp = keyof typeof COMMAND_PARAMS;

const COMMAND_NAMES: Partial<Record<CommandOp, string>> = {
  openClaude: 'open_url',
  getUpdate: 'update_status',
  checkUpdate: 'update_check',
  installUpdate: 'update_install',
  setAutoUpdate: 'update_auto',
  setQuiet: 'set_prefs',
};

export function snakeCase(name: string): string {
  return name.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());
}

export function commandName(op: CommandOp): string {
  return COMMAND_NAMES[op] ?? snakeCase(op);
}

type Args = Record<string, unknown>;

function orNull(v: unknown): unknown {
  return v === undefined ? null : v;
}

// Builds the argument record of one call; absent parameters travel as null so that the native
// side reads them as "not given".
export function commandArgs(op: CommandOp, params: unknown[]): Args {
  switch (op) {
    case 'setQuiet':
      return { quietMinutes: params[0] };
    case 'setPrefs':
    case 'teamSet':
      return { ...((params[0] as Args | undefined) ?? {}) };
    case 'phoneSet': {
      const changes = (params[0] as Args | undefined) ?? {};
      return { approve: orNull(changes.approve), push: orNull(changes.push) };
    }
    case 'chatOpen': {
      const options = (params[1] as Args | undefined) ?? {};
      return {
        cwd: params[0],
        account: orNull(options.account),
        resume: orNull(options.resume),
        fork: orNull(options.fork),
        agent: orNull(options.agent),
      };
    }
    default: {
      const args: Args = {};
      COMMAND_PARAMS[op].forEach((key, i) => (args[key] = orNull(params[i])));
      return args;
    }
  }
}
