import { platformWords } from '../ui/helpers';

export type Os = 'mac' | 'windows' | 'linux';

// Which desktop the page runs on, by the browser's user agent.
export function osOf(userAgent: string): Os {
  if (/Macintosh|Mac OS X/.test(userAgent)) return 'mac';
  if (/Windows/.test(userAgent)) return 'windows';
  if (/Linux|X11|CrOS/.test(userAgent)) return 'linux';
  return 'windows';
}

export const OS: Os = osOf(typeof navigator !== 'undefined' ? navigator.userAgent : '');

// The shared platform words know Mac and Windows; Linux has its own few.
export function extTermLabel(os: Os = OS): string {
  return os === 'linux' ? '터미널 창' : platformWords.extTerm;
}

export function dirExample(os: Os = OS): string {
  return os === 'linux' ? '~/work/my-app' : platformWords.dirExample;
}
