import { describe, expect, it } from 'vitest';
import { plainMissing } from '../bridge/native';
import { notYetText, offerScreen, toolOpener, TOOLS } from './tools';

describe('top-bar tools', () => {
  it('opens only when the screen is on the page and the native side has its command', () => {
    const open = () => undefined;
    expect(toolOpener('workshop', () => true)).toBeNull();
    offerScreen('workshop', open);
    expect(toolOpener('workshop', () => false)).toBeNull();
    expect(toolOpener('workshop', (op) => op === 'getWorkshop')).toBe(open);
  });

  it('has the in-app terminal live in this version once its panel is on the page', () => {
    expect(toolOpener('term')).toBeNull();
    const toggle = () => undefined;
    offerScreen('term', toggle);
    expect(toolOpener('term')).toBe(toggle);
  });

  it('says in Korean which tool is not in this version', () => {
    expect(TOOLS.map(notYetText)).toEqual([
      '팀·여러 PC는 이 버전에는 아직 없어요',
      '일지(타임라인·작업 보드)는 이 버전에는 아직 없어요',
      '작업실은 이 버전에는 아직 없어요',
      '앱 안 터미널은 이 버전에는 아직 없어요',
      '결재 장부는 이 버전에는 아직 없어요',
    ]);
  });
});

describe('commands the native side does not know', () => {
  it('reach the user in Korean; other errors pass unchanged', async () => {
    const invoke = plainMissing((cmd) => Promise.reject(cmd === 'team_create' ? 'Command team_create not found' : '방이 없어요'));
    await expect(invoke('team_create', {})).rejects.toBe('이 기능은 이 버전에는 아직 없어요');
    await expect(invoke('team_join', {})).rejects.toBe('방이 없어요');
  });
});
