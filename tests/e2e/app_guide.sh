#!/bin/sh
# A new user's first connection through the real window: a fresh profile with a scripted claude
# and codex on the user's program folder; "?" opens the setup guide, its one press connects, and
# Claude Code's settings.json gains the hooks and status line, Codex's hooks.json the hook, and
# config.json the wishes. Runs under a virtual display; keeps a screenshot of the guide.
# Usage: app_guide.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without the
# display tools.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

settings_hooked() {
  python3 - "$HOME/.claude/settings.json" 2> /dev/null << 'EOF2'
import json, sys
s = json.load(open(sys.argv[1]))
hooks = s.get("hooks", {})
ok = len(hooks) == 13 and all(isinstance(g.get("hooks"), list) and g["hooks"] for groups in hooks.values() for g in groups)
sys.exit(0 if ok and "statusLine" in s else 1)
EOF2
}

codex_hooked() {
  grep -q -- "--hook codex" "$HOME/.codex/hooks.json" 2> /dev/null
}

wishes_saved() {
  python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); sys.exit(0 if c["hooksWanted"] and c["codexWanted"] and c["statuslineWanted"] else 1)' \
    "$data/config.json" 2> /dev/null
}

press_help() {
  window=$1
  width=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
  timeout 5 xdotool mousemove --window "$window" $((width - 23)) 22 windowfocus --sync "$window" 2> /dev/null || true
  xdotool click 1
}

if [ "${1:-}" = "--inside" ]; then
  app=$2 shot=$3
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 600 healthy || fail "/health did not answer on port $port"
  wait_for 600 window_shown || fail "no visible window named 톨바네"
  window=$(app_window)

  presses=0
  until settings_hooked && codex_hooked; do
    presses=$((presses + 1))
    [ $presses -le 5 ] || fail "the guide connected nothing after $presses tries"
    press_help "$window"
    # While the page is still building, Return on the focused "?" opens the guide; once the guide
    # has read the state it focuses its connect button, which Return presses.
    for key in 1 2 3 4 5 6 7 8 9 10; do
      xdotool key --clearmodifiers Return
      if wait_for 10 settings_hooked; then break; fi
    done
  done
  wait_for 100 codex_hooked || fail "Codex's hooks.json has no hook of the app"
  wait_for 50 wishes_saved || fail "config.json does not keep the connection wishes"
  import -window root "$shot" || fail "the screenshot failed"
  echo "screenshot: $shot"

  stop_app "$app_pid"
  echo "app guide: connected Claude Code and Codex from the window (tries: $presses), clean exit"
  exit 0
fi

app=$1 probe=$2 artefacts=$3
need_tools xvfb-run xauth dbus-run-session xdotool import
scratch_profile "$probe"
mkdir -p "$artefacts"
# A fresh profile as the agents leave it, with the agents as small scripts of our own.
mkdir -p "$HOME/.claude" "$HOME/.codex" "$HOME/.local/bin"
for agent in claude codex; do
  printf '#!/bin/sh\necho "%s 0.0.0 (test)"\n' "$agent" > "$HOME/.local/bin/$agent"
  chmod +x "$HOME/.local/bin/$agent"
done
status=0
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh "$0" --inside "$app" "$artefacts/app_guide.png" ||
  status=$?
[ $status -eq 0 ] || dump_files "$work/app.log" "$data/config.json" "$HOME/.claude/settings.json" "$HOME/.codex/hooks.json"
exit $status
