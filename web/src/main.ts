import './style.css';
import type { Bridge } from './bridge/bridge';
import type { StateSnapshot } from './bridge/types';
import { ConvoView } from './convo/view';
import { ReviewView } from './review/view';
import { openBridge } from './bridge/open';
import { SetupGuide } from './guide/guide';
import { Hall, usePixelScaling } from './hall/hall';
import { MainUi } from './main/mainUi';
import { phoneDecidedText, phoneNewText, remoteDecidedText, remoteMsgText, welcomeBackText } from './main/texts';
import { Roster } from './roster/roster';
import { mountTeam } from './team/mount';
import { TermPanel } from './term/panel';
import { mountWork } from './timeline/mount';
import { spriteGridErrors } from './theme/sprites';
import { Tutorial } from './tutorial/tutorial';
import { applyTheme, pickTheme, storedThemeTexts } from './theme/theme';
import { byId, el } from './ui/dom';
import { on } from './ui/events';
import { jumpToSession, type Toast } from './ui/helpers';
import { LatestWins } from './ui/latest';
import { pageData, ScreenList, type Screen } from './ui/screens';
import { frameSource, pageVisibility } from './ui/visibility';

declare global {
  interface Window {
    __quarn?: { hall: Hall; ui: MainUi; roster: Roster; bridge: Bridge; errs: string[]; guide: SetupGuide; tutorial: Tutorial; convo: ConvoView; term: TermPanel; review: ReviewView };
  }
}

// Toasts for what other PCs, phones and the native side report.
function noticeScreen(bridge: Bridge, toast: Toast): Screen {
  bridge.onRemoteDecided((p: unknown) => toast(remoteDecidedText(p)));
  bridge.onNotice((text: unknown) => toast(String(text ?? ''), true));
  bridge.onPhoneNew((name: unknown) => toast(phoneNewText(name), true));
  bridge.onPhoneDecided((p: unknown) => toast(phoneDecidedText(p)));
  bridge.onRemoteMsg((p: unknown) => toast(remoteMsgText(p)));
  bridge.onWelcomeBack((p: unknown) => toast(welcomeBackText(p)));
  return { name: 'notices' };
}

// The window's visibility from the native side and the page's own events.
function watchVisibility(bridge: Bridge): void {
  const vis = pageVisibility;
  bridge.onVisible((shown) => vis.setNative(!!shown));
  document.addEventListener('visibilitychange', () => vis.changed());
  window.addEventListener('focus', () => vis.setFocus(true));
  window.addEventListener('blur', () => vis.setFocus(false));
  // A press or a key means the focus, also when the window had it before the page could hear it.
  for (const ev of ['pointerdown', 'keydown']) window.addEventListener(ev, () => vis.setFocus(true), true);
  // The window may have lost the focus while the page was loading.
  vis.readFocus();
}

async function start(): Promise<void> {
  usePixelScaling();
  const errs = spriteGridErrors();
  if (errs.length) console.error('sprite grid errors', errs);
  const bridge = await openBridge();
  watchVisibility(bridge);
  const data = pageData(bridge);
  const prefs = await data.prefs.get();
  const stored = storedThemeTexts(await bridge.listThemes().catch(() => []));
  applyTheme(pickTheme(prefs.themeId, stored));

  const hall = new Hall();
  await hall.init(byId('hall'));
  // Capped before the preferences apply, so that calm mode's lower cap holds.
  hall.app.ticker.maxFPS = 30;
  on('quarn:motion', (calm) => hall.setCalm(!!calm));

  const stamp = (d: Parameters<Hall['stamp']>[0]) => hall.stamp(d);
  const ui = new MainUi(bridge, data, stamp);
  const toast: Toast = (t, bad) => ui.flash(t, bad);
  const roster = new Roster(byId('roster'), bridge, data.hooks, toast, stamp);
  const screens = new ScreenList();
  screens.add(
    { name: 'hall', onState: (snap) => hall.sync(snap.adventurers) },
    { name: 'main', onState: (snap) => ui.setState(snap) },
    { name: 'roster', onState: (snap) => roster.set(snap.adventurers) },
    noticeScreen(bridge, toast),
  );

  on('quarn:goto', (s) => void jumpToSession(bridge, s, toast));
  on('quarn:seen', (id) => void bridge.markSeen(String(id)).catch(() => undefined));
  const convo = new ConvoView(bridge, toast);
  on('quarn:convo', (s) => {
    void bridge.markSeen(s.id).catch(() => undefined);
    convo.open(s);
  });
  const review = new ReviewView(bridge);
  const term = new TermPanel(bridge, toast);
  screens.add({ name: 'term', onState: (snap) => term.onState(snap) });
  const work = mountWork(bridge, toast);
  screens.add({ name: 'work', onState: (snap) => work.setSessions(snap.adventurers) });
  const guide = new SetupGuide(bridge, ui);
  const tutorial = new Tutorial(bridge, ui);
  screens.add({ name: 'tutorial', onState: (snap) => tutorial.onState(snap) });
  screens.add({ name: 'convo', onState: (snap) => convo.setSessions(snap.adventurers) });
  mountTeam(bridge, toast, ui.column, roster);
  on('quarn:guide', () => void guide.open().catch((e) => toast(String(e), true)));
  on('quarn:tutorial', (d) => void tutorial.open(!!d?.resume).catch((e) => toast(String(e), true)));
  await ui.init();

  data.state.subscribe((snap) => screens.state(snap));
  // Bursts of pushes: only the newest snapshot is drawn, once a frame.
  const latest = new LatestWins<StateSnapshot>((snap) => data.state.set(snap), () => frameSource(pageVisibility));
  pageVisibility.listen(() => latest.flush());
  bridge.onState((snap) => latest.push(snap));
  await data.state.get();

  window.__quarn = { hall, ui, roster, bridge, errs, guide, tutorial, convo, term, review };
}

start().catch((e) => {
  console.error(e);
  document.body.append(el('pre', { class: 'fatal' }, String(e instanceof Error ? e.stack ?? e.message : e)));
});
