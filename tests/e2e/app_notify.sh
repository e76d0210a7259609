#!/bin/sh
# Desktop notifications of the real app, read from a notification service of our own on the test
# session bus: a permission request while the window does not have the focus raises one
# notification titled with the session name and the approval word, its body naming the tool and
# the command; within the minute only three requests are announced, the further ones come
# together in one summary some twenty seconds later.
# Usage: app_notify.sh <tollvane> <tollvane-probe> <shell_notify_sink>. Exit 77 (skipped) without
# the display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

sink_ready() {
  grep -q '^ready$' "$work/sink.log" 2> /dev/null
}

notices() {
  grep -c '^notification ' "$work/sink.log" || true
}

has_notices() {
  [ "$(notices)" -ge "$1" ]
}

# Notifications are held back while the app's window has the focus. Without a window manager
# nothing else moves it: hand it to the root window, under the pointer once that is moved off the
# app's window (960x640 at the top left of the screen).
take_focus_away() {
  xdotool mousemove 1279 799
  root=$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')
  xdotool windowfocus "$root"
  wait_for 50 focus_on "$root" || fail "the focus did not leave the app window $1"
}

focus_on() {
  [ "$(xdotool getwindowfocus)" = "$1" ]
}

ask() {
  printf '{"hook_event_name":"PermissionRequest","session_id":"e2e-session","cwd":"%s","tool_name":"Bash","tool_input":{"command":"%s"}}' \
    "$proj" "$1"
}

# Posts a request that waits for a decision in the background; its curl joins $waiting.
post_waiting() {
  asked=$((asked + 1))
  post_hook 120 "$(ask "$1")" "$work/ask-$asked" > "$work/ask-$asked.log" 2>&1 &
  waiting="$waiting $!"
}

notice_line() {
  grep '^notification ' "$work/sink.log" | sed -n "$1p"
}

expect_line() {
  line=$(notice_line "$1")
  [ "$line" = "notification $2" ] || fail "notification $1 is \"$line\", not \"notification $2\""
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 sink=$3
  token=$(config_value token)
  waiting="" asked=0

  "$sink" > "$work/sink.log" 2>&1 &
  sink_pid=$!
  wait_for 100 sink_ready || fail "the notification sink did not come up"

  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  take_focus_away "$(app_window)"

  proj="$work/projects/lantern-pass"
  mkdir -p "$proj"
  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-session\",\"cwd\":\"$proj\",\"source\":\"startup\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call failed"

  title="lantern-pass — 결재 부탁드려요"
  post_waiting "ls -la /tmp"
  wait_for 100 has_notices 1 || fail "the permission request raised no notification"
  sleep 2
  [ "$(notices)" -eq 1 ] || fail "one request raised $(notices) notifications"
  expect_line 1 "$title | Bash · ls -la /tmp"

  # Two more fill the minute's three; the fourth and the fifth are held back for the summary.
  for command in "echo two" "echo three" "echo four" "echo five"; do
    post_waiting "$command"
    sleep 0.3
  done
  wait_for 100 has_notices 3 || fail "only $(notices) of the first three requests were announced"
  # Their jobs run on threads of their own: the two shown may come in either order.
  shown=$( (notice_line 2; notice_line 3) | sort | tr '\n' '/')
  want=$(printf 'notification %s | Bash · echo %s\n' "$title" three "$title" two | sort | tr '\n' '/')
  [ "$shown" = "$want" ] || fail "notifications 2 and 3 are \"$shown\", not \"$want\""
  sleep 5
  [ "$(notices)" -eq 3 ] || fail "held-back requests were announced one by one: $(notices) notifications"
  wait_for 300 has_notices 4 || fail "no summary of the held-back requests came"
  expect_line 4 "결재 2건이 더 기다려요 | 톨바네를 열어 한꺼번에 볼 수 있어요"
  sleep 2
  [ "$(notices)" -eq 4 ] || fail "more than one summary: $(notices) notifications"

  kill -0 "$app_pid" 2> /dev/null || fail "the app ended while the requests waited"
  kill -TERM "$app_pid"
  status=0
  wait "$app_pid" || status=$?
  for pid in $waiting $sink_pid; do
    kill "$pid" 2> /dev/null || true
  done
  [ $status -eq 0 ] || fail "the app ended with $status after SIGTERM"
  echo "app notifications: one per request up to three a minute, then one summary of two"
  exit 0
fi

app=$1 probe=$2 sink=$3
need_tools xvfb-run xauth dbus-run-session xdotool
scratch_profile "$probe"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$sink" || status=$?
[ $status -eq 0 ] || dump_files "$work/sink.log" "$work/app.log" "$work/ask-1.log" "$data/journal.jsonl"
exit $status
