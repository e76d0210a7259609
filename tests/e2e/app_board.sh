#!/bin/sh
# The repository board in the real window: a session started by a hook call works in a linked
# worktree of a temporary repository (local bare origin); the scripted gh answers with an open
# pull request on that branch whose CI failed. The work tool opens the board, which reads git
# and gh for real (the scripted gh records its three queries) and shows the branches, the
# session on its branch and the pull request with its CI state. Screenshot of the board.
# Usage: app_board.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The modal backdrop darkens the roster beside the dialog.
dialog_open() { darkened 0.6 6 790 "$corner_light"; }

# A failed CI badge of the styled board (its pale red) inside the dialog.
board_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 1200x700+40+60 '#f6c8c0' 3%)" -ge 500 ]
}

gh_asked() {
  [ "$(grep -c -e '^repo view' -e '^pr list' -e '^run list' "$TV_FAKE_GH_DIR/calls" 2> /dev/null)" -ge 3 ]
}

gitc() {
  git -c user.name=T -c user.email=t@example.org "$@"
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  token=$(config_value token)
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  wait_for 600 start_button_shown || fail "the page did not come up in the window"
  cp "$(crop_roster "$work/now.png")" "$work/roster0.png"

  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-board\",\"cwd\":\"$tree\",\"source\":\"startup\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call failed"
  # The session's row shows in the roster.
  wait_for 300 roster_changed || fail "the session did not show in the roster"
  shot "$work/before.png" || fail "the screenshot failed"
  corner_light=$(luminance "$work/before.png" 6 790)

  # The work tool in the top bar (its place at 1280 by 800).
  tries=0
  until [ $tries -gt 0 ] && wait_for 50 dialog_open; do
    tries=$((tries + 1))
    [ $tries -le 4 ] || { cp "$work/now.png" "$shots/app_board_failed.png"; fail "the board did not open from the work tool (see app_board_failed.png)"; }
    xdotool mousemove --window "$window" "$work_x" "$work_y" click 1
  done
  # The work dialog opens on its timeline; the board is its second tab.
  xdotool mousemove --window "$window" 236 44 click 1
  wait_for 300 gh_asked || fail "the board did not ask gh for the repository, its pull requests and runs"
  # git, gh and the first draw in the sanitizer build: the failed CI column's card is drawn.
  wait_for 300 board_drawn || { cp "$work/now.png" "$shots/app_board_failed.png"; fail "the board drew no card under its failed CI column (see app_board_failed.png)"; }
  shot "$shots/app_board.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_board.png"
  grep -q "repo view --json nameWithOwner,url,defaultBranchRef" "$TV_FAKE_GH_DIR/calls" || fail "gh was not asked with the board's arguments"

  stop_app "$app_pid"
  echo "app board: opened from the work tool, git and gh read (tries: $tries), clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3 git
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts" "$work/bin" "$work/gh"
cp "$(dirname "$0")/../views/fake/gh" "$work/bin/gh"
chmod +x "$work/bin/gh"
export PATH="$work/bin:$PATH" TV_FAKE_GH_DIR="$work/gh"
# The work tool's centre in the top bar at 1280 by 800, measured on the page.
export work_x=${BOARD_WORK_X:-1011} work_y=${BOARD_WORK_Y:-22}

repo="$work/projects/lantern-pass"
mkdir -p "$repo"
gitc -C "$repo" init -q -b main
echo one > "$repo/a.txt"
gitc -C "$repo" add a.txt
gitc -C "$repo" commit -q -m "첫 커밋"
gitc clone -q --bare "$repo" "$work/origin.git"
gitc -C "$repo" remote add origin "$work/origin.git"
gitc -C "$repo" fetch -q origin
gitc -C "$repo" branch -q -u origin/main main
gitc -C "$repo" branch 'feat/board'
export tree="$work/projects/lantern-pass-board"
gitc -C "$repo" worktree add -q "$tree" 'feat/board'
echo two > "$tree/b.txt"
gitc -C "$tree" add b.txt
gitc -C "$tree" commit -q -m "보드 그리기"
echo dirty > "$tree/c.txt"

cat > "$work/gh/repo.json" << 'EOF2'
{"nameWithOwner":"me/lantern-pass","url":"https://github.com/me/lantern-pass","defaultBranchRef":{"name":"main"}}
EOF2
now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
cat > "$work/gh/pr.json" << EOF2
[{"number":12,"title":"보드 그리기","state":"OPEN","isDraft":false,"url":"https://github.com/me/lantern-pass/pull/12",
  "headRefName":"feat/board","author":{"login":"me"},"updatedAt":"$now","mergedAt":null,"reviewDecision":"REVIEW_REQUIRED",
  "statusCheckRollup":[{"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"FAILURE","detailsUrl":"https://github.com/me/lantern-pass/actions/runs/1"},
                       {"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"SUCCESS"}]}]
EOF2
echo '[]' > "$work/gh/run.json"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/gh/calls" "$data/config.json"
exit $status
