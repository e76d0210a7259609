// Every subscription operation of the bridge: the native events it listens to and what its
// handler receives of each event (null: the handler is not called).

type Pass = (payload: unknown) => unknown[] | null;

const payload: Pass = (p) => [p];
const nothing: Pass = () => [];

function field(p: unknown, key: string): unknown {
  return p !== null && typeof p === 'object' ? (p as Record<string, unknown>)[key] : undefined;
}

const filePaths: Pass = (p) => {
  const paths = field(p, 'paths');
  return Array.isArray(paths) && paths.length > 0 ? [paths] : null;
};

// The window shell raises this with {paths} when files are dropped on the window.
export const FILE_DROP_EVENT = 'shell://file-drop';

export const SUBSCRIPTIONS = {
  onState: [['quarn://state', payload]],
  onVault: [['quarn://vault', payload]],
  onConfirmQuit: [['quarn://confirm-quit', payload]],
  onServer: [
    ['quarn://server-error', (p) => [{ ok: false, error: p }]],
    ['quarn://server-ok', () => [{ ok: true }]],
    ['quarn://server-moved', (p) => [{ ok: true, moved: p }]],
  ],
  onHooksFixed: [['quarn://hooks-fixed', payload]],
  onRemoteAck: [['quarn://remote-ack', payload]],
  onPrefs: [['quarn://prefs', nothing]],
  onFocusWaiting: [['quarn://focus-waiting', nothing]],
  onLimits: [['quarn://limits', payload]],
  onWelcomeBack: [['quarn://welcome-back', payload]],
  onChatList: [['chat://list', payload]],
  onChatChanged: [['chat://changed', (p) => [field(p, 'sid')]]],
  onFileDrop: [[FILE_DROP_EVENT, filePaths]],
  onUpdate: [['quarn://update', payload]],
  onVisible: [['quarn://visible', payload]],
  onThemes: [['quarn://themes', nothing]],
  onTermData: [['term://data', (p) => [field(p, 'id'), field(p, 'data')]]],
  onTermList: [['term://list', payload]],
  onTermFocus: [['term://focus', (p) => [field(p, 'id')]]],
  onTeam: [['quarn://team', payload]],
  onRemoteDecided: [['quarn://remote-decided', payload]],
  onPhone: [['quarn://phone', payload]],
  onPhoneNew: [['quarn://phone-new', payload]],
  onNotice: [['quarn://notice', payload]],
  onPhoneDecided: [['quarn://phone-decided', payload]],
  onRemoteFeed: [['quarn://remote-feed', payload]],
  onRemoteMsg: [['quarn://remote-msg', payload]],
} as const satisfies Record<string, readonly (readonly [string, Pass])[]>;

export type SubscriptionOp = keyof typeof SUBSCRIPTIONS;
