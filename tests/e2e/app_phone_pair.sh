#!/bin/sh
# Pairing a phone in the real window: the settings' phone section opens the pairing dialog, and
# the QR code on the screen decodes to the pairing link made from the pairing that config.json
# now holds, on the relay of the team settings (the tests' local relay). A screenshot of the
# dialog.
# Usage: app_phone_pair.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without
# the display tools or zbarimg.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The backdrop of a dialog darkens the hall.
dialog_open() { darkened 0.5 1200 400 "$hall_light"; }

focus_window() {
  timeout 5 xdotool mousemove --window "$window" 640 400 windowfocus --sync "$window" 2> /dev/null || true
}

press() {
  n=$2
  while [ "$n" -gt 0 ]; do
    xdotool key --clearmodifiers "$1"
    n=$((n - 1))
  done
}

# The pairing took the team's relay.
paired_on_local_relay() {
  python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1]))["phone"]["relay"] == sys.argv[2] else 1)' "$data/config.json" "$relay_base"
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  wait_for 600 hall_drawn || fail "the page did not come up in the window"
  hall_light=$light
  focus_window

  # The top bar's settings button; the dialog focuses its close button.
  xdotool mousemove --window "$window" "$SETTINGS_X" 22 click 1
  wait_for 300 dialog_open || { cp "$work/now.png" "$shots/app_phone_pair_failed.png"; fail "the settings did not open (see app_phone_pair_failed.png)"; }
  # Through the sections before the phone's to its "폰 연결하기".
  press Tab "$TABS_TO_PHONE"
  press Return 1
  wait_for 300 qr_on_screen || { cp "$work/now.png" "$shots/app_phone_pair_failed.png"; fail "no QR code of the pairing link on the screen (see app_phone_pair_failed.png)"; }
  cp "$work/now.png" "$shots/app_phone_pair.png"
  echo "screenshot: $shots/app_phone_pair.png"
  paired_on_local_relay || fail "the pairing did not take the team's relay $relay_base"

  stop_app "$app_pid"
  echo "app phone pair: the pairing dialog shows a QR code that reads as the saved pairing's link, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3 zbarimg
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts"
# The tests' relay, named in the team settings, which a new pairing takes as its relay.
"$(dirname "$app")/tollvane-local-relay" --log "$work/relay.jsonl" > "$work/relay.port" &
relay_pid=$!
trap 'kill "$relay_pid" 2> /dev/null || true; rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
wait_for 100 test -s "$work/relay.port" || fail "the local relay did not start"
export relay_base="http://127.0.0.1:$(head -n 1 "$work/relay.port")"
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["team"] = {"relay": sys.argv[2]}; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$data/config.json" "$relay_base"
# The top bar's settings button at this window size, and the presses from the dialog's close
# button over the sections before the phone's (hooks, accounts, Codex, stamina, notifications).
export SETTINGS_X=1222 TABS_TO_PHONE=13
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$data/config.json" "$work/relay.jsonl"
exit $status
