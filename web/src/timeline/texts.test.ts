import { describe, expect, it } from 'vitest';
import type { TimelineEvent, TimelineLane, TimelineResult, TimelineSummary } from '../bridge/types';
import { decisionNote, decisionTile, duration, groupOf, markers, markerTitle, shownLanes, ticks } from './texts';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

function lane(i: number, last: number, folder = 'app'): TimelineLane {
  return { id: `s${i}`, kind: 'session', folder, title: '', cwd: '', branch: '', account: '', first: 0, last, spans: [], waits: [], live: false };
}

function event(ts: number, k: TimelineEvent['k'] = 'prompt', text = 'go'): TimelineEvent {
  return { ts, lane: 's0', k, text, sub: null, note: null };
}

describe('timeline texts', () => {
  it.each([
    [0, '0분'], [20_000, '1분 미만'], [29_999, '1분 미만'], [30_000, '1분'], [59 * 60_000, '59분'],
    [60 * 60_000, '1시간'], [125 * 60_000, '2시간 5분'],
  ])('duration of %i ms is %s', (ms, text) => expect(duration(ms)).toBe(text));

  it('groups the kinds', () => {
    expect(['prompt', 'decision', 'question', 'answer', 'commit', 'error', 'stop', 'other'].map(groupOf))
      .toEqual(['prompt', 'decision', 'ask', 'ask', 'commit', 'error', 'error', null]);
  });

  it('ticks every 2 hours over a day from the first multiple, none after the end', () => {
    const from = new Date(2026, 11, 20, 0, 30).getTime();
    const t = ticks(from, from + DAY - 1);
    expect(t.map((x) => x.label)).toEqual(['02', '04', '06', '08', '10', '12', '14', '16', '18', '20', '22', '00']);
    expect(t[0].at).toBe(new Date(2026, 11, 20, 2).getTime());
    expect(ticks(from, from + 30 * 60_000 * 20).map((x) => x.label)).toEqual(['01', '02', '03', '04', '05', '06', '07', '08', '09', '10']);
  });

  it('ticks on local midnights for a week', () => {
    const from = new Date(2026, 11, 13, 15).getTime();
    const t = ticks(from, from + 7 * DAY);
    expect(t.map((x) => x.label)).toEqual(['12/14', '12/15', '12/16', '12/17', '12/18', '12/19', '12/20']);
  });

  it('two prompts 10 s apart in a week share one marker that names the other', () => {
    const from = 0;
    const to = 7 * DAY;
    const m = markers([event(DAY + 10_000, 'prompt', 'b'), event(DAY, 'prompt', 'a'), event(DAY, 'commit')], from, to, new Set());
    expect(m.map((x) => [x.group, x.event.text, x.more])).toEqual([['prompt', 'b', 1], ['commit', 'go', 0]]);
    expect(markerTitle(m[0]).endsWith('\n(근처에 1개 더)')).toBe(true);
    expect(markers([event(DAY)], from, to, new Set(['prompt']))).toEqual([]);
  });

  it('shows the 24 most recent of 30 lanes in their order, all when asked or one alone', () => {
    const r = { to: 100, lanes: Array.from({ length: 30 }, (_, i) => lane(i, i)) } as TimelineResult;
    const shown = shownLanes(r, { folder: '', liveOnly: false, lane: null, allLanes: false });
    expect(shown.map((l) => l.id)).toEqual(r.lanes.slice(6).map((l) => l.id));
    expect(shownLanes(r, { folder: '', liveOnly: false, lane: null, allLanes: true })).toHaveLength(30);
    expect(shownLanes(r, { folder: '', liveOnly: false, lane: 's3', allLanes: false }).map((l) => l.id)).toEqual(['s3']);
  });

  it('the decision tile names what was answered in the terminal', () => {
    const s = { decisions: 5, allowed: 2, denied: 1 } as TimelineSummary;
    expect(decisionTile(s)).toBe('5 (결재 2·반려 1·터미널 등 2)');
    expect(decisionTile({ ...s, decisions: 3 })).toBe('3 (결재 2·반려 1)');
    expect(decisionTile({ ...s, decisions: 0 })).toBe('0');
  });

  it('a decision note shows its text and the wait', () => {
    expect(decisionNote('Bash|125000')).toBe('Bash · 2분 기다림');
    expect(decisionNote('Bash|0')).toBe('Bash');
    expect(decisionNote(null)).toBe('');
  });
});
