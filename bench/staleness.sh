#!/usr/bin/env bash
# Staleness of the real window after a burst: with the window focused, 110 sessions on the page
# and the page settled after drawing them (settle_page), burst.py posts 10,000 PreToolUse and
# PostToolUse events paced over 1 s, then a PermissionRequest of a new session is posted at
# once; the time from that post until its poster is on the screen is the staleness. Also the
# RSS of the web process before and after the burst. Three runs (STALENESS_RUNS), each on a
# fresh app in a scratch profile under Xvfb; prints one line per run and the medians. 0 events
# measures the same post on the quiet page.
# Usage: bench/staleness.sh [build dir] [events]   (default build/release-tests, 10000)
#
# The page has no hook for outside observers, so the screen is read. The watched region is the
# top strip of the poster a waiting request opens in the window's upper right (window-relative
# 360x56 at 580,58: the seal, project name and command rows). It lies above the hall, on the
# plain page background where nothing else draws, busy sessions or not. Calibrated once with a
# single request on a quiet app: the strip is one colour before and some 300 colours once the
# poster is up. Any change of it after the post is therefore the new request.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/e2e/e2e_lib.sh
build=$(realpath "${1:-build/release-tests}")
events=${2:-10000}
runs=${STALENESS_RUNS:-3}
region=(580 58 360 56)

# CPU ticks (1/100 s) of the web process's main thread so far.
main_thread_ticks() {
  read -r line < "/proc/$1/task/$1/stat" 2> /dev/null || { echo 0; return; }
  # shellcheck disable=SC2086  # the fields after the name, split on purpose
  set -- ${line##*) }
  echo $((${12} + ${13}))
}

# Waits until the page has drawn the new sessions: the hall's first frames with many new figures
# make the software GL compile its shader variants on the page's main thread, which under load
# goes on for 20 s and more. Settled is 5 seconds in a row of at most 15 % of a core on that
# thread (the hall's own frames take 4 to 12 %); at most 120 s.
settle_page() {
  quiet=0
  prev=$(main_thread_ticks "$1")
  for _ in $(seq 120); do
    sleep 1
    now=$(main_thread_ticks "$1")
    if [ $((now - prev)) -le 15 ]; then quiet=$((quiet + 1)); else quiet=0; fi
    prev=$now
    [ "$quiet" -lt 5 ] || return 0
  done
  echo "the page did not settle within 120 s" >&2
}

if [ "${STALENESS_INSIDE:-}" = 1 ]; then
  . bench/window_lib.sh
  run=$3
  start_app
  read -r wx wy < <(xdotool getwindowgeometry "$window" | awk '/Position/ { split($2, p, ","); print p[1], p[2] }')
  # Watched as a user watches it: the window has the focus, so the hall shows its animations.
  python3 bench/xwin.py focus "$window"
  post_sessions 110 SessionStart
  web=$(web_pids | head -n 1)
  [ -n "$web" ] || fail "no WebKitWebProcess child of the app"
  settle_page "$web"
  rss_before=$(rss_mb "$web")
  burst="events=0 failures=0 seconds=0"
  [ "$events" = 0 ] || burst=$(timeout 60 python3 bench/burst.py "$port" "$token" 110 "$events" 1 8)
  printf '{"hook_event_name":"PermissionRequest","session_id":"stale-%s","cwd":"/w/bench/stale-%s","tool_name":"Bash","tool_input":{"command":"ls -la /tmp","description":"List the temporary folder"}}' \
    "$run" "$run" > "$work/ask.json"
  shown_ms=$(python3 bench/xwin.py watch $((wx + region[0])) $((wy + region[1])) "${region[2]}" "${region[3]}" \
    "$port" "$token" "$work/ask.json" 60)
  rss_after=$(rss_mb "$web")
  echo "run=$run $burst shown_ms=$shown_ms web_rss_mb_before=$rss_before web_rss_mb_after=$rss_after"
  exit 0
fi

need_tools xvfb-run dbus-run-session xdotool python3
[ -x "$build/tollvane" ] || fail "no $build/tollvane: build the release tree first"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for run in $(seq "$runs"); do
  (
    scratch_profile "$build/tollvane-probe"
    STALENESS_INSIDE=1 timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      bash "$0" "$build" "$events" "$run" 2> "$work/stderr" || { cat "$work/stderr"; exit 1; }
  ) | tee -a "$results"
done
python3 - "$results" << 'PY'
import statistics, sys
runs = [dict(f.split("=", 1) for f in line.split()) for line in open(sys.argv[1]) if line.startswith("run=")]
def median(key):
    values = [float(r[key]) for r in runs if r.get(key, "timeout") != "timeout"]
    return f"{statistics.median(values):.0f}" if values else "none"
print(f"median of {len(runs)}: shown_ms={median('shown_ms')} "
      f"web_rss_mb_before={median('web_rss_mb_before')} web_rss_mb_after={median('web_rss_mb_after')}")
PY
