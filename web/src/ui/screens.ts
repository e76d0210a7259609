import type { Bridge } from '../bridge/bridge';
import type { HookStatus, Prefs, StateSnapshot } from '../bridge/types';
import { Shared } from './store';

// The data that several screens read, fetched once for all of them.
export interface PageData {
  state: Shared<StateSnapshot>;
  prefs: Shared<Prefs>;
  hooks: Shared<HookStatus>;
}

export function pageData(bridge: Pick<Bridge, 'getState' | 'getPrefs' | 'hookStatus'>): PageData {
  return {
    state: new Shared(() => bridge.getState()),
    prefs: new Shared(() => bridge.getPrefs()),
    hooks: new Shared(() => bridge.hookStatus()),
  };
}

// One screen of the page as the start-up sees it; one that shows the sessions takes each state
// snapshot, the first one included.
export interface Screen {
  readonly name: string;
  onState?(snap: StateSnapshot): void;
}

// The page's screens in the order they were added, which is the order they hear the state in.
export class ScreenList {
  private readonly screens: Screen[] = [];

  add(...screens: Screen[]): void {
    this.screens.push(...screens);
  }

  names(): string[] {
    return this.screens.map((s) => s.name);
  }

  state(snap: StateSnapshot): void {
    for (const s of this.screens) s.onState?.(snap);
  }
}
