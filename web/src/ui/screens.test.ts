import { describe, expect, it } from 'vitest';
import type { Prefs, StateSnapshot } from '../bridge/types';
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
  it('fetches the state and the preferences once for every screen', async () => {
    const asked: string[] = [];
    const data = pageData({
      getState: async () => (asked.push('state'), { adventurers: [] }),
      getPrefs: async () => (asked.push('prefs'), {} as Prefs),
    });
    await Promise.all([data.state.get(), data.state.get(), data.prefs.get(), data.prefs.get()]);
    expect(asked.sort()).toEqual(['prefs', 'state']);
  });
});
