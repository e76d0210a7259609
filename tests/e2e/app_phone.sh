#!/bin/sh
# The phone remote through the real app: its own data folder paired with a room of the tests'
# local relay, a PermissionRequest posted to the hook route shows up sealed in the PC's entry
# of the room within 3.5 s, the fake phone's allow reaches the waiting call as the signed allow
# reply, the phone gets its acknowledgement and the journal records that the phone decided.
# Runs under a virtual display with a scratch home.
# Usage: app_phone.sh <tollvane> <tollvane-probe> <tollvane-local-relay> <tollvane-fake-phone>.
# Exit 77 (skipped) without the display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

now_ms() {
  date +%s%3N
}

relay_listening() {
  [ -s "$work/relay.port" ]
}

request_answered() {
  ! kill -0 "$curl_pid" 2> /dev/null
}

decided_by_phone() {
  python3 - "$data/journal.jsonl" 2> /dev/null << 'EOF'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
sys.exit(0 if any(e.get("sid") == "e2e-phone" and e.get("result") == "allow" and e.get("via") == "phone"
                  for e in entries) else 1)
EOF
}

# A pairing as phone_pair makes one, on the local relay: a TP1. code of 48 random bytes, a
# P-256 scalar for VAPID and a member id; push reminders off, decisions taken.
pair_with_relay() {
  python3 - "$data/config.json" "$1" << 'PY'
import base64, json, os, sys, time
path, relay = sys.argv[1], sys.argv[2]
b64 = lambda raw: base64.urlsafe_b64encode(raw).decode().rstrip("=")
order = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
while True:
    scalar = os.urandom(32)
    if 0 < int.from_bytes(scalar, "big") < order:
        break
config = json.load(open(path))
config["phone"] = {"code": "TP1." + b64(os.urandom(48)), "relay": relay, "vapid": b64(scalar), "approve": True,
                   "push": "off", "member": os.urandom(12).hex(), "created": int(time.time() * 1000)}
json.dump(config, open(path, "w"), ensure_ascii=False, indent=2)
PY
}

phone_value() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["phone"][sys.argv[2]])' "$data/config.json" "$1"
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 relay_bin=$3 phone_bin=$4
  "$relay_bin" --log "$work/relay.log" > "$work/relay.port" 2> "$work/relay.err" &
  relay_pid=$!
  wait_for 100 relay_listening || fail "the local relay did not start"
  relay="http://127.0.0.1:$(head -n 1 "$work/relay.port")"
  pair_with_relay "$relay"
  token=$(config_value token)
  key=$(config_value signKey)
  code=$(phone_value code)
  pc=$(phone_value member)

  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"

  proj="$work/projects/harbour-watch"
  mkdir -p "$proj"
  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-phone\",\"cwd\":\"$proj\",\"source\":\"startup\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call failed"
  ask="{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"e2e-phone\",\"cwd\":\"$proj\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls -la /srv/harbour\",\"description\":\"List the harbour folder\"}}"
  posted=$(now_ms)
  post_hook 90 "$ask" "$work/ask" &
  curl_pid=$!
  "$phone_bin" --relay "$relay" --code "$code" --pc "$pc" wait-ask 20 > "$work/seen.json" ||
    fail "the fake phone never saw the request in the PC's entry"
  seen_after=$(($(now_ms) - posted))
  echo "the PC's sealed entry showed the request after $seen_after ms: $(cat "$work/seen.json")"
  [ $seen_after -le 3500 ] || fail "the request reached the room after $seen_after ms, not within 3.5 s"
  python3 - "$work/seen.json" << 'PY' || fail "the phone's view of the request is not the request"
import json, re, sys
seen = json.load(open(sys.argv[1]))
ok = seen["kind"] == "perm" and seen["tool"] == "Bash" and "/srv/harbour" in seen["summary"] and seen["sealed"]
sys.exit(0 if ok and re.fullmatch(r"[0-9a-f]{32}", seen["rid"]) else 1)
PY
  rid=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["rid"])' "$work/seen.json")

  "$phone_bin" --relay "$relay" --code "$code" --pc "$pc" decide "$rid" allow 30 > "$work/ack.json" ||
    fail "the phone's allow was not acknowledged as carried out: $(cat "$work/ack.json")"
  wait_for 100 request_answered || fail "the waiting PermissionRequest call got no answer"
  expect_signed_allow "$curl_pid" "$work/ask" "$ask" "$key"
  wait_for 50 decided_by_phone || fail "the journal has no allow decided via the phone"

  stop_app "$app_pid"
  kill -TERM "$relay_pid" 2> /dev/null || true
  wait "$relay_pid" 2> /dev/null || true
  echo "app phone: sealed in the room after $seen_after ms, allowed from the fake phone, signed reply, journal via phone"
  exit 0
fi

app=$1 probe=$2 relay_bin=$3 phone_bin=$4
need_tools xvfb-run xauth dbus-run-session xdotool
scratch_profile "$probe"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$relay_bin" "$phone_bin" ||
  status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/relay.err" "$work/relay.log" "$work/seen.json" \
  "$work/ack.json" "$work/ask.headers" "$work/ask.body" "$data/journal.jsonl"
exit $status
