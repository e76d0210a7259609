#!/usr/bin/env bash
# Idle CPU of the real window: the app process and its WebKitWebProcess children over a span in
# six cases, each on a fresh app in a scratch profile under Xvfb: window open with the keyboard
# focus, open without it, or hidden, with 0 sessions or 100 (a SessionStart and a PreToolUse
# each, then nothing). The focus is set or taken as a window manager would (bench/xwin.py).
# Hidden is what a close request does (the window goes to the tray): the script sends
# WM_DELETE_WINDOW, as a window manager's close button would, and checks that no visible window
# is left.
# Prints % of one core per process and case.
# Usage: bench/idle.sh [build dir] [seconds]   (default build/release-tests, 60)
#        IDLE_CASES="focused unfocused" bench/idle.sh ...   for some of the window cases
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/e2e/e2e_lib.sh
build=$(realpath "${1:-build/release-tests}")
seconds=${2:-60}
settle=5

window_hidden() {
  ! window_shown
}

now_s() {
  date +%s.%N
}

if [ "${IDLE_INSIDE:-}" = 1 ]; then
  . bench/window_lib.sh
  shown=$3 sessions=$4
  start_app
  [ "$sessions" = 0 ] || post_sessions "$sessions" SessionStart PreToolUse
  case $shown in
    focused) python3 bench/xwin.py focus "$window" ;;
    unfocused) python3 bench/xwin.py unfocus ;;
    hidden)
      python3 bench/xwin.py close "$window"
      wait_for 50 window_hidden || fail "the window is still visible after a close request"
      ;;
  esac
  sleep "$settle"
  webs=$(web_pids)
  [ -n "$webs" ] || fail "no WebKitWebProcess child of the app"
  app_before=$(cpu_ticks "$app_pid")
  web_before=0
  for pid in $webs; do web_before=$((web_before + $(cpu_ticks "$pid"))); done
  t0=$(now_s)
  sleep "$seconds"
  app_after=$(cpu_ticks "$app_pid")
  web_after=0
  for pid in $webs; do web_after=$((web_after + $(cpu_ticks "$pid"))); done
  t1=$(now_s)
  kill -0 "$app_pid" 2> /dev/null || fail "the app ended during the span"
  python3 - "$shown" "$sessions" "$t0" "$t1" "$(getconf CLK_TCK)" "$app_before" "$app_after" \
    "$web_before" "$web_after" "$(wc -w <<< "$webs")" << 'PY'
import sys
shown, sessions = sys.argv[1], sys.argv[2]
t0, t1, tck = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
app0, app1, web0, web1, webs = (int(a) for a in sys.argv[6:])
pct = lambda a, b: (b - a) / tck / (t1 - t0) * 100
print(f"window={shown:<9} sessions={sessions:<3} span_s={t1 - t0:.1f} app_cpu_pct={pct(app0, app1):.1f} "
      f"web_cpu_pct={pct(web0, web1):.1f} web_processes={webs}")
PY
  exit 0
fi

need_tools xvfb-run dbus-run-session xdotool python3
[ -x "$build/tollvane" ] || fail "no $build/tollvane: build the release tree first"
for shown in ${IDLE_CASES:-focused unfocused hidden}; do
  for sessions in 0 100; do
    (
      scratch_profile "$build/tollvane-probe"
      IDLE_INSIDE=1 timeout $((seconds + 180)) xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
        bash "$0" "$build" "$seconds" "$shown" "$sessions" 2> "$work/stderr" || { cat "$work/stderr"; exit 1; }
    )
  done
done
