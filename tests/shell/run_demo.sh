#!/bin/sh
# Runs the window shell demo twice with one folder, each time under its own virtual display and
# session bus with a notification service of our own, and checks what crossed the shell.
# Usage: run_demo.sh <shell_demo> <shell_notify_sink>. Exit 77 (skipped) without xvfb-run.
set -eu

if [ "${1:-}" = "--inside" ]; then
  demo=$2 sink=$3 dir=$4 out=$5
  mkdir -p "$dir"
  "$sink" > "$dir/sink.log" 2>&1 &
  tries=0
  until grep -q '^ready$' "$dir/sink.log" 2>/dev/null || [ $tries -ge 50 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  status=0
  "$demo" "$dir" > "$out" 2>&1 || status=$?
  echo "demo exit $status" >> "$out"
  cat "$dir/sink.log" >> "$out"
  exit 0
fi

demo=$1 sink=$2
for tool in xvfb-run dbus-run-session xauth; do
  command -v "$tool" > /dev/null 2>&1 || { echo "$tool is missing: skipped"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" XDG_CONFIG_HOME="$work/xdg/config"
export XDG_RUNTIME_DIR="$work/xdg/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

run_once() {
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$demo" "$sink" "$work/app" "$1"
}

# A line of the file that matches the extended regular expression whole.
expect_line() {
  if ! grep -qxE -- "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"
    echo "----- $(basename "$1")"
    cat "$1"
    exit 1
  fi
}

expect() {
  file=$1
  shift
  if ! grep -qxF -- "$*" "$file"; then
    echo "missing in $(basename "$file"): $*"
    echo "----- $(basename "$file")"
    cat "$file"
    exit 1
  fi
}

run_once "$work/first.txt"
run_once "$work/second.txt"

for run in "$work/first.txt" "$work/second.txt"; do
  expect "$run" "served /index.html"
  expect "$run" "served /demo.js"
  expect "$run" "page: marker function function origin tollvane://localhost"
  expect "$run" "page: handler visible to the page: undefined"
  expect "$run" 'page: echo {"echo":{"text":"안녕 \"따옴표\" <LS> </script>"}}'
  expect "$run" 'page: later {"later":true}'
  expect "$run" "page: rejected string Command nope not found"
  expect "$run" "page: confirm false"
  expect "$run" "page: alert returned"
  expect "$run" "served /no%20such.txt"
  expect "$run" "page: fetch 404"
  expect "$run" 'page: event demo://ping {"n":7,"text":"이벤트 \"따옴표\" <LS> </script>"}'
  # Where the web view paints with the CPU the start page carries "?paint=cpu".
  expect_line "$run" 'page: still at tollvane://localhost/index\.html(\?paint=cpu)?'
  expect "$run" "geometry 0,0 960x640"
  expect "$run" "final geometry 10,20 320x220"
  expect "$run" "window shown"
  expect "$run" "tray built"
  expect "$run" "tray icon files 1"
  expect "$run" "notify shown"
  expect "$run" "notification 톨바네 데모 | 알림 본문"
  expect "$run" "shortcut registered"
  expect "$run" "shortcut <Ctrl><Alt>Up"
  expect "$run" "second start: told the first"
  expect "$run" "second start seen"
  expect "$run" "second start exit 0"
  expect "$run" "run ended 0"
  expect "$run" "demo exit 0"
done
expect "$work/first.txt" "page: storage null"
expect "$work/second.txt" "page: storage 1"
echo "window shell demo: both runs passed"
