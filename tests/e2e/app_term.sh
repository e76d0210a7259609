#!/bin/sh
# An in-app shell through the real window: the roster's start box opens the user's shell in the
# terminal panel, the panel draws its prompt, typed keys reach the shell, `stty size` follows a
# resize of the window, and ending the terminal from the panel leaves no process behind. Runs
# under a virtual display with a scratch home; keeps screenshots of the panel.
# Usage: app_term.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

# The share of a region's pixels within 12 % of a colour: region "WxH+X+Y" of a screenshot.
colour_share() {
  convert "$1" -crop "$2" +repage -fuzz 12% -fill white -opaque "$3" -fill black +opaque white \
    -colorspace gray -format '%[fx:mean]' info:
}

share_above() {
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"
}

shoot() {
  import -window "$window" "$1" 2> /dev/null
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

start_button_shown() {
  shoot "$work/look.png" && share_above "$(colour_share "$work/look.png" 280x90+10+50 '#f4c542')" 0.05
}

# The shell the app started for the panel: a child of the app running the user's shell.
shell_child() {
  for dir in /proc/[0-9]*; do
    [ "$(cut -d' ' -f4 "$dir/stat" 2> /dev/null)" = "$app_pid" ] || continue
    [ "$(readlink "$dir/exe" 2> /dev/null)" = "$(readlink -f "$SHELL")" ] || continue
    basename "$dir"
    return 0
  done
  return 1
}

shell_started() {
  shell_pid=$(shell_child) && [ -s "$HOME/prompts" ]
}

prompt_drawn() {
  shoot "$work/look.png" && share_above "$(colour_share "$work/look.png" "$(stage_region)" '#efe3c8')" 0.0005
}

stage_blank() {
  shoot "$work/look.png" && ! share_above "$(colour_share "$work/look.png" "$(stage_region)" '#efe3c8')" 0.0001
}

has_text() {
  [ -s "$1" ] && [ "$(cat "$1")" = "$2" ]
}

filled() {
  [ -s "$1" ]
}

gone() {
  [ ! -e "/proc/$1" ]
}

type_line() {
  xdotool type --clearmodifiers --delay 20 "$1"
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
  timeout 5 xdotool mousemove --window "$window" $((left + pw - 30)) $((top + 3 + 36 + 22)) click 1
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shots=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)
  xdotool windowsize --sync "$window" 1280 800 2> /dev/null || true
  wait_for 300 start_button_shown || fail "the roster's start button did not show"

  # A press on the roster's empty part gives the page the keyboard with nothing focused; then
  # the keyboard walks the start box: the button, the in-app terminal, the shell, the folder.
  timeout 5 xdotool mousemove --window "$window" 150 700 click 1 windowfocus --sync "$window" 2> /dev/null || true
  keys Tab Return Tab Tab Return Tab Tab Tab Tab Return Tab Tab
  type_line "$proj"
  wait_for 200 shell_started || { shoot "$shots/app_term_failed.png"; fail "the start box opened no shell in the panel"; }
  wait_for 100 prompt_drawn || { shoot "$shots/app_term_failed.png"; fail "the panel does not draw the shell's prompt"; }

  type_line "echo tv-mark-\$((6 * 7)) > $work/typed.txt"
  wait_for 100 has_text "$work/typed.txt" tv-mark-42 || fail "the typed keys did not reach the shell: $(cat "$work/typed.txt" 2> /dev/null)"
  shoot "$shots/app_term.png" || fail "the screenshot failed"
  echo "screenshot: $shots/app_term.png"

  type_line "stty size > $work/size1.txt"
  wait_for 100 filled "$work/size1.txt" || fail "stty size gave nothing"
  xdotool windowsize --sync "$window" 1000 640 || fail "the window could not be resized"
  # The panel tells the terminal its size a moment after the view refits: ask until it changed.
  tries=0
  while :; do
    tries=$((tries + 1))
    rm -f "$work/size2.txt"
    type_line "stty size > $work/size2.txt"
    wait_for 100 filled "$work/size2.txt" || fail "stty size gave nothing after the resize"
    [ "$(cat "$work/size2.txt")" = "$(cat "$work/size1.txt")" ] || break
    [ $tries -lt 20 ] || fail "stty size stayed $(cat "$work/size1.txt") after the window shrank"
  done
  cols1=$(cut -d' ' -f2 "$work/size1.txt") cols2=$(cut -d' ' -f2 "$work/size2.txt")
  rows1=$(cut -d' ' -f1 "$work/size1.txt") rows2=$(cut -d' ' -f1 "$work/size2.txt")
  [ "$cols2" -lt "$cols1" ] && [ "$rows2" -lt "$rows1" ] || fail "stty size went from ${rows1}x${cols1} to ${rows2}x${cols2}"

  # Ending a shell takes two presses; then its process is gone, and removing it clears the screen.
  press_end
  press_end
  wait_for 100 gone "$shell_pid" || fail "the shell $shell_pid is still there after the panel ended it"
  press_end
  wait_for 100 stage_blank || fail "the removed terminal's screen is still shown"
  shoot "$shots/app_term_closed.png" || true
  left_over=$(shell_child || true)
  [ -z "$left_over" ] || fail "a shell of the app is left: $left_over"

  stop_app "$app_pid"
  echo "app term: shell opened from the start box, typed into, ${rows1}x${cols1} → ${rows2}x${cols2}, ended, clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import convert
scratch_profile "$probe"
mkdir -p "$artefacts"
# Both agents are found, so that the start box offers Claude Code, Codex and the shell.
mkdir -p "$HOME/.claude" "$HOME/.codex" "$HOME/.local/bin"
for agent in claude codex; do
  printf '#!/bin/sh\necho "%s 0.0.0 (test)"\n' "$agent" > "$HOME/.local/bin/$agent"
  chmod +x "$HOME/.local/bin/$agent"
done
# The user's shell notes every prompt it prints.
export SHELL=/bin/bash
cat > "$HOME/.bashrc" << 'EOF'
PS1='tv-prompt$ '
PROMPT_COMMAND='echo >> "$HOME/prompts"'
EOF
printf '. "$HOME/.bashrc"\n' > "$HOME/.bash_profile"
export proj="$work/projects/ember-ford"
mkdir -p "$proj"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts" || status=$?
[ $status -eq 0 ] || dump_files "$work/app.log"
exit $status
