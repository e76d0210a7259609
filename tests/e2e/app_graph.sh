#!/bin/sh
# The conversation graph and the review of changes in the real window: a session started by a
# hook call in a temporary repository has a transcript whose user went back and edited a
# prompt; the conversation view's graph tab draws the fork (an orange curve on the rails), and
# the review shows the session's working-tree edits in one column and side by side, then the
# agent's edits by turn. Screenshots of each.
# Usage: app_graph.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

dialog_open() { darkened 0.5 1200 400 "$hall_light"; }

# Pixels of the fork curve's orange (#d9822b) on the rails at the left of the graph's rows.
fork_pixels() {
  convert "$1" -crop 90x560+180+180 +repage -fuzz 6% -fill black +opaque '#d9822b' -fill white -opaque '#d9822b' \
    -format '%[fx:int(mean*w*h)]' info: 2> /dev/null
}

fork_drawn() {
  shot "$work/graph.png" || return 1
  [ "$(fork_pixels "$work/graph.png")" -ge 20 ]
}

# The two screenshots differ in more than a few pixels.
differ() {
  n=$(compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 || true)
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 2000 else 1)' "${n%% *}"
}

# The hall is drawn over the blank page (its dark ground may still be showing).
hall_drawn() {
  shot "$work/now.png" || return 1
  below "$(luminance "$work/now.png" 1200 400)" 0.85
}

# The roster's gold start button, below its heading, with the hall beside it.
page_drawn() {
  hall_drawn && [ "$(colour_pixels "$work/now.png" 300x80+0+80 '#f4c542' 12%)" -ge 200 ]
}

# The roster looks as it did a moment ago (its crop kept as roster1.png for the next look).
roster_steady() {
  [ -f "$work/roster1.png" ] || { shot "$work/now.png" && cp "$(crop_roster "$work/now.png")" "$work/roster1.png"; } || return 1
  if roster_differs "$work/roster1.png"; then
    cp "$work/roster.png" "$work/roster1.png"
    return 1
  fi
}

# The part of a roster crop below the session's row, where the pressed row unfolds its buttons
# (a hover over the row itself changes nothing there).
below_row() {
  convert "$1" -crop 290x55+0+63 +repage "$2"
}

# The pressed row has unfolded: below it, the roster differs from the saved crop; the look is
# kept as below-prev.png for row_settled.
row_unfolded() {
  shot "$work/now.png" || return 1
  below_row "$work/roster1.png" "$work/below-base.png" && below_row "$(crop_roster "$work/now.png")" "$work/below.png" || return 1
  cp "$work/below.png" "$work/below-prev.png"
  n=$(compare -metric AE -fuzz 3% "$work/below-base.png" "$work/below.png" null: 2>&1 || true)
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 200 else 1)' "${n%% *}"
}

# The unfolded row is drawn in full: its look below the row is as it was a moment ago.
row_settled() {
  shot "$work/now.png" || return 1
  below_row "$(crop_roster "$work/now.png")" "$work/below.png" || return 1
  n=$(compare -metric AE -fuzz 3% "$work/below-prev.png" "$work/below.png" null: 2>&1 || true)
  cp "$work/below.png" "$work/below-prev.png"
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < 50 else 1)' "${n%% *}"
}

# A fresh screenshot differs from the named one and is the same as the one taken just before it:
# the change has been drawn in full.
settled_apart() {
  cp "$work/now.png" "$work/prev.png" 2> /dev/null || true
  shot "$work/now.png" || return 1
  differ "$1" "$work/now.png" || return 1
  n=$(compare -metric AE -fuzz 3% "$work/prev.png" "$work/now.png" null: 2>&1 || true)
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < 50 else 1)' "${n%% *}"
}

# The transcript drawn in the view's body: the user's wooden bubbles and the agent's paler ones.
transcript_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 880x480+200+130 '#5a3f2e' 3%)" -ge 500 ] &&
    [ "$(colour_pixels "$work/now.png" 880x480+200+130 '#fffaf0' 3%)" -ge 500 ]
}

# The review's added lines (green) in its diff column.
review_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 720x500+457+130 '#bbcfac' 3%)" -ge 2000 ]
}

# Places in a 1280 by 800 window: the unfolded row's "대화 보기", the conversation view's
# "흐름 그래프" and "변경 보기", the review's layout toggle and its agent-edits tab.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  token=$(config_value token)
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  # The hall is drawn once the page is up (on a loaded machine that takes a while).
  wait_for 600 hall_drawn || fail "the page did not come up in the window"
  wait_for 300 page_drawn || fail "the roster's start button did not show"
  shot "$work/before.png" || fail "the screenshot failed"
  cp "$(crop_roster "$work/before.png")" "$work/roster0.png"
  hall_light=$(luminance "$work/before.png" 1200 400)

  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-graph\",\"cwd\":\"$repo\",\"source\":\"startup\",\"transcript_path\":\"$transcript\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call failed"
  # The session's row shows in the roster before it is pressed.
  wait_for 300 roster_changed || fail "the session did not show in the roster"
  timeout 5 xdotool mousemove --window "$window" 640 400 windowfocus --sync "$window" 2> /dev/null || true
  wait_for 50 roster_steady || fail "the roster kept changing"

  # The roster's row unfolds on a press; its first button opens the conversation view.
  tries=0
  until [ $tries -gt 0 ] && wait_for 100 dialog_open; do
    tries=$((tries + 1))
    [ $tries -le 5 ] || { cp "$work/now.png" "$shots/app_graph_no_view.png"; fail "the conversation view did not open from the roster (see app_graph_no_view.png)"; }
    [ $tries -eq 1 ] || xdotool key --clearmodifiers Escape
    # A row that unfolded late is not pressed again, which would fold it.
    row_unfolded || { click_at 150 175; wait_for 100 row_unfolded; } || continue
    wait_for 50 row_settled || true
    click_at 46 214
  done
  # The transcript read and drawn in the view's body.
  wait_for 200 transcript_drawn || { cp "$work/now.png" "$shots/app_graph_no_view.png"; fail "the conversation view drew no transcript (see app_graph_no_view.png)"; }
  click_at 936 85
  wait_for 100 fork_drawn || { cp "$work/graph.png" "$shots/app_graph_no_fork.png"; fail "the graph tab shows no fork (see app_graph_no_fork.png)"; }
  cp "$work/graph.png" "$shots/app_graph_fork.png"
  echo "screenshot: $shots/app_graph_fork.png"

  # "변경 보기" is next to the graph tab; the review opens on the working tree in one column.
  click_at 1018 85
  wait_for 200 review_drawn || { cp "$work/now.png" "$shots/app_review_failed.png"; fail "the review drew no added lines (see app_review_failed.png)"; }
  wait_for 100 settled_apart "$work/graph.png" || true
  shot "$shots/app_review_single.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_review_single.png"
  # The layout toggle at the header's right.
  click_at 1022 71
  wait_for 100 settled_apart "$shots/app_review_single.png" || true
  shot "$shots/app_review_split.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_review_split.png"
  differ "$shots/app_review_single.png" "$shots/app_review_split.png" || fail "side by side looks like one column"
  # The agent's edits, turn by turn: the header's second tab.
  click_at 715 71
  wait_for 100 settled_apart "$shots/app_review_split.png" || true
  shot "$shots/app_review_turns.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_review_turns.png"
  differ "$shots/app_review_split.png" "$shots/app_review_turns.png" || fail "the turns tab did not open"

  stop_app "$app_pid"
  echo "app graph: fork drawn ($(fork_pixels "$shots/app_graph_fork.png") px), review in one column, side by side and by turn (tries: $tries), clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert compare python3 git
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts"
export repo="$work/projects/graph-repo"
mkdir -p "$repo"
g() { git -C "$repo" -c user.name=T -c user.email=t@example.com "$@"; }
g init -q
printf 'export function order(list) {\n  return list.sort(byName);\n}\n' > "$repo/order.js"
g add -A
g commit -q -m first
printf 'export function order(list) {\n  return list.sort(byWait);\n}\n\nfunction byWait(a, b) {\n  return b.wait - a.wait;\n}\n' > "$repo/order.js"
printf '# notes\nsorted by wait\n' > "$repo/NOTES.md"
folder="$HOME/.claude/projects/$(echo "$repo" | tr / -)"
mkdir -p "$folder"
export transcript="$folder/e2e-graph.jsonl"
python3 - "$transcript" "$repo" << 'EOF2'
import json, sys
path, repo = sys.argv[1], sys.argv[2]
lines = []
def add(kind, uuid, parent, content, minute):
    lines.append({"type": kind, "uuid": uuid, "parentUuid": parent, "sessionId": "e2e-graph",
                  "timestamp": "2026-01-02T03:%02d:00.000Z" % minute, "message": {"role": kind, "content": content}})
add("user", "u1", None, "목록을 대기 순으로 정렬해 줘", 1)
add("assistant", "a1", "u1", [{"type": "text", "text": "파일부터 볼게요."},
    {"type": "tool_use", "id": "t1", "name": "Read", "input": {"file_path": repo + "/order.js"}}], 2)
add("user", "r1", "a1", [{"type": "tool_result", "tool_use_id": "t1", "content": "export function order…"}], 2)
add("assistant", "a2", "r1", [{"type": "tool_use", "id": "t2", "name": "Edit", "input": {"file_path": repo + "/order.js",
    "old_string": "  return list.sort(byName);", "new_string": "  return list.sort(byWait);"}}], 3)
add("user", "r2", "a2", [{"type": "tool_result", "tool_use_id": "t2", "content": "ok"}], 3)
add("user", "u2", "r2", "이름 순도 같이", 4)
add("assistant", "a3", "u2", [{"type": "text", "text": "이름 순을 더할게요."}], 5)
# The user went back and edited the second prompt: a fork from the same parent.
add("user", "u2b", "r2", "아니, 대기 순만 두고 메모를 남겨 줘", 6)
add("assistant", "a4", "u2b", [{"type": "tool_use", "id": "t3", "name": "Write", "input": {"file_path": repo + "/NOTES.md",
    "content": "# notes\nsorted by wait\n"}}], 7)
add("user", "r3", "a4", [{"type": "tool_result", "tool_use_id": "t3", "content": "written"}], 7)
add("assistant", "a5", "r3", [{"type": "text", "text": "메모를 남겼어요."}], 8)
with open(path, "w", encoding="utf-8") as f:
    for l in lines:
        f.write(json.dumps(l, ensure_ascii=False) + "\n")
EOF2
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$data/config.json"
exit $status
