#!/bin/sh
# An in-app shell through the real window: the terminal panel's own form (the top bar's ⌨) opens
# the user's shell in a typed folder, the panel draws its prompt, typed keys reach the shell (200
# keys at 5 ms a key reach `cat` in their order, ten runs), `stty size` follows a
# resize of the window, and ending the terminal from the panel leaves no process behind. Runs
# under a virtual display with a scratch home; keeps screenshots of the panel.
# Usage: app_term.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The share of a region's pixels within 12 % of a colour: region "WxH+X+Y" of a screenshot.
colour_share() {
  convert "$1" -crop "$2" +repage -fuzz 12% -fill black +opaque "$3" -fill white -opaque "$3" \
    -colorspace gray -format '%[fx:mean]' info:
}

share_above() {
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"
}

shoot() {
  import -window root "$1" 2> /dev/null
}

geometry() {
  xdotool getwindowgeometry --shell "$window" | sed -n "s/^$1=//p"
}

# The terminal panel's rectangle in the window: centred, min(1320, W - 24) by min(92 % H, 1000).
panel_box() {
  w=$(geometry WIDTH) h=$(geometry HEIGHT)
  pw=$((w - 24)); [ $pw -le 1320 ] || pw=1320
  ph=$((h * 92 / 100)); [ $ph -le 1000 ] || ph=1000
  left=$(((w - pw) / 2)) top=$(((h - ph) / 2))
}

# A part of the terminal's screen: right of the 250-pixel list, below the 36-pixel header and
# the 44-pixel bar.
stage_region() {
  panel_box
  echo "$((pw - 270))x$((ph - 100))+$((left + 260))+$((top + 90))"
}

# The bounding box "WxH+X+Y" of a colour within a region of a screenshot.
colour_box() {
  convert "$1" -crop "$2" +repage -fuzz "$4" -fill black +opaque "$3" -fill white -opaque "$3" \
    -format '%@' info: 2> /dev/null
}

# Sets $at_x and $at_y to the centre of a colour's box in a region "WxH+X+Y" of the window;
# fails when the colour is not there.
find_colour() {
  shoot "$work/look.png" || return 1
  box=$(colour_box "$work/look.png" "$1" "$2" "$3")
  w=${box%%x*} rest=${box#*x}
  h=${rest%%+*} rest=${rest#*+}
  x=${rest%%+*} y=${rest#*+}
  rx=${1#*+} ry=${rx#*+} rx=${rx%%+*}
  [ "${w:-0}" -gt 8 ] && [ "${h:-0}" -gt 8 ] || return 1
  at_x=$((rx + x + w / 2)) at_y=$((ry + y + h / 2))
}

# The roster's gold start button, below its heading.
start_button_shown() {
  find_colour 300x80+0+80 '#f4c542' 12%
}

# The terminal panel covers the page with its cream list on the left.
term_panel_open() {
  shoot "$work/look.png" || return 1
  [ "$(colour_pixels "$work/look.png" 200x300+30+400 '#f4ead2' 4%)" -ge 40000 ]
}

# The panel's form with no terminal yet: the shell, last of its kinds, is gold once chosen.
shell_kind_chosen() {
  shoot "$work/look.png" || return 1
  [ "$(colour_pixels "$work/look.png" 70x24+164+151 '#f4c542' 10%)" -ge 400 ]
}

# Runs a command line in the panel's shell until its file holds a line matching the pattern;
# a line that lost keys on the way is cleared, the screen pressed again for the keyboard and the
# line typed again. The shell runs in the project folder, where the files land.
run_in_shell() {
  for try in 1 2 3 4; do
    rm -f "$proj/$2"
    panel_box
    click_at $((left + pw / 2)) $((top + ph / 2))
    keys ctrl+u
    type_line "$1"
    wait_for 50 matches "$proj/$2" "$3" && return 0
  done
  return 1
}

# `stty size` into file $1 until two readings in a row agree: a busy window refits the view in
# steps, and the panel passes each step on to the terminal.
settled_size() {
  previous=""
  for reading in 1 2 3 4 5 6 7 8; do
    run_in_shell "stty size > $1" "$1" '[0-9]+ [0-9]+' || return 1
    size=$(cat "$proj/$1")
    [ "$size" != "$previous" ] || return 0
    previous=$size
  done
  return 1
}

# Run N's 200 keys: letters and digits (no Shift), shifted per run so that no two runs match.
order_line() {
  python3 -c 'import sys; a = "abcdefghijklmnopqrstuvwxyz0123456789"; r = int(sys.argv[1]); print("".join(a[(i * 7 + r) % len(a)] for i in range(200)))' "$1"
}

matches() {
  [ -s "$1" ] && grep -Eqx "$2" "$1"
}

# The window takes the keyboard once (nothing hands it out without a window manager): taking
# it again would hand the page's focus back to where it was, over the press that follows.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

# The shell the app started for the panel: a child of the app running the user's shell.
shell_child() {
  ps -o pid=,comm= --ppid "$app_pid" | awk -v name="$(basename "$SHELL")" '$2 == name { print $1; found = 1; exit } END { exit !found }'
}

shell_started() {
  shell_pid=$(shell_child) && [ -s "$HOME/prompts" ]
}

# The screen's first line, where the shell's first prompt lands.
first_line_region() {
  panel_box
  echo "$((pw - 270))x40+$((left + 260))+$((top + 90))"
}

# A lone prompt lights about 120 pixels of the line: a share over 0.001 of it.
prompt_drawn() {
  shoot "$work/look.png" && share_above "$(colour_share "$work/look.png" "$(first_line_region)" '#efe3c8')" 0.001
}

stage_blank() {
  shoot "$work/look.png" && ! share_above "$(colour_share "$work/look.png" "$(stage_region)" '#efe3c8')" 0.0001
}

gone() {
  [ ! -e "/proc/$1" ]
}

type_line() {
  xdotool type --clearmodifiers --delay 30 "$1"
  xdotool key --clearmodifiers Return
}

keys() {
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
  done
}

# The end button sits at the right end of the bar; the bar's buttons are 2 px inside it.
press_end() {
  panel_box
  click_at $((left + pw - 30)) $((top + 3 + 36 + 22))
}

# A failure in the window keeps a picture of it.
die() {
  shoot "$shots/app_term_failed.png" || true
  fail "$*"
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  # --sync waits for a resize, which never comes when the window has that size already.
  timeout 10 xdotool windowsize --sync "$window" 1280 800 2> /dev/null || true
  wait_for 300 start_button_shown || die "the roster's start button did not show"
  timeout 5 xdotool windowfocus --sync "$window" 2> /dev/null || true

  # A stray key of a busy page may open a dialog over the bar: taken back with Escape.
  for try in 1 2 3 4 5; do
    [ $try -eq 1 ] || keys Escape
    click_at 1086 22
    wait_for 80 term_panel_open && break
  done
  term_panel_open || die "the terminal panel did not open from the top bar"
  for try in 1 2 3 4; do
    click_at 199 163
    wait_for 30 shell_kind_chosen && break
  done
  shell_kind_chosen || die "the panel did not take the shell"
  click_at 118 228
  type_line "$proj"
  wait_for 200 shell_started || die "the panel opened no shell"
  wait_for 300 prompt_drawn || die "the panel does not draw the shell's prompt"

  # A press on the screen gives the terminal the keyboard, as a user would.
  run_in_shell "echo tv-mark-\$((6 * 7)) > typed.txt" typed.txt tv-mark-42 || die "the typed keys did not reach the shell"

  # 200 keys at 5 ms a key, ten times, reach `cat` in the order they were typed.
  for run in 1 2 3 4 5 6 7 8 9 10; do
    line=$(order_line "$run")
    rm -f "$proj/order.txt"
    run_in_shell "echo ready > order-ready.txt; cat > order.txt" order-ready.txt ready || die "cat did not start (run $run)"
    xdotool type --clearmodifiers --delay 5 "$line"
    xdotool key --clearmodifiers Return ctrl+d
    wait_for 100 matches "$proj/order.txt" '.+' || die "nothing reached cat (run $run)"
    got=$(cat "$proj/order.txt")
    [ "$got" = "$line" ] || die "run $run: typed $line, cat read $got"
  done

  settled_size size1.txt || die "stty size gave nothing steady"
  timeout 10 xdotool windowsize --sync "$window" 1000 640 2> /dev/null || true
  # The panel tells the terminal its size a moment after the view refits: ask until it changed.
  tries=0
  while :; do
    tries=$((tries + 1))
    settled_size size2.txt || die "stty size gave nothing steady after the resize"
    [ "$(cat "$proj/size2.txt")" = "$(cat "$proj/size1.txt")" ] || break
    [ $tries -lt 10 ] || die "stty size stayed $(cat "$proj/size1.txt") after the window shrank"
  done
  read -r rows1 cols1 < "$proj/size1.txt"
  read -r rows2 cols2 < "$proj/size2.txt"
  [ "$cols2" -lt "$cols1" ] && [ "$rows2" -lt "$rows1" ] || die "stty size went from ${rows1}x${cols1} to ${rows2}x${cols2}"

  shoot "$shots/app_term.png" || die "the screenshot failed"
  echo "screenshot: $shots/app_term.png"

  # Ending a shell takes two presses; then its process is gone, and removing it clears the screen.
  press_end
  press_end
  wait_for 100 gone "$shell_pid" || die "the shell $shell_pid is still there after the panel ended it"
  press_end
  wait_for 100 stage_blank || die "the removed terminal's screen is still shown"
  shoot "$shots/app_term_closed.png" || true
  left_over=$(shell_child || true)
  [ -z "$left_over" ] || die "a shell of the app is left: $left_over"

  stop_app "$app_pid"
  echo "app term: shell opened from the terminal panel, typed into, 10 × 200 keys in order, ${rows1}x${cols1} → ${rows2}x${cols2}, ended, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert ps
scratch_profile "$probe"
mkdir -p "$artefacts"
# Codex is not installed: the panel's kinds are Claude Code and the shell.
if command -v codex > /dev/null 2>&1; then
  echo "codex is installed here, which adds a kind to the terminal panel: skipped"
  exit 77
fi
# A stray key must not fetch anything: npm, should an installer run, stays offline.
export NPM_CONFIG_OFFLINE=true NPM_CONFIG_REGISTRY=http://127.0.0.1:9/
# The user's shell notes every prompt it prints.
export SHELL=/bin/bash
cat > "$HOME/.bashrc" << 'EOF'
PS1='tv-prompt$ '
PROMPT_COMMAND='echo >> "$HOME/prompts"'
EOF
printf '. "$HOME/.bashrc"\n' > "$HOME/.bash_profile"
# The project folder is typed into the window: its path keeps to keys without Shift.
mkdir -p "$work/projects/ember-ford"
export proj="/tmp/tv-term-$$"
ln -s "$work/projects/ember-ford" "$proj"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log"
rm -f "$proj"
exit $status
