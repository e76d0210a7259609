#!/usr/bin/env bash
# Hook intake under load: the load tool posts PreToolUse/PostToolUse events at 1, 16 and 64
# connections with 16 and 110 sessions, against the app without a window (the harness on the
# fake shell, which prints every event it is sent) and with the real window under Xvfb.
# Prints one line per run: events/s, p50/p99 and the app's CPU per event.
# Usage: bench/intake.sh [build dir] [seconds per run]   (default build/release-tests, 5)
# A release tree with the tests on builds all three programs:
#   cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLLVANE_TESTS=ON
#   cmake --build build/release-tests --target tollvane tollvane-harness tollvane-probe intake_load
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/e2e/e2e_lib.sh
build=$(realpath "${1:-build/release-tests}")
seconds=${2:-5}

if [ "${INTAKE_INSIDE:-}" = 1 ]; then
  mode=$3
  token=$(config_value token)
  port=$(config_value port)
  if [ "$mode" = window ]; then
    "$build/tollvane" > "$work/app.log" 2>&1 &
    app_pid=$!
  else
    # The harness runs until its standard input ends: a pipe held open here.
    mkfifo "$work/calls"
    "$build/tollvane-harness" --data "$data" < "$work/calls" > /dev/null 2> "$work/app.log" &
    app_pid=$!
    exec 3> "$work/calls"
  fi
  wait_for 600 healthy || { cat "$work/app.log"; fail "/health did not answer on port $port"; }
  [ "$mode" != window ] || wait_for 600 window_shown || fail "no visible window"
  for sessions in 16 110; do
    for connections in 1 16 64; do
      printf '%-6s ' "$mode"
      "$build/intake_load" "$port" "$token" "$connections" "$sessions" "$seconds" "$app_pid"
    done
  done
  kill -TERM "$app_pid" 2> /dev/null || true
  wait "$app_pid" 2> /dev/null || true
  exit 0
fi

need_tools xvfb-run dbus-run-session xdotool
for mode in none window; do
  (
    scratch_profile "$build/tollvane-probe"
    INTAKE_INSIDE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      bash "$0" "$build" "$seconds" "$mode"
  )
done
