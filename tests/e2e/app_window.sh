#!/bin/sh
# The whole road through the real window: a hook call waits in the loopback server, the web UI
# shows it as a card, the key 1 in the window allows it, the waiting call gets the signed allow
# reply and the journal records that the app decided it; a mouse press on the next request's
# approve button allows that one. The page runs on a stored theme. Runs
# under a virtual display with a scratch home; keeps a screenshot of the card.
# Usage: app_window.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without
# the display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# Without a window manager nothing hands out the keyboard: give the window the focus directly.
press_allow() {
  window=$1
  timeout 5 xdotool mousemove --window "$window" 480 40 windowfocus --sync "$window" 2> /dev/null || true
  sleep 1.5
  xdotool key --clearmodifiers 1
}

request_answered() {
  ! kill -0 "$curl_pid" 2> /dev/null
}

# A mouse press at the centre of the green approve button of the request on screen.
click_allow() {
  timeout 5 xdotool mousemove --window "$1" 480 40 windowfocus --sync "$1" 2> /dev/null || true
  shot "$work/now.png" || return 0
  colour_centre "$work/now.png" 1280x760+0+40 '#25743f' 6% || return 0
  xdotool mousemove --window "$1" "$at_x" "$at_y" click 1
}

allow_button_shown() {
  shot "$work/now.png" && colour_centre "$work/now.png" 1280x760+0+40 '#25743f' 6%
}

decided_by_app() {
  python3 - "$data/journal.jsonl" 2> /dev/null << 'EOF'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
sys.exit(0 if any(e.get("sid") == "e2e-session" and e.get("result") == "allow" and e.get("via") == "app"
                  for e in entries) else 1)
EOF
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shot=$3
  token=$(config_value token)
  key=$(config_value signKey)

  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)

  proj="$work/projects/lantern-pass"
  mkdir -p "$proj"
  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-session\",\"cwd\":\"$proj\",\"source\":\"startup\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call failed"
  ask="{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"e2e-session\",\"cwd\":\"$proj\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls -la /tmp\",\"description\":\"List the temporary folder\"}}"
  post_hook 90 "$ask" "$work/ask" &
  curl_pid=$!

  # The page draws the card from the state the native side sends.
  sleep 3
  import -window root "$shot" || fail "the screenshot failed"
  echo "screenshot: $shot"
  # The request waits until it is decided, and the window outlives the first seconds of idling
  # (WebKit releases its first script contexts then).
  sleep 9
  kill -0 "$app_pid" 2> /dev/null || fail "the app ended while the request waited"
  kill -0 "$curl_pid" 2> /dev/null || fail "the PermissionRequest call ended before a decision"

  presses=0
  until request_answered; do
    presses=$((presses + 1))
    [ $presses -le 6 ] || fail "pressing 1 in the window decided nothing"
    press_allow "$window"
    wait_for 30 request_answered || true
  done
  expect_signed_allow "$curl_pid" "$work/ask" "$ask" "$key"
  wait_for 50 decided_by_app || fail "the journal has no allow decided via the app"

  # The next request is allowed with the mouse on its approve button.
  ask="{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"e2e-session\",\"cwd\":\"$proj\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls -la /srv\",\"description\":\"List the served folder\"}}"
  post_hook 90 "$ask" "$work/ask2" &
  curl_pid=$!
  wait_for 300 allow_button_shown || fail "the second request's approve button never showed"
  clicks=0
  until request_answered; do
    clicks=$((clicks + 1))
    [ $clicks -le 6 ] || { cp "$work/now.png" "$(dirname "$shot")/app_window_click_failed.png" 2> /dev/null || true; fail "mouse presses on the approve button decided nothing"; }
    click_allow "$window"
    wait_for 30 request_answered || true
  done
  expect_signed_allow "$curl_pid" "$work/ask2" "$ask" "$key"

  stop_app "$app_pid"
  echo "app window: allowed with key 1 (presses: $presses) and with the mouse (clicks: $clicks), signed replies, journal via app, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert
scratch_profile "$probe"
mkdir -p "$artefacts"
# The page starts on a stored theme, which the native store lists as its file's JSON value.
mkdir -p "$data/themes"
printf '%s' '{"schema":1,"id":"e2e-dusk","name":"저녁 홀","terms":{"approve":"통과"}}' > "$data/themes/e2e-dusk.json"
python3 - "$data/config.json" << 'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path))
config["themeId"] = "e2e-dusk"
json.dump(config, open(path, "w"), ensure_ascii=False, indent=2)
PY

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts/app_window.png" ||
  status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/ask.headers" "$work/ask.body" "$data/journal.jsonl"
exit $status
