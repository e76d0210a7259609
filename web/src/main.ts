import './style.css';
import type { Bridge } from './bridge/bridge';
import { openBridge } from './bridge/open';
import type { StateSnapshot } from './bridge/types';
import { Hall, usePixelScaling } from './hall/hall';
import { MainUi } from './main/mainUi';
import { phoneDecidedText, phoneNewText, remoteDecidedText, remoteMsgText, welcomeBackText } from './main/texts';
import { Roster } from './roster/roster';
import { spriteGridErrors } from './theme/sprites';
import { applyTheme, pickTheme, storedThemeTexts } from './theme/theme';
import { byId, el } from './ui/dom';
import { on } from './ui/events';
import { jumpToSession, type Toast } from './ui/helpers';

declare global {
  interface Window {
    __quarn?: { hall: Hall; ui: MainUi; roster: Roster; bridge: Bridge; errs: string[] };
  }
}

// Toasts for what other PCs, phones and the native side report.
function eventToasts(bridge: Bridge, toast: Toast): void {
  bridge.onRemoteDecided((p: unknown) => toast(remoteDecidedText(p)));
  bridge.onNotice((text: unknown) => toast(String(text ?? ''), true));
  bridge.onPhoneNew((name: unknown) => toast(phoneNewText(name), true));
  bridge.onPhoneDecided((p: unknown) => toast(phoneDecidedText(p)));
  bridge.onRemoteMsg((p: unknown) => toast(remoteMsgText(p)));
  bridge.onWelcomeBack((p: unknown) => toast(welcomeBackText(p)));
}

async function start(): Promise<void> {
  usePixelScaling();
  const errs = spriteGridErrors();
  if (errs.length) console.error('sprite grid errors', errs);
  const bridge = await openBridge();
  const prefs = await bridge.getPrefs();
  const stored = storedThemeTexts(await bridge.listThemes().catch(() => []));
  applyTheme(pickTheme(prefs.themeId, stored));

  const hall = new Hall();
  await hall.init(byId('hall'));
  // Capped before the preferences apply, so that calm mode's lower cap holds.
  hall.app.ticker.maxFPS = 30;
  on('quarn:motion', (calm) => hall.setCalm(!!calm));

  const ui = new MainUi(bridge, (d) => hall.stamp(d));
  const toast: Toast = (t, bad) => ui.flash(t, bad);
  const roster = new Roster(byId('roster'), bridge, toast, (d) => hall.stamp(d));
  eventToasts(bridge, toast);

  on('quarn:goto', (s) => void jumpToSession(bridge, s, toast));
  on('quarn:seen', (id) => void bridge.markSeen(String(id)).catch(() => undefined));
  on('quarn:convo', (s) => void bridge.markSeen(s.id).catch(() => undefined));
  await ui.init();

  const onState = (snap: StateSnapshot) => {
    hall.sync(snap.adventurers);
    ui.setState(snap);
    roster.set(snap.adventurers);
  };
  bridge.onState(onState);
  onState(await bridge.getState());

  bridge.onVisible((shown) => (shown ? hall.app.ticker.start() : hall.app.ticker.stop()));
  window.__quarn = { hall, ui, roster, bridge, errs };
}

start().catch((e) => {
  console.error(e);
  document.body.append(el('pre', { class: 'fatal' }, String(e instanceof Error ? e.stack ?? e.message : e)));
});
