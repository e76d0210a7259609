import { describe, expect, it } from 'vitest';
import type { HookStatus, Prefs, StateSnapshot } from '../bridge/types';
import { pageData, ScreenList } from './screens';

describe('screen list', () => {
  it('hands each state to the screens that show it, in the order they were added', () => {
    const heard: string[] = [];
    const screens = new ScreenList();
    const shows = (name: string) => ({ name, onState: (s: StateSnapshot) => heard.push(`${name}:${s.adventurers.length}`) });
    screens.add(shows('hall'), shows('main'));
    screens.add({ name: 'notices' }, shows('roster'));
    screens.state({ adventurers: [] });
    expect(screens.names()).toEqual(['hall', 'main', 'notices', 'roster']);
    expect(heard).toEqual(['hall:0', 'main:0', 'roster:0']);
  });
});

describe('page data', () => {
  it('fetches the state, the preferences and the hook status once for every screen', async () => {
    const asked: string[] = [];
    const data = pageData({
      getState: async () => (asked.push('state'), { adventurers: [] }),
      getPrefs: async () => (asked.push('prefs'), {} as Prefs),
      hookStatus: async () => (asked.push('hooks'), {} as HookStatus),
    });
    await Promise.all([data.state, data.prefs, data.hooks].flatMap((shared) => [shared.get(), shared.get()]));
    expect(asked.sort()).toEqual(['hooks', 'prefs', 'state']);
  });
});
