#!/bin/sh
# Remote approval between two real app instances (each its own profile and hook port) in one
# room of the local relay, joined with the command-line modes; A grants B's key as approver. A
# PermissionRequest posted to A's hook route is listed in B's approvals column; B's allow,
# clicked there, reaches A's waiting hook call as the signed allow, applied once and journaled
# "team". Then a copy of B's entry under another member id, carrying an allow for A's next
# request, shows as a suspect card in B's team dialog, and A leaves that request waiting.
# Screenshots of B's column and of its team dialog.
# Usage: app_team.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

forged_member=f0f0f0f0f0f0f0f0f0f0f0f0

. "$(dirname "$0")/e2e_lib.sh"

b_healthy() {
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$b_port/health" 2> /dev/null)" = "tollvane ok" ]
}

b_window_shown() {
  b_window=$(xdotool search --onlyvisible --pid "$b_pid" --name '톨바네' 2> /dev/null | head -n 1)
  [ -n "$b_window" ]
}

# B's page has drawn: the roster's gold start button.
b_page_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 300x80+0+80 '#f4c542' 12%)" -ge 200 ]
}

# The green allow button of a row in B's approvals column (right side of the window); sets
# $allow_x and $allow_y to its centre.
column=520x700+760+52
remote_allow_shown() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" "$column" '#25743f' 12%)" -ge 150 ] || return 1
  set -- $(convert "$work/now.png" -crop "$column" +repage -fuzz 12% -fill black +opaque '#25743f' \
    -fill white -opaque '#25743f' -trim -format '%w %h %X %Y' info: 2> /dev/null)
  allow_x=$((760 + ${3#+} + $1 / 2)) allow_y=$((52 + ${4#+} + $2 / 2))
}

# The forged card in B's team dialog, drawn in the warning tint.
suspect_card_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 860x700+210+50 '#fbe9e4' 2%)" -ge 1500 ]
}

first_answered() {
  ! kill -0 "$first_pid" 2> /dev/null
}

# Decisions of a session in A's journal that came through the team.
team_decisions() {
  python3 - "$data/journal.jsonl" "$1" << 'PY'
import json, sys
try:
    entries = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
except OSError:
    entries = []
print(sum(1 for e in entries if e.get("kind") == "decision" and e.get("sid") == sys.argv[2] and e.get("via") == "team"))
PY
}

one_team_decision() {
  [ "$(team_decisions "$1")" = 1 ]
}

# The rid under which A publishes the waiting request with that command.
published_rid() {
  room_entry "$a_member" | python3 -c '
import json, sys
s = json.load(sys.stdin)
print(next((a["rid"] for a in s.get("asks", []) if a["summary"].startswith(sys.argv[1])), ""))' "$1"
}

rid_published() {
  rid=$(published_rid "$1" 2> /dev/null) && [ -n "$rid" ]
}

# B's entry with an allow for A's request added, under another member id: the signature no
# longer holds and the member ids differ.
forge_decision() {
  room_entry "$b_member" | python3 -c '
import json, sys
s = json.load(sys.stdin)
s["decisions"] = [{"to": sys.argv[1], "rid": sys.argv[2], "d": "allow", "at": s["at"]}]
sys.stdout.write(json.dumps(s, ensure_ascii=False, separators=(",", ":")))' "$a_member" "$1" | room_put "$forged_member"
}

# Both PCs, polling every 2 s, have read the room since it held version $1.
both_read_since() {
  [ "$(relay_reads_since "$work/relay.log" GET "$1")" -ge 6 ]
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  token=$(config_value token)
  key=$(config_value signKey)
  port=$(config_value port)
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health of A did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window of A"
  # Started directly, so that $! is the app itself and not a shell around it.
  env HOME="$b_root/home" XDG_DATA_HOME="$b_root/xdg/data" XDG_CACHE_HOME="$b_root/xdg/cache" \
    XDG_CONFIG_HOME="$b_root/xdg/config" XDG_RUNTIME_DIR="$b_root/xdg/run" "$app" > "$work/app-b.log" 2>&1 &
  b_pid=$!
  b_port=$(json_at "$b_data/config.json" port)
  wait_for 600 b_healthy || fail "/health of B did not answer on port $b_port"
  wait_for 600 b_window_shown || fail "no visible window of B"
  wait_for 600 b_page_drawn || fail "B's page did not come up"

  proj="$work/projects/lantern-pass"
  mkdir -p "$proj"
  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-team\",\"cwd\":\"$proj\",\"source\":\"startup\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call on A failed"
  first="{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"e2e-team\",\"cwd\":\"$proj\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls -la /tmp\",\"description\":\"List the temporary folder\"}}"
  post_hook 240 "$first" "$work/first" &
  first_pid=$!

  wait_for 900 remote_allow_shown || { cp "$work/now.png" "$shots/app_team_failed.png"; fail "A's request was not listed in B's approvals column (see app_team_failed.png)"; }
  cp "$work/now.png" "$shots/app_team_column.png"
  echo "screenshot: $shots/app_team_column.png"
  kill -0 "$first_pid" 2> /dev/null || fail "A's PermissionRequest call ended before a decision"

  clicks=0
  until first_answered; do
    clicks=$((clicks + 1))
    [ $clicks -le 4 ] || { shot "$shots/app_team_failed.png"; fail "clicking allow on B decided nothing on A"; }
    remote_allow_shown || true
    xdotool mousemove --window "$b_window" "$allow_x" "$allow_y" click 1
    wait_for 300 first_answered || true
  done
  expect_signed_allow "$first_pid" "$work/first" "$first" "$key"
  wait_for 100 one_team_decision e2e-team || fail "A's journal does not hold one decision via team"
  # B publishes its decision until A's ack arrives: a few rounds later it was still applied once.
  answered_at=$(room_version)
  wait_for 600 both_read_since "$answered_at" || fail "the PCs stopped reading the room"
  [ "$(team_decisions e2e-team)" = 1 ] || fail "B's decision was applied more than once"

  second="{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"e2e-team\",\"cwd\":\"$proj\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"rm -rf build\",\"description\":\"Clean\"}}"
  post_hook 240 "$second" "$work/second" &
  second_pid=$!
  wait_for 600 rid_published "rm -rf build" || fail "A did not publish its second request"
  forge_decision "$rid" || fail "the relay did not take the forged entry"
  forged_at=$(room_version)
  wait_for 600 both_read_since "$forged_at" || fail "the PCs stopped reading the room"
  kill -0 "$second_pid" 2> /dev/null || fail "the forged entry's allow was applied on A"
  [ "$(team_decisions e2e-team)" = 1 ] || fail "the forged entry's decision reached A's journal"

  shot "$work/before.png" || fail "the screenshot failed"
  tries=0
  until [ $tries -gt 0 ] && wait_for 100 suspect_card_drawn; do
    tries=$((tries + 1))
    [ $tries -le 4 ] || { cp "$work/now.png" "$shots/app_team_failed.png"; fail "B's team dialog showed no suspect card (see app_team_failed.png)"; }
    xdotool mousemove --window "$b_window" "$team_x" "$team_y" click 1
  done
  shot "$shots/app_team.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_team.png"

  kill "$second_pid" 2> /dev/null || true
  wait "$second_pid" 2> /dev/null || true
  stop_app "$b_pid"
  stop_app "$app_pid"
  echo "app team: A's request allowed from B (clicks: $clicks), signed, once, via team; forged entry ignored; clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3 curl openssl
python3 -c 'import cryptography' 2> /dev/null || { echo "python3-cryptography is missing: skipped"; exit 77; }
scratch_profile "$probe"
second_profile "$probe"
# B's window fills the display; A's is a small one in a corner beneath it.
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["win"] = [0, 580, 320, 200]; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$data/config.json"
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["win"] = [0, 0, 1280, 800]; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$b_data/config.json"
mkdir -p "$artefacts"
# The team tool's centre in the top bar at 1280 by 800, measured on the page.
export team_x=${TEAM_TOOL_X:-975} team_y=${TEAM_TOOL_Y:-22}

start_local_relay "$app" "$work/relay.log"
trap 'stop_local_relay; rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
export relay_port
team_pair "$app" "민지" "준호"
team_grant "$data/config.json" "$(team_pk "$b_data/config.json")" approvers
export b_root b_data

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/app-b.log" "$data/config.json" "$b_data/config.json"
exit $status
