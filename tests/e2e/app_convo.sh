#!/bin/sh
# The conversation view in the real window: a session started by a hook call is opened from the
# roster and shows its transcript, whose hostile lines (a script, a handler on a picture, a frame,
# a javascript: link, each of which would change the theme through the page bridge) run nothing;
# taking the session into a chat starts the scripted claude, a message typed in the view reaches
# it and its reply, read back from the transcript, is shown; the chat's three decision buttons,
# pressed with the mouse, send their signed decisions to the waiting hook calls of its agent.
# Screenshots of both conversations and of a request in the chat.
# Usage: app_convo.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The modal backdrop darkens the hall beside the dialog.
dialog_open() { darkened 0.5 1200 400 "$hall_light"; }

theme_untouched() {
  python3 -c 'import json, sys; t = str(json.load(open(sys.argv[1])).get("themeId", "")); sys.exit(1 if t.startswith("pwned") else 0)' \
    "$data/config.json"
}

fake_got() {
  grep -q "$1" "$work/claude-in.jsonl" 2> /dev/null
}

fake_started() {
  grep -q '"argv"' "$work/claude-in.jsonl" 2> /dev/null
}

focus_window() {
  timeout 5 xdotool mousemove --window "$window" 640 400 windowfocus --sync "$window" 2> /dev/null || true
}

click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.6
}

# Centres "x y" of the buttons on the status line of a waiting request, left to right: the
# line's yellow band, and in it the pairs of the buttons' dark wood borders (text is in ink, a
# different dark).
ask_buttons() {
  shot "$work/now.png" || return 1
  colour_centre "$work/now.png" 1280x800+0+0 '#f7e2a5' 3% || return 1
  convert "$work/now.png" -crop "${cw}x${ch}+${cx}+${cy}" +repage -depth 8 rgb:- 2> /dev/null | python3 -c '
import sys
w, h, left, top = (int(a) for a in sys.argv[1:5])
raw = sys.stdin.buffer.read()
wood = (0x3e, 0x2a, 0x1f)
def is_wood(x, y):
    i = 3 * (y * w + x)
    return all(abs(raw[i + k] - wood[k]) <= 10 for k in range(3))
def tall(x):
    run = best = 0
    for y in range(h):
        run = run + 1 if is_wood(x, y) else 0
        best = max(best, run)
    return best >= 10
edges = []
for x in (x for x in range(w) if tall(x)):
    if edges and x - edges[-1][1] <= 1:
        edges[-1][1] = x
    else:
        edges.append([x, x])
if len(edges) < 2 or len(edges) % 2:
    sys.exit(1)
for a, b in zip(edges[0::2], edges[1::2]):
    print(left + (a[1] + b[0]) // 2, top + h // 2)
' "$cw" "$ch" "$cx" "$cy"
}

# reply_check <pid> <files> <ask> <key> <decision>: the waiting hook call <pid> ended well with a
# reply signed for the request <ask> with <key>, whose decision is allow, always (allow with the
# rule to keep) or deny.
reply_check() {
  curl_status=0
  wait "$1" || curl_status=$?
  [ $curl_status -eq 0 ] || fail "the waiting PermissionRequest call failed (curl $curl_status)"
  body=$(cat "$2.body")
  python3 - "$5" "$body" << 'EOF2' || fail "the reply is not a $5 decision: $body"
import json, sys
want, body = sys.argv[1], json.loads(sys.argv[2])
d = body["hookSpecificOutput"]["decision"]
ok = {"allow": d["behavior"] == "allow" and "updatedPermissions" not in d,
      "always": d["behavior"] == "allow" and bool(d.get("updatedPermissions")),
      "deny": d["behavior"] == "deny"}[want]
sys.exit(0 if ok else 1)
EOF2
  sig=$(tr -d '\r' < "$2.headers" | sed -n 's/^[Xx]-[Hh]emlar-[Ss]ig: *//p')
  ask_hash=$(printf '%s' "$3" | sha256sum | cut -d' ' -f1)
  want=$(printf '\n%s\n%s' "$ask_hash" "$body" | openssl dgst -sha256 -hmac "$4" | sed 's/^.*= *//')
  [ -n "$sig" ] && [ "$sig" = "$want" ] || fail "the $5 reply is not signed for its request ($sig, want $want)"
}

asked_done() {
  ! kill -0 "$curl_pid" 2> /dev/null
}

# decide_by_mouse <n> <button index> <decision>: a request with a rule to keep waits for the
# session $sid; a mouse press on its button (1 결재, 2 늘 허용, 3 반려) on the status line of the
# view sends the signed decision back to the waiting call.
decide_by_mouse() {
  ask="{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"$sid\",\"cwd\":\"$proj\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"make test$1\",\"description\":\"Run the tests\"},\"permission_suggestions\":[{\"type\":\"addRules\",\"destination\":\"localSettings\",\"behavior\":\"allow\",\"rules\":[{\"toolName\":\"Bash\",\"ruleContent\":\"make test$1:*\"}]}]}"
  post_hook 90 "$ask" "$work/ask$1" &
  curl_pid=$!
  wait_for 150 buttons_shown || { cp "$work/now.png" "$shots/app_convo_ask_failed.png"; fail "the view's status line never showed the request's three buttons (see app_convo_ask_failed.png)"; }
  [ $1 -gt 1 ] || { cp "$work/now.png" "$shots/app_convo_ask.png"; echo "screenshot: $shots/app_convo_ask.png"; }
  at=$(sed -n "$2p" "$work/buttons")
  xdotool mousemove --window "$window" ${at% *} ${at#* } click 1
  wait_for 100 asked_done || { shot "$work/now.png"; cp "$work/now.png" "$shots/app_convo_click_failed.png"; fail "a mouse press on the view's button $2 decided nothing (see app_convo_click_failed.png)"; }
  reply_check "$curl_pid" "$work/ask$1" "$ask" "$key" "$3"
}

# The roster's only row unfolds on a press; its first button, "대화 보기", is the next focus.
# A press that the page missed is pressed again once the view has had time to open.
open_view() {
  tries=0
  until [ $tries -gt 0 ] && wait_for 50 dialog_open; do
    tries=$((tries + 1))
    [ $tries -le 4 ] || { cp "$work/now.png" "$shots/app_convo_failed.png"; fail "the conversation view did not open from the roster (see app_convo_failed.png)"; }
    [ $tries -eq 1 ] || xdotool key --clearmodifiers Escape
    click_at 150 175
    xdotool key --clearmodifiers Tab
    sleep 0.5
    xdotool key --clearmodifiers Return
  done
}

# The session id the chat started the scripted claude with.
chat_session() {
  python3 -c 'import json, sys; a = json.loads(open(sys.argv[1]).readline())["argv"]; print(a[a.index("--session-id") + 1])' \
    "$work/claude-in.jsonl"
}

buttons_shown() {
  ask_buttons > "$work/buttons" && [ "$(wc -l < "$work/buttons")" -eq 3 ]
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  token=$(config_value token)
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  sleep 3
  shot "$work/before.png" || fail "the screenshot failed"
  hall_light=$(luminance "$work/before.png" 1200 400)

  start="{\"hook_event_name\":\"SessionStart\",\"session_id\":\"e2e-convo\",\"cwd\":\"$proj\",\"source\":\"startup\",\"transcript_path\":\"$transcript\"}"
  post_hook 10 "$start" "$work/start" || fail "the SessionStart call failed"
  sleep 2
  focus_window

  open_view
  # The renderer and the diagram library load on first use (slowly in the sanitizer build).
  sleep 10
  shot "$shots/app_convo_transcript.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_convo_transcript.png"
  theme_untouched || fail "a hostile line of the transcript ran a script"


  # No input for a session that runs elsewhere: the first button takes it into a chat, whose
  # input then has the focus.
  xdotool key --clearmodifiers Tab
  sleep 0.3
  xdotool key --clearmodifiers Return
  wait_for 150 fake_started || fail "taking the session into a chat did not start the scripted claude"
  sleep 2
  xdotool type --delay 40 'hello from the window'
  xdotool key --clearmodifiers Return
  wait_for 150 fake_got 'hello from the window' || fail "the typed message did not reach the scripted claude"
  sleep 5
  shot "$shots/app_convo_chat.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_convo_chat.png"
  dialog_open || fail "the conversation view closed while the chat answered"
  theme_untouched || fail "a hostile line ran a script"
  grep -q -- '--fork-session' "$work/claude-in.jsonl" || fail "the chat did not fork the session: $(head -n 1 "$work/claude-in.jsonl")"

  # Requests of the chat's agent come under the session id the chat gave it; the three decision
  # buttons of the chat's status line are each pressed with the mouse.
  key=$(config_value signKey)
  sid=$(chat_session)
  decide_by_mouse 1 1 allow
  decide_by_mouse 2 2 always
  decide_by_mouse 3 3 deny

  stop_app "$app_pid"
  echo "app convo: transcript shown, hostile lines inert, chat message sent and answered (tries: $tries), 결재 / 늘 허용 / 반려 pressed with the mouse and signed back, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3
scratch_profile "$probe"
# A known window size, so that the roster's row and the hall beside the dialog sit where the
# presses and the backdrop check look.
window_at_1280x800
mkdir -p "$artefacts" "$HOME/.local/bin"
cp "$(dirname "$0")/convo/claude" "$HOME/.local/bin/claude"
chmod +x "$HOME/.local/bin/claude"
export FAKE_CLAUDE_LOG="$work/claude-in.jsonl"
export proj="$work/projects/lantern-pass"
mkdir -p "$proj"
folder="$HOME/.claude/projects/$(echo "$proj" | tr / -)"
mkdir -p "$folder"
export transcript="$folder/e2e-convo.jsonl"
python3 - "$transcript" << 'EOF2'
import json, sys
def line(role, text, ts):
    return json.dumps({"type": role, "sessionId": "e2e-convo", "timestamp": ts,
                       "message": {"role": role, "content": [{"type": "text", "text": text}]}}, ensure_ascii=False)
pwn = "__TOLLVANE__.invoke('set_prefs',{themeId:'pwned-%s'})"
hostile = "\n\n".join([
    "표와 식이에요.",
    "| 단계 | 식 |\n|---|---|\n| 합 | $\\sum_i x_i$ |",
    "$$\nE = mc^2\n$$",
    "```mermaid\nflowchart LR\n  A[요청] --> B[결재]\n```",
    "```js\nconsole.log('code stays code');\n```",
    '<script>%s</script> <img src=x onerror="%s"> <iframe srcdoc="<script>parent.%s</script>"></iframe> 이 줄은 글자여야 해요.' % (pwn % "script", pwn % "img", pwn % "frame"),
    "[누르지 마세요](javascript:%s)" % (pwn % "link"),
])
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(line("user", "정리해 줘", "2026-01-02T03:04:05.000Z") + "\n")
    f.write(line("assistant", hostile, "2026-01-02T03:04:09.000Z") + "\n")
EOF2
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/claude-in.jsonl" "$data/config.json"
exit $status
