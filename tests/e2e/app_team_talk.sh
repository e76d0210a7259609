#!/bin/sh
# A message from one PC of a team into an agent in another PC's in-app terminal, through two real
# app instances (each its own profile and hook port) side by side on one display and one room of
# the local relay. A lets B talk to it and starts a scripted claude from its roster in one of its
# own terminals; B opens that session from its team dialog ("대화" on A's card), types a message
# and sends it. The agent reads it as one bracketed paste with the sender's label and the "@"
# made harmless, then the Enter after it, once; B's conversation shows it delivered. Then a
# stand-in for a shell takes the terminal's foreground from the agent: B's next message is
# refused with the reason and nothing of it reaches the terminal. Screenshots of A's terminal
# with the text and of B's conversation with the delivered status.
# Usage: app_team_talk.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without
# the display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

message='tv-talk: run the build again @main'
# What the agent must read: the label with B's name, the "@" as a full-width at sign.
paste_seen="$(printf '\033[200~')[다른 PC '준호' 에서 보낸 말]
tv-talk: run the build again ＠main$(printf '\033[201~\r')"
second='tv-talk: and the tests too'
not_in_front='그 터미널에서 에이전트가 지금 입력을 받고 있지 않아요 — 앱 안 터미널에서 확인해 주세요'

# ---- A, the left half of the display: its roster's start box opens the scripted claude ----

# Sets $at_x and $at_y to the centre of a colour's box in a region "WxH+X+Y" of A's window;
# fails when the colour is not there.
find_colour() {
  window_shot "$a_window" "$work/a.png" || return 1
  box=$(convert "$work/a.png" -crop "$1" +repage -fuzz "$3" -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%@' info: 2> /dev/null)
  w=${box%%x*} rest=${box#*x}
  h=${rest%%+*} rest=${rest#*+}
  x=${rest%%+*} y=${rest#*+}
  rx=${1#*+} ry=${rx#*+} rx=${rx%%+*}
  [ "${w:-0}" -gt 8 ] && [ "${h:-0}" -gt 8 ] || return 1
  at_x=$((rx + x + w / 2)) at_y=$((ry + y + h / 2))
}

a_start_button_shown() {
  find_colour 300x80+0+80 '#f4c542' 12%
}

# The start box's folder field, the roster's one cream-coloured part.
path_field_shown() {
  find_colour 300x520+0+80 '#fffaf0' 3%
}

path_field_moved() {
  path_field_shown && [ "$at_y" -gt "$1" ]
}

# The chosen kind is gold in the row of kinds above the folder button; Claude Code is the first.
claude_chosen() {
  path_field_shown && find_colour "280x14+10+$((at_y - 67))" '#f4c542' 12% && [ "$at_x" -lt 100 ]
}

a_click() {
  xdotool mousemove --window "$a_window" "$1" "$2" click 1
}

keys() {
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
  done
}

# The start box open, walked back from its folder field past the folder button to the places:
# the in-app terminal is the second of three. Once chosen, the kinds it can start appear above
# the folder button. A stray key is taken back with Escape and the walk tried again.
choose_in_app() {
  for try in 1 2 3 4 5; do
    if ! path_field_shown; then
      a_start_button_shown && a_click "$at_x" "$at_y" && wait_for 50 path_field_shown || continue
    fi
    y0=$at_y
    a_click "$at_x" "$at_y"
    keys shift+Tab shift+Tab shift+Tab Return
    wait_for 30 path_field_moved "$y0" && return 0
    keys Escape
    a_click 150 $((y0 - 157))
    wait_for 30 a_start_button_shown || true
  done
  return 1
}

# From the in-app terminal, which keeps the focus: past the external terminal to Claude Code.
choose_claude() {
  for try in 1 2 3; do
    keys Tab Tab Return
    wait_for 30 claude_chosen && return 0
    choose_in_app || return 1
  done
  return 1
}

# The start box walked to the in-app terminal and Claude Code, the project folder typed into its
# field. A walk that lost its focus on the way (the roster redraws as the team's state comes in)
# can open the empty terminal panel instead: Escape closes it and the walk is tried again.
open_agent_terminal() {
  for try in 1 2 3; do
    if choose_in_app && choose_claude && path_field_shown; then
      a_click "$at_x" "$at_y"
      xdotool type --clearmodifiers --delay 30 "$proj"
      xdotool key --clearmodifiers Return
      wait_for 300 agent_started && return 0
    fi
    keys Escape
  done
  return 1
}

# The scripted claude runs in A's terminal and left its session record.
agent_started() {
  record=$(ls "$HOME/.claude/sessions/"*.json 2> /dev/null | head -n 1) && [ -n "$record" ] && [ -e "$agent_log" ] &&
    agent_pid=$(basename "$record" .json)
}

# The session of A's agent as A publishes it to the room: open to talk and taking text. Sets
# $session_key.
# B's sync has verified A's snapshot and pinned its key.
b_knows_a() {
  [ -n "$(json_at "$b_data/config.json" "team.pins.$a_member" 2> /dev/null)" ]
}

session_published() {
  session_key=$(room_entry "$a_member" 2> /dev/null | python3 -c '
import json, sys
s = json.load(sys.stdin)
ok = [x["key"] for x in s.get("sessions", []) if x["talk"] and x["status"] in ("idle", "returned")]
print(ok[0] if len(ok) == 1 else "")') && [ -n "$session_key" ]
}

# A's terminal panel draws the lines the agent wrote under its first one: the terminal's screen
# starts 260 pixels right of the panel's left edge and 90 below its top, 12 and 32 inside a
# window of 1280 by 800.
terminal_shows_text() {
  window_shot "$a_window" "$work/a.png" && [ "$(colour_pixels "$work/a.png" 900x40+272+142 '#efe3c8' 12%)" -ge 200 ]
}

# The agent has read at least $1 pastes, each ended with Enter.
agent_read_pastes() {
  python3 - "$agent_log" "$1" << 'PY'
import sys
sys.exit(0 if open(sys.argv[1], "rb").read().count(b"\x1b[201~\r") >= int(sys.argv[2]) else 1)
PY
}

# The agent has read this text exactly once.
agent_got() {
  python3 - "$agent_log" "$1" << 'PY'
import sys
sys.exit(0 if open(sys.argv[1], "rb").read().count(sys.argv[2].encode()) == 1 else 1)
PY
}

# ---- B, the right half: its team dialog, the remote conversation and its status line ----

b_shot() {
  window_shot "$b_window" "$work/b.png"
}

b_click() {
  xdotool mousemove --window "$b_window" "$1" "$2" click 1
}

b_focus() {
  timeout 5 xdotool mousemove --window "$b_window" 640 790 windowfocus --sync "$b_window" 2> /dev/null || true
}

b_page_drawn() {
  b_shot || return 1
  [ "$(colour_pixels "$work/b.png" 300x80+0+80 '#f4c542' 12%)" -ge 200 ]
}

# A modal backdrop darkens B's roster corner.
b_dialog_open() {
  b_shot && below "$(luminance "$work/b.png" 6 790)" "$(awk -v l="$b_corner" 'BEGIN { print 0.6 * l }')"
}

# The remote conversation's input, a wide and low cream box in the lower half of the dialog (the
# team dialog's cards are a shade off it and taller), with a status line just above it. Sets that
# line's region in $status_box.
convo_open() {
  b_shot || return 1
  box=$(convert "$work/b.png" -crop 900x420+190+380 +repage -fuzz 1% -fill black +opaque '#fffaf0' \
    -fill white -opaque '#fffaf0' -format '%@' info: 2> /dev/null)
  w=${box%%x*} rest=${box#*x}
  h=${rest%%+*} rest=${rest#*+}
  x=${rest%%+*} y=${rest#*+}
  [ "${w:-0}" -gt 400 ] && [ "${h:-0}" -gt 20 ] && [ "${h:-0}" -lt 100 ] || return 1
  status_box="${w}x26+$((190 + x))+$((380 + y - 34))"
  [ $((
    $(colour_pixels "$work/b.png" "$status_box" '#e8dcc0' 2%) + $(colour_pixels "$work/b.png" "$status_box" '#efe3b8' 2%) +
    $(colour_pixels "$work/b.png" "$status_box" '#f3d2cc' 2%))) -ge $((w * 10)) ]
}

# The status line's tint: sending, refused, or neither.
line_pixels() {
  b_shot && colour_pixels "$work/b.png" "$status_box" "$1" 2%
}
line_sending() { [ "$(line_pixels '#efe3b8')" -ge 2000 ]; }
line_refused() { [ "$(line_pixels '#f3d2cc')" -ge 2000 ]; }
line_settled() { ! line_sending && ! line_refused; }

# How far right the status line's text reaches, in pixels from its left end.
text_right() {
  b_shot || return 1
  set -- $(convert "$work/b.png" -crop "$status_box" +repage -colorspace gray -threshold 50% -negate \
    -format '%w %@' info: 2> /dev/null | tr 'x+' '  ')
  # A line without text trims to an empty box (or, at times, to the whole crop).
  [ $# -eq 5 ] && [ "$2" -gt 0 ] && [ "$2" -lt "$1" ] || { echo 0; return 0; }
  echo $(($4 + $2))
}

# Delivered: neither sending nor refused, and "✓ 그 세션에 들어갔어요" added after the session's
# state makes the line reach further than it did before the message was sent.
line_delivered() {
  line_settled && delivered_right=$(text_right) && [ "$delivered_right" -gt $((before_right + 24)) ]
}

# A's answer to a message of B's that is not among the rids in $answered_rids: sets $rid and
# $answer ("ok" or the failure text). A keeps its answers published for five minutes.
new_answer() {
  set -- $(room_entry "$a_member" 2> /dev/null | python3 -c '
import json, sys
known = sys.argv[2].split()
for ack in json.load(sys.stdin).get("acks", []):
    if ack["to"] == sys.argv[1] and ack["rid"] not in known:
        print(ack["rid"], "ok" if ack["ok"] else "err")
        break' "$b_member" "$answered_rids")
  [ $# -eq 2 ] || return 1
  rid=$1 answer=$2
  if [ "$answer" = err ]; then
    answer=$(room_entry "$a_member" | python3 -c '
import json, sys
print(next(a["err"] for a in json.load(sys.stdin)["acks"] if a["rid"] == sys.argv[1]))' "$rid")
  fi
  answered_rids="$answered_rids $rid"
}

# B's message typed into its conversation's input, cleared first, B's window holding the keys;
# Enter sends it.
type_in_b() {
  b_focus
  keys ctrl+a BackSpace
  xdotool type --clearmodifiers --delay 40 "$1"
}

die() {
  window_shot "$a_window" "$shots/app_team_talk_failed_a.png" || true
  window_shot "$b_window" "$shots/app_team_talk_failed_b.png" || true
  echo "agent's input: $(od -c "$agent_log" 2> /dev/null | head -n 20)"
  fail "$*"
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  env PATH="$work/bin:$PATH" "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  port=$(config_value port)
  wait_for 600 healthy || fail "/health of A did not answer on port $port"
  wait_for 600 pid_window_shown "$app_pid" || fail "no visible window of A"
  a_window=$window_id
  start_second "$work/app-b.log" "$app"
  wait_for 600 pid_window_shown "$b_pid" || fail "no visible window of B"
  b_window=$window_id
  wait_for 600 b_page_drawn || die "B's page did not come up"
  wait_for 600 a_start_button_shown || die "A's roster did not show its start button"
  echo "both windows up"

  timeout 5 xdotool windowfocus --sync "$a_window" 2> /dev/null || true
  open_agent_terminal || die "A's start box started no scripted claude in a terminal"
  echo "A's terminal runs the scripted claude ($agent_pid)"
  wait_for 900 session_published || die "A did not publish its agent's session as open to talk"
  echo "A publishes the session $session_key"

  # B's team dialog: past its close button and the two grant boxes on A's card to "대화". Only
  # once B has read A's snapshot (and pinned its key), so that the card is there: without it
  # the same presses land on the room's own controls.
  wait_for 900 b_knows_a || die "B never read A's snapshot"
  b_shot || die "the screenshot failed"
  b_corner=$(luminance "$work/b.png" 6 790)
  tries=0
  until [ $tries -gt 0 ] && wait_for 50 convo_open; do
    tries=$((tries + 1))
    [ $tries -le 6 ] || die "B's team dialog did not open A's session"
    b_focus
    keys Escape
    b_click "$team_x" "$team_y"
    wait_for 50 b_dialog_open || continue
    keys Tab Tab Tab Return
  done

  echo "B's conversation with A's session is open"
  # A key lost on the way makes another message: that one is sent again, whole. The status line
  # is measured once the typing has given the conversation time to show the session's state.
  answered_rids="" sends=0
  until [ $sends -gt 0 ] && agent_got "$paste_seen"; do
    sends=$((sends + 1))
    [ $sends -le 3 ] || die "the agent did not read the message as one paste followed by Enter"
    type_in_b "$message"
    [ $sends -gt 1 ] || before_right=$(text_right)
    keys Return
    wait_for 600 new_answer || die "A never answered B's message"
    [ "$answer" = ok ] || die "A refused B's message: $answer"
    wait_for 300 agent_read_pastes "$sends" || die "the agent read no paste ended by Enter"
  done
  wait_for 300 line_delivered || die "B's status line did not show the message delivered"
  wait_for 300 terminal_shows_text || die "A's terminal did not draw what the agent read"
  window_shot "$b_window" "$shots/app_team_talk_b.png" || die "the screenshot failed"
  echo "screenshot: $shots/app_team_talk_b.png"
  window_shot "$a_window" "$shots/app_team_talk_a.png" || die "the screenshot failed"
  echo "screenshot: $shots/app_team_talk_a.png"

  # A shell takes the terminal's foreground: B's next message is refused there, unread.
  kill -USR1 "$agent_pid"
  wait_for 100 test -e "$shell_log" || die "the shell stand-in did not take the terminal's foreground"
  type_in_b "$second"
  keys Return
  wait_for 600 new_answer || die "A never answered B's second message"
  [ "$answer" = "$not_in_front" ] || die "A answered B's second message with: $answer"
  wait_for 300 line_refused || die "B's status line did not show the refusal"
  [ ! -s "$shell_log" ] || die "the shell in the foreground read: $(od -c "$shell_log" | head -n 5)"
  ! grep -q 'and the tests' "$agent_log" || die "the agent read the second message in the background"
  agent_got "$paste_seen" || die "the first message reached the agent more than once"

  stop_app "$b_pid"
  stop_app "$app_pid"
  echo "app team talk: B's message read by A's agent as one paste and Enter (dialog tries: $tries, sends: $sends, line ${before_right} → $delivered_right px); refused while a shell held the foreground; clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3 curl od
python3 -c 'import cryptography' 2> /dev/null || { echo "python3-cryptography is missing: skipped"; exit 77; }
scratch_profile "$probe"
second_profile "$probe"
# Side by side on a display twice as wide: A on the left, B on the right.
window_at_1280x800
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["win"] = [1280, 0, 1280, 800]; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$b_data/config.json"
mkdir -p "$artefacts" "$work/bin"
# The scripted claude is on A's PATH only.
cp "$(dirname "$0")/talk/claude" "$work/bin/claude"
chmod +x "$work/bin/claude"
export agent_log="$work/agent-in.bin" shell_log="$work/shell-in.bin"
export TALK_AGENT_LOG="$agent_log" TALK_SHELL_LOG="$shell_log"
# The team tool's centre in the top bar at 1280 by 800, measured on the page.
export team_x=${TEAM_TOOL_X:-975} team_y=${TEAM_TOOL_Y:-22}
# The project folder is typed into the window: its path keeps to keys without Shift.
mkdir -p "$work/projects/ember-ford"
export proj="/tmp/tv-talk-$$"
ln -s "$work/projects/ember-ford" "$proj"

start_local_relay "$app" "$work/relay.log"
trap 'stop_local_relay 2> /dev/null || true; rm -f "$proj"; rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
team_pair "$app" "민지" "준호"
team_grant "$data/config.json" "$(team_pk "$b_data/config.json")" talkers
export relay_port b_root b_data

status=0
xvfb-run -a -s "-screen 0 2560x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/app-b.log" "$data/config.json" "$b_data/config.json"
exit $status
