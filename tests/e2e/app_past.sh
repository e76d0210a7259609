#!/bin/sh
# The roster's past conversations in the real window: Claude Code transcripts and a Codex log of
# a scratch profile, written today, yesterday and three days ago, are listed from the real
# recent_sessions under their days, newest first; a transcript 91 days old is not. The titles
# are read back from a screenshot with OCR.
# Usage: app_past.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The words of the screenshot with their top edge, "WORD top" per line, read white on dark.
ocr_words() {
  convert "$1" -crop 300x640+0+0 -colorspace Gray -negate -resize 200% "$work/ocr.png" 2> /dev/null || return 1
  # One thread: on a busy machine tesseract's own threads slow it down a hundredfold.
  OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" "$work/ocr" --psm 6 tsv > /dev/null 2>&1 || return 1
  awk -F '\t' 'NR > 1 && $12 != "" { print toupper($12), $8 }' "$work/ocr.tsv"
}

top_of() {
  awk -v w="$1" '$1 == w { print $2; exit }' "$work/words.txt"
}

# All four titles are on the screen (the list loads a moment after the window).
listed() {
  shot "$work/now.png" || return 1
  ocr_words "$work/now.png" > "$work/words.txt" || return 1
  for w in ALPHA BRAVO CHARLIE DELTA; do
    [ -n "$(top_of $w)" ] || return 1
  done
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  timeout 10 xdotool windowsize --sync "$window" 1280 800 2> /dev/null || true
  # Each look reads the whole screenshot, so a few looks a couple of seconds apart.
  tries=0
  until listed; do
    tries=$((tries + 1))
    [ $tries -lt 20 ] || break
    sleep 2
  done
  if [ $tries -ge 20 ]; then
    cp "$work/now.png" "$shots/app_past_failed.png" 2> /dev/null || true
    fail "the past conversations did not list the four sessions (words: $(tr '\n' ' ' < "$work/words.txt"))"
  fi
  shot "$shots/app_past.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_past.png"
  [ -z "$(top_of ECHO)" ] || fail "a session 91 days old is listed"
  alpha=$(top_of ALPHA) bravo=$(top_of BRAVO) charlie=$(top_of CHARLIE) delta=$(top_of DELTA)
  # Newest first: today's transcript, yesterday's transcript and Codex log, then the older one.
  [ "$alpha" -lt "$bravo" ] && [ "$bravo" -lt "$delta" ] && [ "$delta" -lt "$charlie" ] ||
    fail "the order is wrong: ALPHA $alpha, BRAVO $bravo, DELTA $delta, CHARLIE $charlie"
  # A day heading stands between two groups, so the rows of one day lie closer together.
  row=$((delta - bravo))
  [ $((bravo - alpha)) -gt "$row" ] && [ $((charlie - delta)) -gt "$row" ] ||
    fail "the rows are not grouped by day: ALPHA $alpha, BRAVO $bravo, DELTA $delta, CHARLIE $charlie"
  [ -s "$data/timeline-cache.json" ] || fail "the index wrote no cache"
  stop_app "$app_pid"
  echo "app past: four sessions listed by day, newest first; the 91-day-old one left out"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert tesseract python3
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts"
python3 - "$HOME" << 'EOF2'
import json, os, sys, time
home = sys.argv[1]
now = time.time()
day = 86400

def line(record):
    # Compact, as the agents write their lines.
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False) + "\n"

def stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))

def transcript(sid, title, t):
    folder = os.path.join(home, ".claude", "projects", "-work-lantern")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, sid + ".jsonl")
    with open(path, "w", encoding="utf-8") as f:
        for i, text in enumerate([title, "and then the tests"]):
            f.write(line({"type": "user", "sessionId": sid, "cwd": "/work/lantern", "gitBranch": "main",
                          "timestamp": stamp(t + i * 60), "message": {"role": "user", "content": text}}))
    return path

# Today's is a few minutes old, yesterday's and the older ones at local noon of their day, so
# that the day groups do not depend on the hour the test runs.
local = time.localtime(now)
noon = time.mktime((local.tm_year, local.tm_mon, local.tm_mday, 12, 0, 0, 0, 0, -1))
transcript("0b1d0000-0000-4000-8000-00000000000a", "ALPHA today", now - 600)
transcript("0b1d0000-0000-4000-8000-00000000000b", "BRAVO yesterday", noon - day)
transcript("0b1d0000-0000-4000-8000-00000000000c", "CHARLIE last week", noon - 3 * day)
transcript("0b1d0000-0000-4000-8000-00000000000e", "ECHO ancient", noon - 91 * day)

# The Codex log is yesterday's, an hour before BRAVO: a log of the last half hour would be a live
# session of the roster instead.
codex_id = "019b0000-0000-7000-8000-00000000000d"
written = noon - day - 3600
folder = os.path.join(home, ".codex", "sessions", time.strftime("%Y/%m/%d", time.localtime(written)))
os.makedirs(folder, exist_ok=True)
log = os.path.join(folder, "rollout-" + codex_id + ".jsonl")
with open(log, "w", encoding="utf-8") as f:
    f.write(line({"timestamp": stamp(written - 60), "type": "session_meta", "payload": {"id": codex_id, "cwd": "/work/beacon"}}))
    f.write(line({"timestamp": stamp(written), "type": "response_item",
                  "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "DELTA codex"}]}}))
os.utime(log, (written, written))
EOF2
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/words.txt"
exit $status
