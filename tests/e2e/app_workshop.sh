#!/bin/sh
# The workshop in the real window with a scripted claude: the user's agent, skill and MCP server
# are listed; an agent edited in the form is written to its file (the old one backed up); an MCP
# server added in the form reaches the scripted claude as `mcp add-json` with the exact argv and
# settings and then shows in the list, its secret value masked until "보기" is pressed.
# Screenshots of the agents and MCP tabs.
# Usage: app_workshop.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# Presses a key a number of times. The window takes the keys in order; where a press redraws the
# dialog, the script waits for the drawn result.
press() {
  n=$2
  while [ "$n" -gt 0 ]; do
    xdotool key --clearmodifiers "$1"
    n=$((n - 1))
  done
}

# The backdrop of a dialog darkens the hall.
dialog_open() { darkened 0.5 1200 400 "$hall_light"; }

dialog_closed() {
  shot "$work/now.png" || return 1
  below "$(awk -v l="$hall_light" 'BEGIN { print 0.8 * l }')" "$(luminance "$work/now.png" 1200 400)"
}

# The workshop is open with its list read: the line between the list and the form is drawn.
workshop_ready() {
  dialog_open && [ "$(convert "$work/now.png" -crop 1x1+436+400 -format '%[pixel:p]' info: 2> /dev/null)" = "srgb(232,220,192)" ]
}

# pixels_between <a> <b> <geometry>: how many pixels of that part differ.
pixels_between() {
  n=$(compare -metric AE -fuzz 3% -crop "$3" "$1" "$2" null: 2>&1 || true)
  echo "${n%% *}"
}

# changed <geometry>: that part of the screen is no longer as in $work/before.png.
changed() {
  shot "$work/now.png" || return 1
  [ "$(pixels_between "$work/before.png" "$work/now.png" "$1")" -gt 300 ] 2> /dev/null
}

# settled <geometry>: that part changed from $work/before.png and stayed so since the last look
# (a text caret aside).
settled() {
  shot "$work/now.png" || return 1
  new=$(pixels_between "$work/before.png" "$work/now.png" "$1")
  moved=$(pixels_between "$work/last.png" "$work/now.png" "$1")
  cp "$work/now.png" "$work/last.png"
  [ "$new" -gt 100 ] 2> /dev/null && [ "$moved" -lt 40 ] 2> /dev/null
}

# The agent's description has the keyboard: its focus ring is drawn.
description_focused() {
  shot "$work/now.png" || return 1
  # The field's focus ring: the web view's blue, whatever shade its colour scheme gives it.
  local rgb
  rgb=$(convert "$work/now.png" -crop 1x1+547+335 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2> /dev/null) || return 1
  set -- $rgb
  [ "$#" -eq 3 ] && [ "$3" -ge 180 ] && [ $(($3 - $1)) -ge 100 ]
}

before() {
  shot "$work/before.png" || fail "the screenshot failed"
  cp "$work/before.png" "$work/last.png"
}

# The saved server's form: its variable's value is masked on the parchment, no longer in a box of
# text.
value_masked() {
  shot "$work/now.png" || return 1
  below 0.7 "$(convert "$work/now.png" -crop 300x24+600+476 -format '%[fx:mean]' info: 2> /dev/null)"
}

shown_changed() {
  shot "$shots/app_workshop_mcp_shown.png" && value_changed
}

focus_window() {
  timeout 5 xdotool mousemove --window "$window" 640 400 windowfocus --sync "$window" 2> /dev/null || true
}

# The top bar's workshop button at this window size; the dialog focuses its first tab.
open_workshop() {
  xdotool mousemove --window "$window" 1047 22 click 1
  wait_for 300 workshop_ready || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the workshop did not open from the top bar (see app_workshop_failed.png)"; }
}

agent_saved() {
  grep -q '검토한다. edited-in-window' "$agent" 2> /dev/null
}

server_added() {
  python3 - "$HOME/.claude.json" << 'EOF'
import json, sys
servers = json.load(open(sys.argv[1])).get("mcpServers", {})
sys.exit(0 if "e2e-files" in servers else 1)
EOF
}

# The argv and the settings that the scripted claude got for the add.
exact_add() {
  python3 - "$FAKE_CLAUDE_MCP_LOG" << 'EOF'
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
adds = [c for c in calls if c["argv"][:2] == ["mcp", "add-json"]]
want_argv = ["mcp", "add-json", "e2e-files", "-", "--scope", "user"]
want = {"type": "stdio", "command": "npx", "args": ["-y", "@e2e/server-files", "/tmp/e2e dir"], "env": {"API_KEY": "sekret-123"}}
if not adds:
    sys.exit("no add-json call: %r" % [c["argv"] for c in calls])
got = adds[-1]
if got["argv"] != want_argv:
    sys.exit("argv %r" % got["argv"])
if json.loads(got["stdin"]) != want:
    sys.exit("settings %r" % got["stdin"])
EOF
}

# The variable's value beside its key, before and after "보기".
value_changed() {
  pixels=$(compare -metric AE -crop 300x24+600+476 "$shots/app_workshop_mcp.png" "$shots/app_workshop_mcp_shown.png" null: 2>&1 || true)
  [ "${pixels%% *}" -gt 50 ] 2> /dev/null
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  wait_for 600 hall_drawn || fail "the page did not come up in the window"
  hall_light=$light
  focus_window
  open_workshop

  # Tabs, 새로 고침 and ✕, then "+ 새 에이전트", then the one agent: open it.
  press Tab 6
  before
  press Return 1
  wait_for 100 changed 640x560+440+140 || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the agent's form did not open (see app_workshop_failed.png)"; }
  # The place, the name, then the description: add to its end.
  press Tab 3
  wait_for 100 description_focused || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the description did not take the keyboard (see app_workshop_failed.png)"; }
  xdotool key --clearmodifiers ctrl+End
  before
  # Letters of the keyboard map only: xdotool types others through a scratch key whose mapping
  # a busy window may read after it has moved on to the next letter.
  xdotool type --delay 40 ' edited-in-window'
  wait_for 100 settled 500x24+553+323 || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the typed description did not show (see app_workshop_failed.png)"; }
  shot "$shots/app_workshop_agents.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_workshop_agents.png"
  # The model, nine tool boxes, the other tools, the colour, the instructions, then 저장.
  press Tab 14
  press Return 1
  wait_for 100 agent_saved || { shot "$shots/app_workshop_failed.png"; fail "saving the agent did not write its file (see app_workshop_failed.png)"; }
  grep -q '^name: e2e-reviewer' "$agent" || fail "the saved agent lost its name: $(cat "$agent")"
  grep -q '너는 창에서 부르는 리뷰어다.' "$agent" || fail "the saved agent lost its instructions: $(cat "$agent")"
  ls "$data/backups/agents/"*e2e-reviewer.md > /dev/null 2>&1 || fail "no backup of the agent before the save"

  # Closed and opened again on its first tab; the MCP tab is the next one.
  xdotool key --clearmodifiers Escape
  wait_for 100 dialog_closed || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "Escape did not close the workshop (see app_workshop_failed.png)"; }
  open_workshop
  press Tab 1
  before
  press Return 1
  wait_for 100 changed 240x120+195+130 || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the MCP tab did not open (see app_workshop_failed.png)"; }
  # Tabs, 새로 고침, ✕, then "+ MCP 서버 추가".
  press Tab 4
  before
  press Return 1
  wait_for 100 changed 640x560+440+140 || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the MCP server's form did not open (see app_workshop_failed.png)"; }
  # The listed server, the place, then the name.
  press Tab 3
  xdotool type --delay 40 'e2e-files'
  # The kind stays stdio; the command, the arguments one per line.
  press Tab 2
  xdotool type --delay 40 'npx'
  press Tab 1
  # A leading "-" would read as an option of xdotool.
  printf '%s' '-y' | xdotool type --delay 40 --file -
  xdotool key --clearmodifiers Return
  xdotool type --delay 40 '@e2e/server-files'
  xdotool key --clearmodifiers Return
  xdotool type --delay 40 '/tmp/e2e dir'
  # "넣기" opens the variables as lines of text, focused.
  press Tab 1
  before
  press Return 1
  wait_for 100 changed 640x230+440+470 || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "넣기 did not open the variables (see app_workshop_failed.png)"; }
  xdotool type --delay 40 'API_KEY=sekret-123'
  press Tab 1
  press Return 1
  wait_for 150 server_added || { shot "$shots/app_workshop_failed.png"; fail "the server did not reach the scripted claude's store (see app_workshop_failed.png)"; }
  exact_add || fail "the add did not carry the exact argv and settings"
  wait_for 150 value_masked || { cp "$work/now.png" "$shots/app_workshop_failed.png"; fail "the saved server's form did not show its masked value (see app_workshop_failed.png)"; }
  shot "$shots/app_workshop_mcp.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_workshop_mcp.png"
  # From 저장 back over "고치기" to the value's "보기".
  press shift+Tab 2
  press Return 1
  wait_for 50 shown_changed || true
  shot "$shots/app_workshop_mcp_shown.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_workshop_mcp_shown.png"
  value_changed || fail "보기 did not change the masked value (compare app_workshop_mcp*.png)"

  stop_app "$app_pid"
  echo "app workshop: agent listed and saved to its file, MCP server added with the exact argv, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert python3
scratch_profile "$probe"
window_at_1280x800
mkdir -p "$artefacts" "$HOME/.local/bin" "$HOME/.claude/agents" "$HOME/.claude/skills/pdf-tools"
# The scripted `claude mcp` of the workshop tests, built beside the app.
cp "$(dirname "$app")/fake-claude-mcp/claude" "$HOME/.local/bin/claude"
export FAKE_CLAUDE_MCP_LOG="$work/claude-calls.jsonl"
export agent="$HOME/.claude/agents/e2e-reviewer.md"
cat > "$agent" << 'EOF'
---
name: e2e-reviewer
description: 바뀐 곳을 검토한다.
tools: Read, Grep
model: sonnet
---
너는 창에서 부르는 리뷰어다.
EOF
cat > "$HOME/.claude/skills/pdf-tools/SKILL.md" << 'EOF'
---
name: pdf-tools
description: PDF 에서 글을 뽑는다.
---
EOF
cat > "$HOME/.claude.json" << 'EOF'
{"numStartups": 3, "mcpServers": {"files-old": {"type": "stdio", "command": "node", "args": ["old.js"], "env": {"TOKEN": "old-secret"}}}}
EOF
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$FAKE_CLAUDE_MCP_LOG" "$HOME/.claude.json" "$agent"
exit $status
