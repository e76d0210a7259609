# Helpers of the end-to-end scripts that run the real app under a virtual display and a test
# session bus. Sourced; the scripts set $work and $data (exported by scratch_profile).

# OCR on one thread: tesseract's OpenMP threads take seconds a page on a loaded machine.
export OMP_THREAD_LIMIT=1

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

# ---- two PCs of one team (use after scratch_profile, second_profile and start_local_relay) ----

# A creates a team on the local relay and B joins it with the command-line modes. Exports
# $code, $room (its id), $room_token, $a_member and $b_member.
team_pair() {
  relay="http://127.0.0.1:$relay_port"
  made=$("$1" --team-create "$relay" "$2") || fail "--team-create failed: $made"
  code=${made#team ok code=}
  joined=$(printf '%s\n' "$code" | as_second "$1" --team-join - "$relay" "$3") || fail "--team-join failed: $joined"
  set -- $(team_room "$code")
  export code room=$1 room_token=$2
  export a_member="$(json_at "$data/config.json" team.memberId)" b_member="$(json_at "$b_data/config.json" team.memberId)"
}

# The room id and the room token of a team code, as every member derives them.
team_room() {
  python3 - "$1" << 'PY'
import base64, hashlib, sys
body = sys.argv[1].split("HM1.", 1)[1]
raw = base64.urlsafe_b64decode(body + "=" * (-len(body) % 4))
print(raw[:16].hex(), hashlib.sha256(b"tollvane/room-tok1" + raw[16:]).digest()[:16].hex())
PY
}

# The public key (standard base64) of the signing seed in a settings file.
team_pk() {
  python3 - "$1" << 'PY'
import base64, json, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
seed = base64.b64decode(json.load(open(sys.argv[1]))["team"]["signSeed"])
pub = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
print(base64.b64encode(pub).decode())
PY
}

# Grants the public key $2 in the list $3 ("approvers" or "talkers") of the settings file $1,
# as the grant commands store it.
team_grant() {
  python3 - "$1" "$2" "$3" << 'PY'
import json, sys
path, pk, role = sys.argv[1:4]
config = json.load(open(path))
config["team"].setdefault(role, [])
if pk not in config["team"][role]:
    config["team"][role].append(pk)
json.dump(config, open(path, "w"), ensure_ascii=False, indent=2)
PY
}

# Entry surgery at the local relay. `room_entry MEMBER` prints the opened snapshot text of a
# member's entry; `room_put MEMBER` seals standard input with the room secret and stores it
# under that member id; `room_version` prints the room's version.
room_call() {
  python3 - "$@" << 'PY'
import base64, json, os, sys, urllib.request
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
what = sys.argv[1]
base = f"http://127.0.0.1:{os.environ['relay_port']}/v1/rooms/{os.environ['room']}"
body = os.environ["code"].split("HM1.", 1)[1]
secret = base64.urlsafe_b64decode(body + "=" * (-len(body) % 4))[16:]
def call(method, url, data=None):
    req = urllib.request.Request(url, method=method, data=data,
                                 headers={"x-room-token": os.environ["room_token"], "content-type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read()
listing = json.loads(call("GET", base))
if what == "version":
    print(listing["version"])
elif what == "entry":
    entry = next(m for m in listing["members"] if m["member"] == sys.argv[2])
    text = AESGCM(secret).decrypt(base64.b64decode(entry["iv"]), base64.b64decode(entry["blob"]), None)
    sys.stdout.write(text.decode())
elif what == "put":
    nonce = os.urandom(12)
    sealed = AESGCM(secret).encrypt(nonce, open(sys.argv[3], "rb").read(), None)
    entry = {"iv": base64.b64encode(nonce).decode(), "blob": base64.b64encode(sealed).decode()}
    call("PUT", f"{base}/members/{sys.argv[2]}", json.dumps(entry).encode())
PY
}
room_entry() { room_call entry "$1"; }
# The script is python's standard input: the text to seal goes through a file.
room_put() {
  cat > "$work/room-put.json"
  room_call put "$1" "$work/room-put.json"
}
room_version() { room_call version; }

# Requests of the relay's log (JSON lines) of a method whose `since` is at least $3.
relay_reads_since() {
  python3 - "$1" "$2" "$3" << 'PY'
import json, sys, urllib.parse
log, method, least = sys.argv[1], sys.argv[2], int(sys.argv[3])
n = 0
for line in open(log):
    if not line.strip():
        continue
    r = json.loads(line)
    since = urllib.parse.parse_qs(r.get("query", "")).get("since", ["-1"])[0]
    if r.get("method") == method and int(since) >= least:
        n += 1
print(n)
PY
}

# Starts a program of the second profile in the background as $b_pid itself (no shell between,
# so that a signal to $b_pid reaches it): `start_second LOG PROGRAM ARGS...`.
start_second() {
  b_log=$1
  shift
  (exec env HOME="$b_root/home" XDG_DATA_HOME="$b_root/xdg/data" XDG_CACHE_HOME="$b_root/xdg/cache" \
    XDG_CONFIG_HOME="$b_root/xdg/config" XDG_RUNTIME_DIR="$b_root/xdg/run" "$@" > "$b_log" 2>&1) &
  b_pid=$!
}

# below <a> <b>: a number was read and it is under the other.
below() {
  [ -n "$1" ] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'
}

# darkened <fraction> <x> <y> <light>: a modal backdrop covers the screen, whose light at (x, y)
# is now under that fraction of what the caller measured there before.
darkened() {
  shot "$work/now.png" || return 1
  below "$(luminance "$work/now.png" "$2" "$3")" "$(awk -v l="$4" -v f="$1" 'BEGIN { print f * l }')"
}

# The hall's floor is drawn: neither the blank page nor the dark ground before the hall.
hall_drawn() {
  shot "$work/now.png" || return 1
  light=$(luminance "$work/now.png" 1200 400)
  below 0.2 "$light" && below "$light" 0.85
}

# The roster's gold start button, below its heading: the page has drawn.
start_button_shown() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 300x80+0+80 '#f4c542' 12%)" -ge 200 ]
}

# The hook answer of an allowed PermissionRequest.
allow_body='{"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}}'

# expect_signed_allow <pid> <files> <ask> <key>: the waiting hook call <pid> ended well with the
# allow body in <files>.body, signed for the request <ask> with <key> in <files>.headers.
expect_signed_allow() {
  curl_status=0
  wait "$1" || curl_status=$?
  [ $curl_status -eq 0 ] || fail "the waiting PermissionRequest call failed (curl $curl_status)"
  body=$(cat "$2.body")
  [ "$body" = "$allow_body" ] || fail "the reply body is not the allow body: $body"
  sig=$(tr -d '\r' < "$2.headers" | sed -n 's/^[Xx]-[Hh]emlar-[Ss]ig: *//p')
  # Bound to the request: no nonce was sent, so it is empty before the first line feed.
  ask_hash=$(printf '%s' "$3" | sha256sum | cut -d' ' -f1)
  want=$(printf '\n%s\n%s' "$ask_hash" "$body" | openssl dgst -sha256 -hmac "$4" | sed 's/^.*= *//')
  [ -n "$sig" ] || fail "the reply has no x-hemlar-sig header"
  [ "$sig" = "$want" ] || fail "the reply signature $sig is not $want"
}

# ---- windows of several instances on one display ----

# A process's visible window named 톨바네; sets $window_id.
pid_window_shown() {
  window_id=$(xdotool search --all --onlyvisible --pid "$1" --name '톨바네' 2> /dev/null | head -n 1)
  [ -n "$window_id" ]
}

# A screenshot of one window, in the window's own coordinates. The time limit ends an import
# that hangs on a window whose app has gone.
window_shot() {
  timeout 30 import -window "$1" "$2" 2> /dev/null
}

# ---- reading the screen (used by the walk) ----

# Sets $at_x and $at_y to the centre of a colour's bounding box within a region "WxH+X+Y" of a
# screenshot; fails when less than a 9 by 9 box of it is there.
colour_centre() {
  box=$(convert "$1" -crop "$2" +repage -fuzz "$4" -fill black +opaque "$3" -fill white -opaque "$3" \
    -format '%@' info: 2> /dev/null) || return 1
  cw=${box%%x*} rest=${box#*x}
  ch=${rest%%+*} rest=${rest#*+}
  cx=${rest%%+*} cy=${rest#*+}
  rx=${2#*+} ry=${rx#*+} rx=${rx%%+*}
  [ "${cw:-0}" -gt 8 ] && [ "${ch:-0}" -gt 8 ] || return 1
  at_x=$((rx + cx + cw / 2)) at_y=$((ry + cy + ch / 2))
}

# box_top <screenshot> <x> <header colour> <body colour>: the first row of a column at which a
# band of at least 20 pixels of the header colour sits right on top of at least 8 of the body
# colour (a dialog's or a box's header); prints nothing when there is none.
box_top() {
  convert "$1" -crop 1x"$(identify -format '%h' "$1")"+"$2"+0 +repage -depth 8 rgb:- 2> /dev/null |
    python3 -c '
import sys
raw = sys.stdin.buffer.read()
px = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
def colour(text):
    return bytes(int(text[i:i + 2], 16) for i in (1, 3, 5))
head, body = colour(sys.argv[1]), colour(sys.argv[2])
near = lambda p, c: all(abs(a - b) <= 8 for a, b in zip(p, c))
y = 0
while y < len(px):
    if not near(px[y], head):
        y += 1
        continue
    top = y
    while y < len(px) and near(px[y], head):
        y += 1
    under = y
    while under < len(px) and under < y + 3 and not near(px[under], body):
        under += 1
    run = under
    while run < len(px) and near(px[run], body):
        run += 1
    if y - top >= 20 and run - under >= 8:
        print(top)
        break' "$3" "$4"
}

# ocr_text <screenshot> <geometry>: the English readings of that part of the screen, enlarged,
# once with its contrast stretched and once as it is: tesseract reads nothing at all in one or
# the other depending on how the text's edges were smoothed.
ocr_text() {
  ocr_read "$1" "$2" -normalize
  ocr_read "$1" "$2"
}

# ocr_read <screenshot> <geometry> [convert option]: one reading, on one thread, which a busy
# machine slows far less than tesseract's own threads.
ocr_read() {
  convert "$1" -crop "$2" +repage -resize 300% -colorspace Gray ${3:+"$3"} "$work/ocr.png" 2> /dev/null || return 0
  OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" - --psm 6 -l eng 2> /dev/null || true
}

# ocr_shows <screenshot> <geometry> <text>...: every text is read there; the reading is kept in
# $work/read.txt.
ocr_shows() {
  ocr_file=$1 ocr_geometry=$2
  shift 2
  ocr_text "$ocr_file" "$ocr_geometry" > "$work/read.txt"
  for want in "$@"; do
    grep -qF -- "$want" "$work/read.txt" || return 1
  done
}

# ocr_now_shows <geometry> <text>...: a fresh screenshot ($work/now.png) shows the texts.
ocr_now_shows() {
  shot "$work/now.png" && ocr_shows "$work/now.png" "$@"
}

# ocr_wait_shows <geometry> <text>...: fresh screenshots until the texts are read.
ocr_wait_shows() {
  wait_for 120 ocr_now_shows "$@"
}

# Words of controls and failures that a Korean screen never shows: read in a whole screenshot
# they mean a text leaked untranslated. Sets $english to the words found.
english_words='undefined|null|NaN|Error|error|failed|Failed|not found|Command|Loading|Cancel|Submit|Invalid|invalid args|TypeError|\[object Object\]'
no_english() {
  convert "$1" -colorspace Gray "$work/ocr-all.png" 2> /dev/null || return 1
  english=$(OMP_THREAD_LIMIT=1 tesseract "$work/ocr-all.png" - --psm 3 -l eng 2> /dev/null |
    grep -oE "(^|[^A-Za-z])($english_words)([^A-Za-z]|$)" | tr -d '\n' || true)
  [ -z "$english" ]
}

# The page's console as the app writes it with TOLLVANE_CONSOLE set: the lines of errors and of
# loads the security policy refused.
console_faults() {
  grep -E 'CONSOLE( [A-Z]+)* ERROR|Refused to ' "$1" 2> /dev/null || true
}

console_clean() {
  [ -z "$(console_faults "$1")" ]
}

# ---- phone pairing ----

# The pairing link of the pairing config.json holds, as the app builds it.
expected_link() {
  python3 - "$data/config.json" << 'PY'
import base64, json, sys
phone = json.load(open(sys.argv[1])).get("phone")
if not phone:
    sys.exit(1)
payload = json.dumps({"v": 1, "r": phone["relay"], "c": phone["code"]}, separators=(",", ":"), ensure_ascii=False)
print("https://tollvane.app/m/#" + base64.urlsafe_b64encode(payload.encode()).decode().rstrip("="))
PY
}

# The screen shows a QR code that reads as the pairing link.
qr_on_screen() {
  shot "$work/now.png" || return 1
  link=$(expected_link) || return 1
  [ "$(zbarimg -q --raw "$work/now.png" 2> /dev/null)" = "$link" ]
}

# ---- a team room's extra entries (use after team_pair) ----

# A copy of B's entry under another member id (forged) and an entry that opens with no key.
room_forge_entries() {
  python3 - "http://127.0.0.1:$relay_port/v1/rooms/$room" "$room_token" "$b_member" << 'PY'
import base64, json, os, sys, urllib.request
base, token, b_member = sys.argv[1:4]
def call(method, url, body=None):
    req = urllib.request.Request(url, method=method, data=body, headers={"x-room-token": token, "content-type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read()
listing = json.loads(call("GET", base))
entry = next(m for m in listing["members"] if m["member"] == b_member)
call("PUT", f"{base}/members/f0f0f0f0f0f0f0f0f0f0f0f0", json.dumps({"iv": entry["iv"], "blob": entry["blob"]}).encode())
junk = {"iv": base64.b64encode(os.urandom(12)).decode(), "blob": base64.b64encode(os.urandom(200)).decode()}
call("PUT", f"{base}/members/0bad0bad0bad0bad0bad0bad", json.dumps(junk).encode())
PY
}
