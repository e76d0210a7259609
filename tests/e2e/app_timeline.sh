#!/bin/sh
# The work dialog in the real window, over synthetic Claude transcripts of today and a temporary
# git repository with the user's own commits: the timeline shows the session lanes with their
# work bars and the repository's lane with its commit marks; its diary tab shows the level and
# the week grid. Screenshots of both tabs.
# Usage: app_timeline.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without
# the display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The share of a region's pixels within a fuzz of a colour: region "WxH+X+Y" of a screenshot.
colour_share() {
  convert "$1" -crop "$2" +repage -fuzz "$4" -fill black +opaque "$3" -fill white -opaque "$3" \
    -colorspace gray -format '%[fx:mean]' info:
}

has_colour() {
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' \
    "$(colour_share "$work/now.png" "$1" "$2" "$3")" "$4"
}

click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

# The page has drawn: the hall's floor (white before the page, dark before the hall) and the top
# bar's first chip (cream once the page has its data).
page_drawn() {
  shot "$work/now.png" || return 1
  python3 -c 'import sys; h, c = map(float, sys.argv[1:]); sys.exit(0 if 0.25 < h < 0.75 and c > 0.7 else 1)' \
    "$(luminance "$work/now.png" 1200 400)" "$(luminance "$work/now.png" 388 14)"
}

# The work dialog (1180 wide, centred, 20 px from the top) has its dark header across the top.
work_open() {
  shot "$work/now.png" || return 1
  has_colour 500x6+650+30 '#3e2a1f' 6% 0.5
}

# Work bars of the timeline's lanes (green over the chart's cream) and commit marks (blue).
timeline_drawn() {
  shot "$work/now.png" || return 1
  has_colour 900x560+60+140 '#9bbf9b' 8% 0.002 && has_colour 900x560+60+140 '#5a6fb5' 10% 0.00002
}

# The level box's gold frame and the grid's green days.
diary_drawn() {
  shot "$work/now.png" || return 1
  has_colour 1100x160+60+60 '#f4c542' 12% 0.001 &&
    has_colour 1100x300+60+180 '#8fc27a' 6% 0.0002 && has_colour 1100x300+60+180 '#2a6a2e' 6% 0.00005
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  wait_for 300 page_drawn || { cp "$work/now.png" "$shots/app_timeline_failed.png"; fail "the page did not draw the hall and the top bar (see app_timeline_failed.png)"; }
  timeout 5 xdotool mousemove --window "$window" 640 400 windowfocus --sync "$window" 2> /dev/null || true

  # The top bar's work button; a press the page missed is pressed again.
  tries=0
  until [ $tries -gt 0 ] && wait_for 50 work_open; do
    tries=$((tries + 1))
    [ $tries -le 4 ] || { cp "$work/now.png" "$shots/app_timeline_failed.png"; fail "the work dialog did not open (see app_timeline_failed.png)"; }
    [ $tries -eq 1 ] || xdotool key --clearmodifiers Escape
    click_at "$work_x" 22
  done
  wait_for 60 timeline_drawn || { cp "$work/now.png" "$shots/app_timeline_failed.png"; fail "the timeline shows no work bars or commits (see app_timeline_failed.png)"; }
  shot "$shots/app_timeline.png"
  echo "screenshot: $shots/app_timeline.png"

  # The dialog's diary tab (the top bar's level chip moves with the chips before it).
  click_at "$diary_tab_x" 45
  wait_for 60 diary_drawn || { cp "$work/now.png" "$shots/app_diary_failed.png"; fail "the diary shows no level or grid (see app_diary_failed.png)"; }
  shot "$shots/app_diary.png"
  echo "screenshot: $shots/app_diary.png"
  [ -s "$data/diary.json" ] || fail "the diary was not saved"
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))["days"]; sys.exit(0 if sum(x["commits"] for x in d.values()) == 2 else 1)' \
    "$data/diary.json" || fail "the diary did not count the two own commits: $(cat "$data/diary.json")"

  stop_app "$app_pid"
  echo "app timeline: lanes with work bars and commits, the diary's level and grid, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3 git
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts"

# A zone in which it is about noon now, so that the last hour is today's.
TZ=$(python3 -c 'import time; h = time.gmtime().tm_hour; o = (12 - h + 11) % 24 - 11; print("UTC" if o == 0 else "Etc/GMT%+d" % -o)')
export TZ

# A repository with two own commits of the last hour and one of someone else.
repo="$work/projects/lantern-pass"
mkdir -p "$repo"
git -C "$repo" init -q
git -C "$repo" config user.email me@example.org
git -C "$repo" config user.name Me
now=$(date +%s)
for n in 1 2 3; do
  echo "$n" > "$repo/f$n.txt"
  git -C "$repo" add "f$n.txt"
  email=me@example.org
  [ $n -eq 3 ] && email=other@example.org
  when="@$((now - 600 * (5 - n)))"
  GIT_AUTHOR_DATE=$when GIT_COMMITTER_DATE=$when git -C "$repo" -c user.email=$email commit -q -m "step $n"
done

# Two sessions of today in that repository: lines a few minutes apart make spans of work.
folder="$HOME/.claude/projects/$(echo "$repo" | tr / -)"
mkdir -p "$folder"
python3 - "$folder" "$repo" "$now" << 'PY'
import json, sys, time
folder, cwd, now = sys.argv[1], sys.argv[2], int(sys.argv[3])
def ts(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))
for sid, start, prompt in (("e2e-tl-one", now - 3000, "지도 고쳐 줘"), ("e2e-tl-two", now - 2400, "테스트 더 써 줘")):
    with open(f"{folder}/{sid}.jsonl", "w", encoding="utf-8") as f:
        for i in range(12):
            t = start + i * 180
            user = i % 3 == 0
            line = {"type": "user" if user else "assistant", "sessionId": sid, "cwd": cwd, "gitBranch": "main",
                    "timestamp": ts(t), "uuid": f"{sid}-{i}",
                    "message": {"role": "user" if user else "assistant",
                                "content": prompt if user else [{"type": "text", "text": "네"}]}}
            f.write(json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n")
PY

# Where the top bar's work button and the dialog's diary tab sit in a 1280-wide window.
export work_x="${TIMELINE_WORK_X:-1010}" diary_tab_x="${TIMELINE_DIARY_TAB_X:-347}"
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$data/config.json" "$data/diary.json"
exit $status
