#!/bin/sh
# The cost box, the stamina strip and the decision ledger in the real window: a scratch home
# with a Claude Code transcript and a Codex log of this month, no reachable exchange-rate
# service (so the fixed rate prices them), a status line posted through the hook route and a
# journal of today's decisions. The figures are read back from screenshots with OCR.
# Usage: app_vault.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display or OCR tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# ocr <screenshot> <geometry>: the text of that part of the screen; light text on dark (the top
# bar) is turned over first.
ocr() {
  turn=""
  [ "${2#*+*+}" != "0" ] || turn="-negate"
  convert "$1" -crop "$2" +repage -resize 300% -colorspace Gray -normalize $turn "$work/ocr.png"
  tesseract "$work/ocr.png" - --psm 6 -l eng 2> /dev/null || true
}

# shows <screenshot> <geometry> <text>...: every text is read in that part of the screen.
shows() {
  file=$1 geometry=$2
  shift 2
  ocr "$file" "$geometry" > "$work/read.txt"
  for want in "$@"; do
    grep -qF -- "$want" "$work/read.txt" || return 1
  done
}

# shot_shows <name> <geometry> <text>...: a fresh screenshot, kept as <name>, shows the texts.
shot_shows() {
  shot_name=$1
  shift
  shot "$work/$shot_name" && shows "$work/$shot_name" "$@"
}

# Polls a fresh screenshot until the texts show; the last one is kept as <name>.
wait_shows() {
  wait_for 120 shot_shows "$@"
}

dialog_open() { darkened 0.5 1200 400 "$hall_light"; }

click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

# The page has drawn: the hall's floor under the point where dialog_open looks (white before the
# page, dark before the hall) and the top bar's first chip (cream once the page has its data).
page_drawn() {
  shot "$work/now.png" || return 1
  python3 -c 'import sys; h, c = map(float, sys.argv[1:]); sys.exit(0 if 0.25 < h < 0.75 and c > 0.7 else 1)' \
    "$(luminance "$work/now.png" 1200 400)" "$(luminance "$work/now.png" 388 14)"
}

# The opened cost box covers the hall with its cream panel; closed, the hall shows there again.
box_closed() {
  shot "$work/now.png" || return 1
  python3 -c 'import sys; sys.exit(0 if max(map(float, sys.argv[1:])) < 0.7 else 1)' \
    "$(luminance "$work/now.png" 600 130)" "$(luminance "$work/now.png" 620 300)"
}

post_statusline() {
  curl -sS --max-time 10 -H 'content-type: application/json' --data-binary "$1" -o /dev/null \
    "http://127.0.0.1:$port/brisquarn/statusline/$token"
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3 vault=$4
  token=$(config_value token)
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  wait_for 300 page_drawn || { cp "$work/now.png" "$shots/app_vault_failed.png"; fail "the page did not draw the hall and the top bar"; }
  shot "$work/before.png" || fail "the screenshot failed"
  hall_light=$(luminance "$work/before.png" 1200 400)

  # The status line's limits reach the stamina strip.
  reset=$(( $(date +%s) + 2 * 3600 + 600 ))
  post_statusline "{\"session_id\":\"e2e-vault\",\"rate_limits\":{\"five_hour\":{\"used_percentage\":96,\"resets_at\":$reset},\"seven_day\":{\"used_percentage\":41,\"resets_at\":$((reset + 86400))}}}" ||
    fail "the status-line call failed"
  wait_shows stamina.png 400x30+554+7 "96%" "41%" ||
    { cp "$work/stamina.png" "$shots/app_vault_failed.png"; fail "the stamina strip does not show 96 % and 41 % (read: $(tr '\n' ' ' < "$work/read.txt"))"; }
  cp "$work/stamina.png" "$shots/app_vault_stamina.png"
  echo "screenshot: $shots/app_vault_stamina.png"

  if [ "$vault" = yes ]; then
    # Claude 153 won and Codex 42 won at 1450 won per dollar.
    wait_shows vault.png 300x100+305+44 "195" ||
      { cp "$work/vault.png" "$shots/app_vault_failed.png"; fail "the cost box does not show 195 won (read: $(tr '\n' ' ' < "$work/read.txt"))"; }
    click_at 360 70
    wait_shows vault-open.png 480x760+300+40 "147" "42" "1,450" ||
      { cp "$work/vault-open.png" "$shots/app_vault_failed.png"; fail "the opened box does not show the split and the rate (read: $(tr '\n' ' ' < "$work/read.txt"))"; }
    cp "$work/vault-open.png" "$shots/app_vault_box.png"
    echo "screenshot: $shots/app_vault_box.png"
    click_at 360 70
    wait_for 50 box_closed || { cp "$work/now.png" "$shots/app_vault_failed.png"; fail "the cost box did not close"; }
  fi

  # The ledger from the top bar: three decisions of today, two of them in the app.
  tries=0
  until [ $tries -gt 0 ] && wait_for 30 dialog_open; do
    tries=$((tries + 1))
    [ $tries -le 4 ] || { cp "$work/now.png" "$shots/app_vault_failed.png"; fail "the ledger did not open from the top bar"; }
    xdotool key --clearmodifiers Escape
    click_at $((1133 + (tries % 2 * 2 - 1) * (tries / 2) * 6)) 22
  done
  wait_shows ledger.png 760x560+260+120 "2/1" ||
    { cp "$work/ledger.png" "$shots/app_vault_failed.png"; fail "the ledger does not show 2/1 decided in the app and in the terminal (read: $(tr '\n' ' ' < "$work/read.txt"))"; }
  cp "$work/ledger.png" "$shots/app_vault_ledger.png"
  echo "screenshot: $shots/app_vault_ledger.png"

  stop_app "$app_pid"
  echo "app vault: stamina from the status line, ledger of today (vault: $vault), clean exit"
  [ "$vault" = yes ] || { echo "the usage watcher is not in this build: the cost box was not checked"; exit 77; }
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert tesseract python3 curl
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts"
python3 - "$HOME" "$data" << 'EOF2'
import datetime, json, os, sys, time
home, data = sys.argv[1], sys.argv[2]
now = datetime.datetime.now(datetime.timezone.utc)
stamp = lambda minutes: (now - datetime.timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
def compact(v):
    return json.dumps(v, separators=(",", ":"))

def assistant(mid, req, model, usage, minutes):
    return compact({"type": "assistant", "timestamp": stamp(minutes), "sessionId": "s1", "cwd": "/w/lantern-pass",
                    "requestId": req, "message": {"id": mid, "type": "message", "role": "assistant", "model": model,
                                                   "usage": usage}})
claude = os.path.join(home, ".claude", "projects", "-w-lantern-pass")
os.makedirs(claude)
lines = [
    assistant("msg_1", "req_1", "claude-sonnet-4-20250514", {"input_tokens": 1000, "output_tokens": 10}, 9),
    assistant("msg_1", "req_1", "claude-sonnet-4-20250514", {"input_tokens": 1000, "output_tokens": 100}, 9),
    assistant("msg_2", "req_2", "claude-opus-4-1-20250805",
              {"input_tokens": 2000, "cache_creation_input_tokens": 1500,
               "cache_creation": {"ephemeral_5m_input_tokens": 1000, "ephemeral_1h_input_tokens": 500},
               "cache_read_input_tokens": 10000, "output_tokens": 300}, 8),
    assistant("msg_3", "req_3", "<synthetic>", {"input_tokens": 0, "output_tokens": 0}, 7),
    assistant("msg_4", "req_4", "claude-3-5-sonnet-20241022", {"input_tokens": 500, "output_tokens": 50}, 6),
]
with open(os.path.join(claude, "s1.jsonl"), "w") as f:
    f.write("\n".join(lines) + "\n" + lines[0][:40])

day = datetime.datetime.now()
codex = os.path.join(home, ".codex", "sessions", day.strftime("%Y"), day.strftime("%m"), day.strftime("%d"))
os.makedirs(codex)
def token_count(total, last, minutes):
    return compact({"timestamp": stamp(minutes), "type": "event_msg", "payload": {
        "type": "token_count",
        "info": {"total_token_usage": {"total_tokens": total},
                 "last_token_usage": {"input_tokens": last[0], "cached_input_tokens": last[1], "output_tokens": last[2]}},
        "rate_limits": {"primary": {"used_percent": 30, "window_minutes": 300, "resets_at": int(time.time()) + 3600},
                        "secondary": {"used_percent": 12, "window_minutes": 10080, "resets_at": int(time.time()) + 86400}}}})
with open(os.path.join(codex, "rollout-e2e-t1.jsonl"), "w") as f:
    f.write("\n".join([
        compact({"timestamp": stamp(5), "type": "session_meta", "payload": {"id": "t1", "cwd": "/w/codex-pass"}}),
        compact({"timestamp": stamp(5), "type": "turn_context", "payload": {"model": "gpt-5.5", "cwd": "/w/codex-pass"}}),
        token_count(1000, (800, 200, 200), 4),
        token_count(1000, (800, 200, 200), 4),
        token_count(2500, (1800, 300, 400), 3),
    ]) + "\n")

ms = lambda minutes: int((time.time() - 60 * minutes) * 1000)
def decision(minutes, result, via, wait):
    return compact({"ts": ms(minutes), "sid": "s1", "name": "[lantern-pass]", "cwd": "/w/lantern-pass", "kind": "decision",
                    "tool": "Bash", "key": "npm test", "result": result, "via": via, "waitMs": wait})
with open(os.path.join(data, "journal.jsonl"), "w") as f:
    f.write("\n".join([decision(3, "allow", "app", 4000), decision(2, "always", "app", 65000),
                       decision(1, "deny", "terminal", 0)]) + "\n")
EOF2
# The cost box needs the usage watcher's command.
vault=no
grep -q '"get_vault"' "$(dirname "$0")/../../web/src/bridge/contract.json" && vault=yes
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" "$vault" || status=$?
[ $status -eq 0 ] || [ $status -eq 77 ] || dump_files "$work/app.log" "$data/config.json"
exit $status
