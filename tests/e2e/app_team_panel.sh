#!/bin/sh
# The team panel in the real window: two app instances (each its own profile and hook port)
# joined into one room of the local relay with the command-line modes; the room then gets a copy
# of B's entry under another member id (forged) and an entry nobody can open (unreadable). A's
# team dialog, opened from the top bar, shows four cards: its own, B's verified card with grant
# boxes, the forged one and the unreadable one. The first grant box is ticked from the keyboard
# and lands in A's settings as B's pinned key. Screenshot of the dialog.
# Usage: app_team_panel.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without
# the display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The modal backdrop darkens the roster beside the dialog.
dialog_open() { darkened 0.6 6 790 "$corner_light"; }

# The forged and the unreadable card are drawn in the warning tint.
suspect_cards_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 860x700+210+50 '#fbe9e4' 2%)" -ge 3000 ]
}

# A's sync has verified B's snapshot and pinned its key.
b_pinned() {
  [ -n "$(json_at "$data/config.json" "team.pins.$b_member")" ]
}

# A's approvers hold exactly B's key, which is also the key A pinned for B.
granted_b() {
  [ "$(json_at "$data/config.json" team.approvers)" = "[\"$b_pk\"]" ] &&
    [ "$(json_at "$data/config.json" "team.pins.$b_member")" = "$b_pk" ]
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  port=$(config_value port)
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  wait_for 600 start_button_shown || fail "the page did not come up in the window"
  start_second "$work/app-b.log" "$app"
  wait_for 600 b_pinned || fail "A never verified and pinned B's snapshot"
  xdotool windowraise "$window" 2> /dev/null || true
  room_forge_entries || fail "the relay did not take the extra entries"
  shot "$work/before.png" || fail "the screenshot failed"
  corner_light=$(luminance "$work/before.png" 6 790)

  tries=0
  until [ $tries -gt 0 ] && wait_for 50 dialog_open; do
    tries=$((tries + 1))
    [ $tries -le 4 ] || { cp "$work/now.png" "$shots/app_team_panel_failed.png"; fail "the team dialog did not open from the top bar (see app_team_panel_failed.png)"; }
    xdotool mousemove --window "$window" "$team_x" "$team_y" click 1
  done
  wait_for 600 suspect_cards_drawn || { cp "$work/now.png" "$shots/app_team_panel_failed.png"; fail "the forged and unreadable cards were not drawn (see app_team_panel_failed.png)"; }

  # The dialog's first control is its close button; the next is the first grant box, B's.
  timeout 5 xdotool mousemove --window "$window" 6 790 windowfocus --sync "$window" 2> /dev/null || true
  keys=0
  until granted_b; do
    keys=$((keys + 1))
    [ $keys -le 3 ] || { shot "$shots/app_team_panel_failed.png"; fail "ticking the first grant box did not grant B's pinned key"; }
    xdotool key --clearmodifiers Tab space
    wait_for 50 granted_b || xdotool key --clearmodifiers shift+Tab
  done
  wait_for 30 suspect_cards_drawn || true
  shot "$shots/app_team_panel.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_team_panel.png"

  stop_app "$b_pid"
  stop_app "$app_pid"
  echo "app team panel: four cards, B granted from the keyboard (tries: $tries, keys: $keys), clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3 curl
scratch_profile "$probe"
window_at_1280x800
second_profile "$probe"
# B's small window in a corner, under A's once A is raised.
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["win"] = [940, 560, 320, 220]; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$b_data/config.json"
mkdir -p "$artefacts"
# The team tool's centre in the top bar at 1280 by 800, measured on the page.
export team_x=${TEAM_TOOL_X:-975} team_y=${TEAM_TOOL_Y:-22}

start_local_relay "$app" "$work/relay.log"
trap 'stop_local_relay 2> /dev/null || true; rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
team_pair "$app" "민지" "준호"
export relay_port b_root b_data b_pk="$(team_pk "$b_data/config.json")"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/app-b.log" "$data/config.json" "$b_data/config.json"
exit $status
