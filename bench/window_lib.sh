# shellcheck shell=bash disable=SC2154,SC2034  # $build, $work come from the sourcing script; $window goes to it
# Helpers of the benchmarks of the real window (staleness.sh, idle.sh). Sourced after
# tests/e2e/e2e_lib.sh, inside xvfb-run + dbus-run-session with a scratch profile.

# Starts the app and waits for its window; sets $app_pid, $port, $token and $window. The EXIT
# trap ends the app (and with it its WebKit children) whatever way the script leaves.
start_app() {
  token=$(config_value token)
  port=$(config_value port)
  "$build/tollvane" > "$work/app.log" 2>&1 &
  app_pid=$!
  trap 'stop_app' EXIT
  wait_for 600 healthy || { cat "$work/app.log"; fail "/health did not answer on port $port"; }
  wait_for 600 window_shown || fail "no visible window"
  window=$(app_window)
}

stop_app() {
  [ -n "${app_pid:-}" ] || return 0
  kill -TERM "$app_pid" 2> /dev/null || true
  # Bounded: a stuck app gets SIGKILL after 10 s.
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$app_pid" 2> /dev/null || true
  wait "$app_pid" 2> /dev/null || true
  app_pid=
}

# The pids of the WebKitWebProcess children of the app, from the parent pids in /proc/*/stat.
web_pids() {
  for stat in /proc/[0-9]*/stat; do
    read -r line < "$stat" 2> /dev/null || continue
    comm=${line#*(}
    comm=${comm%)*}
    rest=${line##*) }
    # shellcheck disable=SC2086  # the fields after the name, split on purpose
    set -- $rest
    [ "$2" = "$app_pid" ] && [ "${comm#WebKitWebProces}" != "$comm" ] && echo "${stat//[^0-9]/}"
  done
  return 0
}

# Resident memory of a process in MB.
rss_mb() {
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2> /dev/null
}

# utime + stime of a process in clock ticks.
cpu_ticks() {
  read -r line < "/proc/$1/stat" 2> /dev/null || { echo 0; return; }
  # shellcheck disable=SC2086
  set -- ${line##*) }
  echo $((${12} + ${13}))
}

# post_sessions <count> <event...>: posts, for sessions bench-s0..count-1 (the ids the load
# tool uses), each named event in turn over one keep-alive connection.
post_sessions() {
  python3 - "$port" "$token" "$@" << 'PY'
import http.client, json, sys
port, token, count, kinds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
for n in range(count):
    sid = f"bench-s{n}"
    for kind in kinds:
        event = {"hook_event_name": kind, "session_id": sid, "cwd": f"/w/bench/{sid}"}
        if kind == "SessionStart":
            event["source"] = "startup"
        else:
            event.update(tool_name="Read", tool_input={"file_path": "/w/bench/src/main.cpp"})
        connection.request("POST", f"/brisquarn/claude/{token}", json.dumps(event),
                           {"content-type": "application/json"})
        connection.getresponse().read()
PY
}
