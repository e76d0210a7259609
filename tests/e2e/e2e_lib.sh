# Helpers of the end-to-end scripts that run the real app under a virtual display and a test
# session bus. Sourced; the scripts set $work and $data (exported by scratch_profile).

fail() {
  echo "FAIL: $*"
  exit 1
}

# SIGTERM to the app, which must then end with 0.
stop_app() {
  kill -TERM "$1"
  status=0
  wait "$1" || status=$?
  [ $status -eq 0 ] || fail "the app ended with $status after SIGTERM"
}

config_value() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$data/config.json" "$1"
}

# Waits up to $1 tenths of a second for the command after it to succeed.
# Its counters have names of their own: callers count their own tries in loops around it.
wait_for() {
  wait_limit=$1
  shift
  wait_tries=0
  until "$@"; do
    wait_tries=$((wait_tries + 1))
    [ $wait_tries -lt "$wait_limit" ] || return 1
    sleep 0.1
  done
}

# A taken port makes the app move to a following one and save it.
healthy() {
  port=$(config_value port)
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/health" 2> /dev/null)" = "tollvane ok" ]
}

# post_hook <max seconds> <payload> <output prefix>: the reply lands in <prefix>.headers/.body.
post_hook() {
  curl -sS --max-time "$1" -H 'content-type: application/json' --data-binary "$2" \
    -D "$3.headers" -o "$3.body" "http://127.0.0.1:$port/brisquarn/claude/$token"
}

app_window() {
  xdotool search --onlyvisible --name '톨바네' 2> /dev/null | head -n 1
}

window_shown() {
  [ -n "$(app_window)" ]
}

# Exits 77 (skipped) when one of the named tools is missing.
need_tools() {
  for tool in "$@"; do
    command -v "$tool" > /dev/null 2>&1 || { echo "$tool is missing: skipped"; exit 77; }
  done
}

# A scratch home with a fresh profile on a free port, the theme already chosen and the first-run
# tutorial already seen (it would hold the window's keys); the work
# folder is removed on exit.
scratch_profile() {
  probe=$1
  work=$(mktemp -d)
  # The web view's helper processes may still write their shader cache while the app ends: a
  # second try, and a folder left behind never fails a test that passed.
  trap 'rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
  export work
  export HOME="$work/home"
  export XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" XDG_CONFIG_HOME="$work/xdg/config"
  export XDG_RUNTIME_DIR="$work/xdg/run"
  # No outside exchange-rate service: nothing listens there, so the fixed rate prices the costs.
  export TOLLVANE_FX_URL="https://127.0.0.1:9"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export data="$XDG_DATA_HOME/com.ostrel.brisquarn"
  mkdir -p "$data"

  "$probe" config-load "$data" > /dev/null
  python3 - "$data/config.json" << 'PY'
import json, socket, sys
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
path = sys.argv[1]
config = json.load(open(path))
config["themeChosen"] = True
config["guideSeen"] = True
config["port"] = port
json.dump(config, open(path, "w"), ensure_ascii=False, indent=2)
PY
}

# Prints the named files of the work folder after a failure.
dump_files() {
  for file in "$@"; do
    echo "----- $(basename "$file")"
    cat "$file" 2> /dev/null || true
  done
}

# A screenshot of the whole virtual display.
shot() {
  import -window root "$1" 2> /dev/null
}

# The luminance (0 to 1) of one pixel of a screenshot.
luminance() {
  convert "$1" -crop 1x1+"$2"+"$3" -format '%[fx:luminance]' info: 2> /dev/null
}

# The scratch profile's window at 0,0 and 1280 by 800, the size the tests' places are taken in.
window_at_1280x800() {
  python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["win"] = [0, 0, 1280, 800]; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$data/config.json"
}

# Pixels within a few per cent of a colour in a region "WxH+X+Y" of a screenshot.
colour_pixels() {
  convert "$1" -crop "$2" +repage -fuzz "$4" -fill black +opaque "$3" -fill white -opaque "$3" \
    -format '%[fx:int(mean*w*h)]' info: 2> /dev/null
}

# The roster below its start button, cropped to roster.png.
crop_roster() {
  convert "$1" -crop 290x120+0+145 +repage "$work/roster.png" && echo "$work/roster.png"
}

# The roster below its start button differs from the saved crop $1.
roster_differs() {
  shot "$work/now.png" || return 1
  n=$(compare -metric AE -fuzz 3% "$1" "$(crop_roster "$work/now.png")" null: 2>&1 || true)
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 200 else 1)' "${n%% *}"
}

# The session's row has been drawn since the hook call.
roster_changed() {
  roster_differs "$work/roster0.png"
}

# Starts the tests' relay beside the app ($1, the app's path), logging its requests as JSON
# lines to $2; sets $relay_pid and $relay_port. Stop it with `stop_local_relay`.
start_local_relay() {
  relay_fifo="$work/relay-port"
  rm -f "$relay_fifo"
  mkfifo "$relay_fifo"
  "$(dirname "$1")/tollvane-local-relay" --log "$2" > "$relay_fifo" &
  relay_pid=$!
  read -r relay_port < "$relay_fifo"
  rm -f "$relay_fifo"
  [ -n "$relay_port" ] || fail "the local relay did not start"
}

stop_local_relay() {
  kill -TERM "$relay_pid"
  wait "$relay_pid" || true
}

# A second profile beside the first one, in $work/b on a free port of its own, for another PC of
# a team: its theme chosen and tutorial seen as in scratch_profile. Sets $b_data; run its
# commands with `as_second`.
second_profile() {
  b_root="$work/b"
  b_data="$b_root/xdg/data/com.ostrel.brisquarn"
  mkdir -p "$b_root/home" "$b_root/xdg/run" "$b_data"
  chmod 700 "$b_root/xdg/run"
  as_second "$1" config-load "$b_data" > /dev/null
  python3 - "$b_data/config.json" << 'PY'
import json, socket, sys
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
path = sys.argv[1]
config = json.load(open(path))
config.update(themeChosen=True, guideSeen=True, port=port)
json.dump(config, open(path, "w"), ensure_ascii=False, indent=2)
PY
}

as_second() {
  env HOME="$b_root/home" XDG_DATA_HOME="$b_root/xdg/data" XDG_CACHE_HOME="$b_root/xdg/cache" \
    XDG_CONFIG_HOME="$b_root/xdg/config" XDG_RUNTIME_DIR="$b_root/xdg/run" "$@"
}

# The value at a key path of a JSON file ("team.memberId"), printed compactly; empty when absent.
json_at() {
  python3 -c '
import json, sys
v = json.load(open(sys.argv[1]))
for k in sys.argv[2].split("."):
    v = v.get(k) if isinstance(v, dict) else None
print("" if v is None else (v if isinstance(v, str) else json.dumps(v)))' "$1" "$2"
}
