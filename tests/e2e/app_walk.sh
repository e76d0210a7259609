#!/bin/sh
# A new user's walk through one real window, one screenshot per stop: the first start's theme
# choice, the setup guide connecting Claude Code, the tutorial's practice request, a scripted
# Claude Code session's request allowed on the poster, a shell in the terminal panel, a chat with
# a scripted claude and its conversation view, the cost box and the stamina strip, the timeline,
# the board and the diary of a temporary repository, the workshop, the phone pairing QR code, the
# team panel with a second instance and the settings. Each stop checks what it shows; over the
# whole walk the page logs no console error and no refusal of its security policy, and no stop's
# screen shows an English word of a control.
# Usage: app_walk.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display or OCR tools.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"

# ---- what the screen shows ----

dialog_open() { darkened 0.5 1200 400 "$hall_light"; }

dialog_closed() {
  shot "$work/now.png" || return 1
  below "$(awk -v l="$hall_light" 'BEGIN { print 0.8 * l }')" "$(luminance "$work/now.png" 1200 400)"
}

# The first start's theme chooser: its cream card over the darkened hall.
chooser_shown() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 780x120+250+220 '#f4ead2' 4%)" -ge 20000 ]
}

# The tutorial's speech box at the bottom of the window: its dark header above its cream body,
# found on a column of the box, below where a dialog's header would be. Sets $tut_y to the
# header's top.
tutorial_shown() {
  shot "$work/now.png" || return 1
  tut_y=$(box_top "$work/now.png" 640 '#3e2a1f' '#f4ead2') && [ -n "$tut_y" ] && [ "$tut_y" -gt 200 ]
}

tutorial_closed() {
  tutorial_shown && return 1
  return 0
}

# The practice step's gold button in the tutorial's body above its foot (the box sits at the
# bottom of the window), narrower and lower than a chosen card of the steps before it; sets $at_x
# and $at_y.
practice_button() {
  tutorial_shown && [ "$tut_y" -lt 680 ] &&
    colour_centre "$work/now.png" "560x$((725 - tut_y - 40))+390+$((tut_y + 40))" '#f4c542' 8% &&
    [ "$cw" -lt 230 ] && [ "$ch" -lt 70 ]
}

# The first card of a tutorial step of choices is not chosen (not gold).
first_card_unchosen() {
  [ "$(colour_pixels "$work/now.png" "60x40+503+$((tut_y + 148))" '#f4c542' 8%)" -lt 400 ]
}

# The roster's row has been drawn anew since $work/before.png.
roster_redrawn() { changed 290x200+0+145; }

# An approval poster: its parchment across the middle of the window, its red title and deny
# button (the red stamps the hall and the tutorial show after a decision lie on the hall).
poster_shown() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 500x150+390+250 '#f4ead2' 4%)" -ge 30000 ] &&
    [ "$(colour_pixels "$work/now.png" 640x420+320+200 '#c0392b' 6%)" -ge 1500 ]
}

# Presses 1 for the poster's approve, and on every second try its green approve button itself.
approve_on_poster() {
  focus_window
  if [ $(($1 % 2)) -eq 1 ]; then
    xdotool key --clearmodifiers 1
  elif shot "$work/now.png" && colour_centre "$work/now.png" 560x420+330+200 '#25743f' 6%; then
    click_at "$at_x" "$at_y"
  fi
}

poster_gone() {
  poster_shown && return 1
  return 0
}

# The tutorial's next button is lit (gold) at the foot of its box.
tutorial_next_lit() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 140x50+840+730 '#f4c542' 8%)" -ge 1200 ]
}

# The terminal panel covers the page with its cream list on the left.
term_panel_open() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 200x300+30+400 '#f4ead2' 4%)" -ge 40000 ]
}

shell_kind_chosen() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 70x24+164+151 '#f4c542' 10%)" -ge 400 ]
}

# The work dialog's dark header across the top.
work_open() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 500x6+650+30 '#3e2a1f' 6%)" -ge 1500 ]
}

timeline_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 900x560+60+140 '#9bbf9b' 8%)" -ge 1000 ] &&
    [ "$(colour_pixels "$work/now.png" 900x560+60+140 '#5a6fb5' 10%)" -ge 10 ]
}

board_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 1200x700+40+60 '#f6c8c0' 3%)" -ge 500 ]
}

diary_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 1100x160+60+60 '#f4c542' 12%)" -ge 176 ] &&
    [ "$(colour_pixels "$work/now.png" 1100x300+60+180 '#8fc27a' 6%)" -ge 66 ] &&
    [ "$(colour_pixels "$work/now.png" 1100x300+60+180 '#2a6a2e' 6%)" -ge 16 ]
}

# The workshop with its list read: the line between the list and the form.
workshop_ready() {
  dialog_open && [ "$(convert "$work/now.png" -crop 1x1+436+400 -format '%[pixel:p]' info: 2> /dev/null)" = "srgb(232,220,192)" ]
}

# changed <geometry>: that part of the screen is no longer as in $work/before.png.
changed() {
  shot "$work/now.png" || return 1
  n=$(compare -metric AE -fuzz 3% -crop "$1" "$work/before.png" "$work/now.png" null: 2>&1 || true)
  [ "${n%% *}" -gt 300 ] 2> /dev/null
}

# The conversation view has changed in a large part since the chat opened.
reply_drawn() {
  shot "$work/now.png" || return 1
  n=$(compare -metric AE -fuzz 3% -crop 760x560+260+120 "$work/chat0.png" "$work/now.png" null: 2>&1 || true)
  [ "${n%% *}" -gt 20000 ] 2> /dev/null
}

before() {
  shot "$work/before.png" || fail "the screenshot failed"
}

# The forged and the unreadable card of the team panel, in the warning tint.
suspect_cards_drawn() {
  shot "$work/now.png" || return 1
  [ "$(colour_pixels "$work/now.png" 860x700+210+50 '#fbe9e4' 2%)" -ge 3000 ]
}

# ---- the app's answers ----

settings_hooked() {
  python3 - "$HOME/.claude/settings.json" 2> /dev/null << 'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
hooks = s.get("hooks", {})
ok = len(hooks) == 13 and all(isinstance(g.get("hooks"), list) and g["hooks"] for groups in hooks.values() for g in groups)
sys.exit(0 if ok and "statusLine" in s else 1)
EOF2
}

config_is() {
  [ "$(json_at "$data/config.json" "$1")" = "$2" ]
}

agent_answered() {
  [ -e "$work/agent.out" ]
}

decided_by_app() {
  python3 - "$data/journal.jsonl" 2> /dev/null << 'EOF2'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
sys.exit(0 if any(e.get("sid") == "e2e-walk" and e.get("result") == "allow" and e.get("via") == "app"
                  for e in entries) else 1)
EOF2
}

shell_started() {
  ps -o comm= --ppid "$app_pid" | grep -qx bash && [ -s "$HOME/prompts" ]
}

matches() {
  [ -s "$1" ] && grep -Eqx "$2" "$1"
}

fake_started() { grep -q '"argv"' "$FAKE_CLAUDE_LOG" 2> /dev/null; }
fake_got() { grep -q "$1" "$FAKE_CLAUDE_LOG" 2> /dev/null; }

# The scripted claude kept its reply in the forked session's transcript.
reply_kept() {
  grep -rqs --include='*.jsonl' "scripted reply" "$HOME/.claude/projects"
}

gh_asked() {
  [ "$(grep -c -e '^repo view' -e '^pr list' -e '^run list' "$TV_FAKE_GH_DIR/calls" 2> /dev/null)" -ge 3 ]
}


b_pinned() {
  [ -n "$(json_at "$data/config.json" "team.pins.$b_member")" ]
}

# ---- input ----

click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

keys() {
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
  done
}

press() {
  n=$2
  while [ "$n" -gt 0 ]; do
    xdotool key --clearmodifiers "$1"
    n=$((n - 1))
  done
}

type_line() {
  xdotool type --clearmodifiers --delay 30 "$1"
  xdotool key --clearmodifiers Return
}

focus_window() {
  timeout 5 xdotool mousemove --window "$window" 640 790 windowfocus --sync "$window" 2> /dev/null || true
}

# open_by <check> <x> <y>: presses a button until the check holds; a press the page missed is
# pressed again after Escape.
open_by() {
  check=$1
  for try in 1 2 3 4 5; do
    [ $try -eq 1 ] || xdotool key --clearmodifiers Escape
    click_at "$2" "$3"
    wait_for 80 "$check" && return 0
  done
  return 1
}

# Escape until the dialog is gone.
close_dialog() {
  for try in 1 2 3 4; do
    xdotool key --clearmodifiers Escape
    wait_for 50 dialog_closed && return 0
  done
  return 1
}

# The tutorial's "나중에 ✕" at the right of its header.
close_tutorial() {
  for try in 1 2 3 4; do
    tutorial_shown || return 0
    click_at 910 $((tut_y + 16))
    wait_for 30 tutorial_closed && return 0
  done
  return 1
}

# A failure in the window keeps a picture of it.
die() {
  shot "$shots/app_walk_failed.png" 2> /dev/null || true
  fail "$* (see app_walk_failed.png)"
}

# keep <stop> [<region>]: the screen as it is now is the stop's picture; the region, a program's
# own output (a shell's screen), is left out of the look for English words.
keep() {
  stop_no=$((stop_no + 1))
  name=$(printf 'app_walk_%02d_%s.png' "$stop_no" "$1")
  shot "$shots/$name" || die "the screenshot of $1 failed"
  echo "$name ${2:-}" >> "$work/stops"
  echo "stop $stop_no: $1 ($name)"
}

# ---- the fixture ----

gitc() {
  git -c user.name=Me -c user.email=me@example.org "$@"
}

# walk_repository <folder>: two own commits of the last hour and one of someone else, a local
# bare origin, and the branch feat/board in a linked worktree beside it with a commit of someone
# else and an untracked file; the scripted gh answers with an open pull request on that branch
# whose CI failed.
walk_repository() {
  repo=$1
  mkdir -p "$repo"
  gitc -C "$repo" init -q -b main
  gitc -C "$repo" config user.email me@example.org
  gitc -C "$repo" config user.name Me
  now=$(date +%s)
  for n in 1 2 3; do
    echo "$n" > "$repo/f$n.txt"
    gitc -C "$repo" add "f$n.txt"
    email=me@example.org
    [ $n -eq 3 ] && email=other@example.org
    when="@$((now - 600 * (5 - n)))"
    GIT_AUTHOR_DATE=$when GIT_COMMITTER_DATE=$when gitc -C "$repo" -c user.email=$email commit -q -m "step $n"
  done
  gitc clone -q --bare "$repo" "$work/origin.git"
  gitc -C "$repo" remote add origin "$work/origin.git"
  gitc -C "$repo" fetch -q origin
  gitc -C "$repo" branch -q -u origin/main main
  gitc -C "$repo" branch 'feat/board'
  gitc -C "$repo" worktree add -q "$repo-board" 'feat/board'
  echo two > "$repo-board/b.txt"
  gitc -C "$repo-board" add b.txt
  gitc -C "$repo-board" -c user.email=other@example.org commit -q -m "보드 그리기"
  echo dirty > "$repo-board/c.txt"
  cat > "$TV_FAKE_GH_DIR/repo.json" << 'EOF2'
{"nameWithOwner":"me/lantern-pass","url":"https://github.com/me/lantern-pass","defaultBranchRef":{"name":"main"}}
EOF2
  stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  cat > "$TV_FAKE_GH_DIR/pr.json" << EOF2
[{"number":12,"title":"보드 그리기","state":"OPEN","isDraft":false,"url":"https://github.com/me/lantern-pass/pull/12",
  "headRefName":"feat/board","author":{"login":"me"},"updatedAt":"$stamp","mergedAt":null,"reviewDecision":"REVIEW_REQUIRED",
  "statusCheckRollup":[{"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"FAILURE","detailsUrl":"https://github.com/me/lantern-pass/actions/runs/1"},
                       {"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"SUCCESS"}]}]
EOF2
  echo '[]' > "$TV_FAKE_GH_DIR/run.json"
}

# walk_usage_logs <home>: a Claude Code transcript of this month with usage, ₩153 at the fixed
# rate (₩147 of it Opus 4.1), and two sessions of the last hour in the repository's folder, whose
# lines some minutes apart make spans of work. No Codex: its log would make it found, which adds
# its own steps to the guide and the tutorial.
walk_usage_logs() {
  python3 - "$1" "$work/projects/lantern-pass" << 'PY'
import datetime, json, os, sys, time
home, repo = sys.argv[1], sys.argv[2]
now = datetime.datetime.now(datetime.timezone.utc)
stamp = lambda minutes: (now - datetime.timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
compact = lambda v: json.dumps(v, separators=(",", ":"), ensure_ascii=False)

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
    assistant("msg_4", "req_4", "claude-3-5-sonnet-20241022", {"input_tokens": 500, "output_tokens": 50}, 6),
]
with open(os.path.join(claude, "s1.jsonl"), "w") as f:
    f.write("\n".join(lines) + "\n")

folder = os.path.join(home, ".claude", "projects", repo.replace("/", "-"))
os.makedirs(folder, exist_ok=True)
base = int(time.time())
ts = lambda t: time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))
for sid, start, prompt in (("e2e-tl-one", base - 3000, "지도 고쳐 줘"), ("e2e-tl-two", base - 2400, "테스트 더 써 줘")):
    with open(f"{folder}/{sid}.jsonl", "w", encoding="utf-8") as f:
        for i in range(12):
            user = i % 3 == 0
            line = {"type": "user" if user else "assistant", "sessionId": sid, "cwd": repo, "gitBranch": "main",
                    "timestamp": ts(start + i * 180), "uuid": f"{sid}-{i}",
                    "message": {"role": "user" if user else "assistant",
                                "content": prompt if user else [{"type": "text", "text": "네"}]}}
            f.write(compact(line) + "\n")
PY
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  token=$(config_value token)
  key=$(config_value signKey)
  stop_no=0
  : > "$work/stops"
  TOLLVANE_CONSOLE=1 "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)

  # 1. First start: the theme chooser; the focused first theme is taken with Enter.
  wait_for 600 chooser_shown || die "the first start showed no theme chooser"
  config_is themeChosen false || die "the theme counts as chosen before the choice"
  keep theme
  focus_window
  for try in 1 2 3 4 5; do
    config_is themeChosen true && break
    xdotool key --clearmodifiers Return
    wait_for 50 config_is themeChosen true || true
  done
  config_is themeChosen true || die "choosing the theme was not saved"
  config_is themeId fantasy-quarn || die "the chosen theme is not the first one: $(json_at "$data/config.json" themeId)"

  # The page reloads on the theme and the tutorial opens (the guide not seen yet); it is put off
  # for the setup guide first.
  wait_for 600 tutorial_shown || die "the tutorial did not open on the first start"
  shot "$work/hall.png"
  close_tutorial || die "the tutorial did not close with 나중에"
  wait_for 300 hall_drawn || die "the hall is not drawn after the tutorial closed"
  hall_light=$light

  # 2. The setup guide from "?": its connect button has the focus once it has read the state.
  presses=0
  until settings_hooked; do
    presses=$((presses + 1))
    [ $presses -le 5 ] || die "the guide connected nothing after $presses tries"
    timeout 5 xdotool mousemove --window "$window" 1257 22 windowfocus --sync "$window" 2> /dev/null || true
    xdotool click 1
    for n in 1 2 3 4 5 6 7 8 9 10; do
      xdotool key --clearmodifiers Return
      if wait_for 10 settings_hooked; then break; fi
    done
  done
  grep -q -- '--hook claude' "$HOME/.claude/settings.json" || die "settings.json names no hook command of the app"
  wait_for 50 dialog_open || die "the guide is not shown after connecting"
  keep guide

  # 3. The tutorial again from the guide's resume button, on to its practice request.
  for try in 1 2 3 4; do
    click_at 390 100
    wait_for 50 tutorial_shown && break
  done
  tutorial_shown || die "the guide's resume button did not open the tutorial"
  # From where it resumes (the first steps, or the connect step, now connected), its lit next
  # button leads on to the practice.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    practice_button && break
    # A step of choices with none chosen keeps its next button dark: its first card is chosen.
    if ! wait_for 30 tutorial_next_lit && tutorial_shown && first_card_unchosen; then
      click_at 533 $((tut_y + 168))
      wait_for 30 tutorial_next_lit || true
    fi
    before
    click_at 910 757
    # The next step redraws the box.
    wait_for 30 changed 640x330+320+470 || true
  done
  practice_button || die "the tutorial's practice step shows no practice button"
  px=$at_x py=$at_y
  for try in 1 2 3; do
    click_at "$px" "$py"
    wait_for 300 poster_shown && break
    # Pressed again only where the button still is.
    practice_button && [ "$at_x" = "$px" ] && [ "$at_y" = "$py" ] || break
  done
  poster_shown || die "the practice request showed no poster"
  keep practice
  for try in 1 2 3 4 5 6; do
    approve_on_poster $try
    wait_for 100 poster_gone && break
  done
  poster_gone || die "pressing 1 on the practice poster decided nothing"
  wait_for 100 tutorial_next_lit || die "the tutorial did not count the practice as done"
  close_tutorial || die "the tutorial did not close after the practice"

  # 4. A Claude Code session runs the installed hook commands; its request is allowed on the
  # poster with 1 and the session gets the allow.
  (PATH="$work/agent:$PATH" claude > "$work/agent.log" 2>&1) &
  agent_pid=$!
  wait_for 300 poster_shown || die "the session's request showed no poster"
  keep request
  presses=0
  until agent_answered; do
    presses=$((presses + 1))
    [ $presses -le 6 ] || die "pressing 1 on the poster decided nothing"
    approve_on_poster $presses
    wait_for 50 agent_answered || true
  done
  wait "$agent_pid" || die "the scripted session failed: $(cat "$work/agent.log")"
  [ "$(cat "$work/agent.out")" = "$allow_body" ] || die "the session's hook printed no signed allow: $(cat "$work/agent.out")"
  wait_for 50 decided_by_app || die "the journal has no allow decided via the app"

  # 5. A shell in the terminal panel, started from its kinds with a typed folder.
  wait_for 100 poster_gone || die "the poster stayed after the decision"
  open_by term_panel_open 1086 22 || die "the terminal panel did not open from the top bar"
  for try in 1 2 3 4; do
    click_at 199 163
    wait_for 30 shell_kind_chosen && break
  done
  shell_kind_chosen || die "the panel did not take the shell"
  click_at 118 228
  type_line "$proj"
  wait_for 300 shell_started || die "the panel opened no shell"
  for try in 1 2 3 4; do
    rm -f "$proj/typed.txt"
    click_at 760 440
    keys ctrl+u
    type_line "echo tv-walk-\$((6 * 7)) > typed.txt"
    wait_for 50 matches "$proj/typed.txt" tv-walk-42 && break
  done
  matches "$proj/typed.txt" tv-walk-42 || die "the typed line did not reach the shell"
  keep terminal 1000x650+265+115
  for try in 1 2 3 4; do
    click_at 1242 53
    wait_for 50 dialog_closed && break
  done
  dialog_closed || die "the terminal panel did not close"

  # 6. The session's row opens its conversation; the view's first button takes it into a chat
  # with the scripted claude, which gets the typed message.
  for try in 1 2 3 4; do
    [ $try -eq 1 ] || xdotool key --clearmodifiers Escape
    before
    click_at 150 175
    wait_for 30 roster_redrawn || continue
    xdotool key --clearmodifiers Tab
    xdotool key --clearmodifiers Return
    wait_for 50 dialog_open && break
  done
  dialog_open || die "the conversation view did not open from the roster"
  for try in 1 2 3; do
    fake_started && break
    xdotool key --clearmodifiers Tab
    xdotool key --clearmodifiers Return
    wait_for 150 fake_started || true
  done
  fake_started || die "taking the session into a chat did not start the scripted claude"
  # The view before any message: the reply, a table, a formula, a diagram and code, covers far
  # more of it than the typed message's bubble.
  shot "$work/chat0.png" || die "the screenshot failed"
  for try in 1 2 3; do
    fake_got 'hello from the walk' && break
    xdotool type --delay 40 'hello from the walk'
    xdotool key --clearmodifiers Return
    wait_for 150 fake_got 'hello from the walk' || true
  done
  fake_got 'hello from the walk' || die "the typed message did not reach the scripted claude"
  keep chat

  # 7. The conversation view with the scripted claude's reply drawn in it.
  wait_for 150 reply_kept || die "the scripted claude kept no reply"
  wait_for 150 reply_drawn || die "the conversation view did not draw the reply"
  dialog_open || die "the conversation view closed while the chat answered"
  keep conversation
  close_dialog || die "the conversation view did not close"

  # 8. The stamina strip from a posted status line, the cost box of this month's logs.
  reset=$(( $(date +%s) + 2 * 3600 + 600 ))
  curl -sS --max-time 10 -H 'content-type: application/json' -o /dev/null \
    --data-binary "{\"session_id\":\"e2e-walk\",\"rate_limits\":{\"five_hour\":{\"used_percentage\":96,\"resets_at\":$reset},\"seven_day\":{\"used_percentage\":41,\"resets_at\":$((reset + 86400))}}}" \
    "http://127.0.0.1:$port/brisquarn/statusline/$token" || die "the status-line call failed"
  ocr_wait_shows 560x30+330+7 "96%" "41%" || die "the stamina strip does not show 96 % and 41 % (read: $(tr '\n' ' ' < "$work/read.txt"))"
  ocr_wait_shows 300x100+305+44 "153" || die "the cost box does not show 153 won (read: $(tr '\n' ' ' < "$work/read.txt"))"
  for try in 1 2 3 4; do
    click_at 360 70
    ocr_wait_shows 480x760+300+40 "147" "1,450" && break
  done
  ocr_shows "$work/now.png" 480x760+300+40 "147" "1,450" || die "the opened cost box does not show the split and the rate (read: $(tr '\n' ' ' < "$work/read.txt"))"
  keep vault
  click_at 360 70

  # 9–11. The work dialog: the timeline, the board of the session's repository, the diary.
  open_by work_open 1010 22 || die "the work dialog did not open from the top bar"
  wait_for 300 timeline_drawn || die "the timeline shows no work bars or commits"
  keep timeline
  click_at 236 44
  wait_for 300 gh_asked || die "the board did not ask gh for the repository, its pull requests and runs"
  wait_for 300 board_drawn || die "the board drew no card under its failed CI column"
  keep board
  click_at 347 45
  wait_for 300 diary_drawn || die "the diary shows no level or grid"
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))["days"]; sys.exit(0 if sum(x["commits"] for x in d.values()) == 2 else 1)' \
    "$data/diary.json" 2> /dev/null || die "the diary did not count the two own commits"
  keep diary
  close_dialog || die "the work dialog did not close"

  # 12. The workshop lists the user's agent; it opens in the form.
  open_by workshop_ready 1047 22 || die "the workshop did not open from the top bar"
  press Tab 6
  before
  press Return 1
  wait_for 100 changed 640x560+440+140 || die "the agent's form did not open"
  keep workshop
  close_dialog || die "the workshop did not close"

  # 13. Pairing a phone from the settings: the QR code reads as the saved pairing's link.
  open_by dialog_open 1222 22 || die "the settings did not open"
  press Tab "$TABS_TO_PHONE"
  press Return 1
  wait_for 300 qr_on_screen || die "no QR code of the pairing link on the screen"
  keep phone_qr
  [ "$(json_at "$data/config.json" phone.relay)" = "$relay_base" ] || die "the pairing did not take the team's relay"
  close_dialog || close_dialog || die "the pairing dialog and the settings did not close"

  # 14. The team panel with the second instance: its verified card, a forged and an unreadable one.
  start_second "$work/app-b.log" "$app"
  wait_for 600 b_pinned || die "A never verified and pinned B's snapshot"
  xdotool windowraise "$window" 2> /dev/null || true
  room_forge_entries || die "the relay did not take the extra entries"
  open_by suspect_cards_drawn 975 22 || die "the team panel drew no forged and unreadable cards"
  keep team
  close_dialog || die "the team panel did not close"

  # 15. The settings.
  open_by dialog_open 1222 22 || die "the settings did not open"
  keep settings
  close_dialog || die "the settings did not close"

  stop_app "$b_pid"
  stop_app "$app_pid"

  # Over the whole walk: the page's console and the pictures of the stops.
  console_clean "$work/app.log" || fail "the page logged errors or refusals on the way:
$(console_faults "$work/app.log")"
  while read -r name region; do
    pictured="$shots/$name"
    if [ -n "$region" ]; then
      convert "$shots/$name" -region "$region" -fill black -colorize 100 "$work/masked.png"
      pictured="$work/masked.png"
    fi
    no_english "$pictured" || fail "$name shows English words of a control: $english"
  done < "$work/stops"
  echo "app walk: $stop_no stops, no console error, no English control text, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert compare tesseract zbarimg python3 curl git ps
scratch_profile "$probe"
window_at_1280x800
# A new user: neither the theme nor the guide yet.
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c.update(themeChosen=False, guideSeen=False); json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$data/config.json"
mkdir -p "$artefacts" "$HOME/.local/bin" "$HOME/.claude/agents" "$work/agent" "$work/bin" "$work/gh"
rm -f "$artefacts"/app_walk_*.png
# A stray key must not fetch anything.
export NPM_CONFIG_OFFLINE=true NPM_CONFIG_REGISTRY=http://127.0.0.1:9/
# The chats' claude on the user's program folder; the session's own claude on a private PATH.
cp "$here/convo/claude" "$HOME/.local/bin/claude"
cp "$here/walk/claude" "$work/agent/claude"
chmod +x "$HOME/.local/bin/claude" "$work/agent/claude"
export FAKE_CLAUDE_LOG="$work/claude-in.jsonl"
cp "$here/../views/fake/gh" "$work/bin/gh"
chmod +x "$work/bin/gh"
export PATH="$work/bin:$PATH" TV_FAKE_GH_DIR="$work/gh"
# The user's shell notes every prompt it prints.
export SHELL=/bin/bash
printf '%s\n' "PS1='tv-prompt\$ '" 'PROMPT_COMMAND='"'"'echo >> "$HOME/prompts"'"'" > "$HOME/.bashrc"
printf '. "$HOME/.bashrc"\n' > "$HOME/.bash_profile"
# Logged in, as Claude Code keeps it.
echo '{}' > "$HOME/.claude/.credentials.json"
cat > "$HOME/.claude/agents/e2e-reviewer.md" << 'EOF'
---
name: e2e-reviewer
description: 바뀐 곳을 검토한다.
tools: Read, Grep
model: sonnet
---
너는 창에서 부르는 리뷰어다.
EOF

# A zone in which it is about noon now, so that the last hour is today's.
TZ=$(python3 -c 'import time; h = time.gmtime().tm_hour; o = (12 - h + 11) % 24 - 11; print("UTC" if o == 0 else "Etc/GMT%+d" % -o)')
export TZ
walk_repository "$work/projects/lantern-pass"
export tree="$work/projects/lantern-pass-board"
walk_usage_logs "$HOME"
# The session's project folder is typed into the terminal panel: keys without Shift.
export proj="/tmp/tv-walk-$$"
ln -s "$tree" "$proj"
export WALK_AGENT_CWD="$tree" WALK_AGENT_SID=e2e-walk WALK_AGENT_OUT="$work/agent.out"

# Two PCs of one team on the tests' relay; a new pairing takes the team's relay.
second_profile "$probe"
python3 -c 'import json, sys; p = sys.argv[1]; c = json.load(open(p)); c["win"] = [940, 560, 320, 220]; json.dump(c, open(p, "w"), ensure_ascii=False, indent=2)' "$b_data/config.json"
start_local_relay "$app" "$work/relay.log"
trap 'stop_local_relay 2> /dev/null || true; rm -f "$proj"; rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
team_pair "$app" "민지" "준호"
export relay_port b_root b_data relay_base="http://127.0.0.1:$relay_port"
# The presses from the settings' close button over the sections before the phone's (hooks and
# accounts connected, Codex, stamina connected, notifications).
export TABS_TO_PHONE=${WALK_TABS_TO_PHONE:-15}

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$work/agent.log" "$work/app-b.log" "$data/config.json"
exit $status
