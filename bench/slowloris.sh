#!/usr/bin/env bash
# Half-header connections without a token against the real app started with a descriptor
# limit of 1,024: once with only the soft limit at 1,024 (a desktop's usual setting, which the
# app raises to the hard limit at start), once with the hard limit at 1,024 as well, so that
# only the server's own cap on header waits protects it. bench/slowloris.py opens 1,100
# connections per wave and asks /health meanwhile; one line per wave.
# Usage: bench/slowloris.sh [build dir] [waves] [seconds per wave]   (default build/release-tests, 3, 12)
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/e2e/e2e_lib.sh
build=$(realpath "${1:-build/release-tests}")
waves=${2:-3}
seconds=${3:-12}

if [ "${SLOWLORIS_INSIDE:-}" = 1 ]; then
  . bench/window_lib.sh
  nofile=$4
  token=$(config_value token)
  port=$(config_value port)
  # Only the app runs under the limit; the load tool needs more than 1,100 descriptors itself.
  (ulimit "$nofile" 1024 && exec "$build/tollvane") > "$work/app.log" 2>&1 &
  app_pid=$!
  trap 'stop_app' EXIT
  wait_for 600 healthy || { cat "$work/app.log"; fail "/health did not answer on port $port"; }
  echo "ulimit $nofile 1024: app soft limit $(awk '/Max open files/ { print $4 }' "/proc/$app_pid/limits")," \
    "hard $(awk '/Max open files/ { print $5 }' "/proc/$app_pid/limits")"
  python3 bench/slowloris.py "$port" 1100 "$waves" "$seconds"
  if ! healthy; then
    kill -0 "$app_pid" 2> /dev/null && echo "the app still runs" || echo "the app has ended"
    tail -n 20 "$work/app.log"
    fail "/health does not answer after the waves"
  fi
  exit 0
fi

need_tools xvfb-run dbus-run-session curl
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -gt 1200 ] || fail "this shell's hard limit is too low for the load tool"
ulimit -n "$(ulimit -Hn)"
for nofile in -Sn -n; do
  (
    scratch_profile "$build/tollvane-probe"
    SLOWLORIS_INSIDE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      bash "$0" "$build" "$waves" "$seconds" "$nofile"
  ) || echo "the run with ulimit $nofile 1024 failed"
done
