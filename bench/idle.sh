#!/usr/bin/env bash
# Idle CPU of the real window: the app process and its WebKitWebProcess children over a span,
# each case on a fresh app in a scratch profile under Xvfb (no GPU: the web view paints with the
# CPU). A case is SHOWN:SESSIONS[:WxH[:chooser]]: the window open with the keyboard focus
# (focused), open without it (unfocused) or hidden; the number of sessions (a SessionStart and a
# PreToolUse each, so all of them work, then nothing); the window's size (default: the app's
# own first size); "chooser" leaves the theme chooser open over the hall, as on a first start.
# The focus is set or taken as a window manager would (bench/xwin.py). Hidden is what a close
# request does (the window goes to the tray): the script sends WM_DELETE_WINDOW, as a window
# manager's close button would, and checks that no visible window is left.
# Prints % of one core per process and case.
# Usage: bench/idle.sh [build dir] [seconds]   (default build/release-tests, 60)
#        IDLE_CASES="focused unfocused:100" bench/idle.sh ...   for some cases; a bare SHOWN
#        stands for SHOWN:0 and SHOWN:100; IDLE_PERF=FILE also records a perf profile of the
#        web process over the span, IDLE_LOG=FILE keeps the app's log (one case each)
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

# set_config KEY JSON: one key of the scratch profile's config, before the app starts.
set_config() {
  python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c[sys.argv[2]] = json.loads(sys.argv[3]); json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' \
    "$data/config.json" "$1" "$2"
}

if [ "${IDLE_INSIDE:-}" = 1 ]; then
  . bench/window_lib.sh
  shown=$3 sessions=$4 size=$5 cover=$6
  [ "$cover" != chooser ] || set_config themeChosen false
  start_app
  if [ -n "$size" ]; then
    timeout 10 xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}" || fail "the window did not take the size $size"
  fi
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
  if [ -n "${IDLE_PERF:-}" ]; then
    # A call-graph profile of the web process over the span, for finding what it spends on.
    perf record -g -o "$IDLE_PERF" -p "$(head -n 1 <<< "$webs")" -- sleep "$seconds" > /dev/null 2>&1
  else
    sleep "$seconds"
  fi
  app_after=$(cpu_ticks "$app_pid")
  web_after=0
  for pid in $webs; do web_after=$((web_after + $(cpu_ticks "$pid"))); done
  t1=$(now_s)
  kill -0 "$app_pid" 2> /dev/null || fail "the app ended during the span"
  [ -z "${IDLE_LOG:-}" ] || cp "$work/app.log" "$IDLE_LOG"
  geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
  python3 - "$shown" "$sessions" "$geometry" "${cover:-none}" "$t0" "$t1" "$(getconf CLK_TCK)" \
    "$app_before" "$app_after" "$web_before" "$web_after" "$(wc -w <<< "$webs")" << 'PY'
import sys
shown, sessions, geometry, cover = sys.argv[1:5]
t0, t1, tck = float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
app0, app1, web0, web1, webs = (int(a) for a in sys.argv[8:])
pct = lambda a, b: (b - a) / tck / (t1 - t0) * 100
print(f"window={shown:<9} sessions={sessions:<3} size={geometry} cover={cover} span_s={t1 - t0:.1f} "
      f"app_cpu_pct={pct(app0, app1):.1f} web_cpu_pct={pct(web0, web1):.1f} web_processes={webs}")
PY
  exit 0
fi

need_tools xvfb-run dbus-run-session xdotool python3
[ -x "$build/tollvane" ] || fail "no $build/tollvane: build the release tree first"
cases=()
for word in ${IDLE_CASES:-focused unfocused hidden focused:30:1440x900 focused:30:1440x900:chooser}; do
  case $word in
    *:*) cases+=("$word") ;;
    *) cases+=("$word:0" "$word:100") ;;
  esac
done
for spec in "${cases[@]}"; do
  IFS=: read -r shown sessions size cover <<< "$spec"
  (
    scratch_profile "$build/tollvane-probe"
    IDLE_INSIDE=1 timeout $((seconds + 180)) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
      bash "$0" "$build" "$seconds" "$shown" "$sessions" "${size:-}" "${cover:-}" 2> "$work/stderr" || { cat "$work/stderr"; exit 1; }
  )
done
