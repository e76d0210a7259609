#!/bin/sh
# A message between two app instances of one team on the local relay: A lets B talk to it and
# runs a scripted agent in one of its own terminals; B sends a message of two lines into that
# session. The agent receives it as one bracketed paste with the sender's label, the "@" made
# harmless, and Enter after it; B sees it delivered; A raises quarn://remote-msg once. Then B
# watches the session and receives its feed.
# Both instances are the real app (start-up, team sync round, terminals, dispatcher) on the
# command harness's window-less shell: the page has no way yet to send to another PC's session,
# so the commands are given as the page would give them.
# Usage: app_team_talk.sh <tollvane> <tollvane-probe> <artefact dir>. Exit 77 (skipped) without
# python3-cryptography.
set -eu

. "$(dirname "$0")/e2e_lib.sh"

app=$1 probe=$2
harness="$(dirname "$app")/tollvane-harness"
[ -x "$harness" ] || { echo "tollvane-harness is missing: skipped"; exit 77; }
need_tools python3 curl
python3 -c 'import cryptography' 2> /dev/null || { echo "python3-cryptography is missing: skipped"; exit 77; }
scratch_profile "$probe"
second_profile "$probe"
start_local_relay "$app" "$work/relay.log"
trap 'stop_local_relay; rm -rf "$work" 2> /dev/null || rm -rf "$work" 2> /dev/null || true' EXIT
export relay_port
team_pair "$app" "민지" "준호"
team_grant "$data/config.json" "$(team_pk "$b_data/config.json")" talkers

# The scripted agent: resumed in a terminal it sets raw and logs every byte it is given; any
# other call of it (the apps ask their programs' versions) ends at once.
mkdir -p "$work/bin" "$work/proj" "$HOME/.claude/sessions"
cat > "$work/bin/claude" << 'SH'
#!/bin/sh
if [ "${1:-}" != --resume ]; then
  echo "2.0.0 (Claude Code)"
  exit 0
fi
stty raw -echo
printf 'READY\n'
exec dd bs=1 of="$AGENT_LOG" 2> /dev/null
SH
chmod +x "$work/bin/claude"
export agent_path="$work/bin:$PATH" AGENT_LOG="$work/agent.log"
export harness b_root b_data data work a_member b_member

status=0
python3 - << 'PY' || status=$?
import hashlib, json, os, queue, subprocess, sys, threading, time, urllib.request

work, data, b_data = os.environ["work"], os.environ["data"], os.environ["b_data"]
a_member, b_member = os.environ["a_member"], os.environ["b_member"]
b_root = os.environ["b_root"]

def fail(text):
    print("FAIL: " + text)
    sys.exit(1)

class Instance:
    def __init__(self, name, folder, env):
        self.name, self.lines, self.events = name, queue.Queue(), []
        self.log = open(os.path.join(work, name + ".log"), "w")
        self.proc = subprocess.Popen([os.environ["harness"], "--data", folder], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, env=env, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            self.log.write(line)
            self.log.flush()
            value = json.loads(line)
            if "event" in value:
                self.events.append(value)
            else:
                self.lines.put(value)

    def call(self, cmd, **args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        answer = self.lines.get(timeout=60)
        if "err" in answer:
            fail(f"{self.name} {cmd}: {answer['err']}")
        return answer["ok"]

    def quit(self):
        self.proc.stdin.close()
        if self.proc.wait(timeout=60) != 0:
            fail(f"{self.name} ended with {self.proc.returncode}")

def until(what, test, limit=120, on_fail=lambda: ""):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = test()
        if got:
            return got
        time.sleep(1)
    fail("timed out waiting for " + what + " " + on_fail())

# Only A runs the scripted agent.
a_env = dict(os.environ, PATH=os.environ["agent_path"])
b_env = dict(os.environ, HOME=f"{b_root}/home", XDG_DATA_HOME=f"{b_root}/xdg/data",
             XDG_CACHE_HOME=f"{b_root}/xdg/cache", XDG_CONFIG_HOME=f"{b_root}/xdg/config",
             XDG_RUNTIME_DIR=f"{b_root}/xdg/run")
a = Instance("a", data, a_env)
b = Instance("b", b_data, b_env)

sid = "e2e-talk-1"
key = hashlib.sha256(sid.encode()).digest()[:4].hex()
config = json.load(open(os.path.join(data, "config.json")))
hook = f"http://127.0.0.1:{config['port']}/brisquarn/claude/{config['token']}"
def post(payload):
    try:
        request = urllib.request.Request(hook, data=json.dumps(payload).encode(), headers={"content-type": "application/json"})
        return urllib.request.urlopen(request, timeout=5).status == 200
    except OSError:
        return False
# The session starts and ends its first turn: it waits for the user, free to take text.
proj = os.path.join(work, "proj")
until("A's hook server", lambda: post({"hook_event_name": "SessionStart", "session_id": sid, "cwd": proj, "source": "startup"}))
until("the turn's end", lambda: post({"hook_event_name": "Stop", "session_id": sid, "cwd": proj}))
term = a.call("term_open", cwd=proj, kind="claude", resume=sid, cols=100, rows=30, account=None)
until("the scripted agent", lambda: os.path.exists(os.environ["AGENT_LOG"]))

def a_seen_by_b():
    for m in b.call("get_team")["members"]:
        if m["member"] == a_member and m.get("canTalk"):
            return any(s["key"] == key and s["talk"] for s in m.get("sessions", []))
    return False
until("B to see A's session open to it", a_seen_by_b)

text = "빌드 다시 해 줘\n두 줄째 @b"
rid = b.call("team_send", member=a_member, session=key, text=text, images=[])
paste = "\x1b[200~[다른 PC '준호' 에서 보낸 말]\n빌드 다시 해 줘\n두 줄째 \uff20b\x1b[201~"
def agent_input():
    return open(os.environ["AGENT_LOG"], encoding="utf-8", errors="replace").read()
# Enter follows the paste (the terminal's driver may hand the CR on as a line feed).
until("the message in the agent's terminal", lambda: paste + "\r" in agent_input() or paste + "\n" in agent_input(),
      on_fail=lambda: repr(agent_input()))

def sent_state():
    states = [s for s in b.call("team_feed", member=a_member, session=key)["sent"] if s["rid"] == rid]
    done = [s for s in states if s["state"] != "sending"]
    return done[0] if done else None
state = until("B to see the message delivered", sent_state)
if state["state"] != "ok":
    fail(f"the message was not delivered: {state}")
told = [e for e in a.events if e["event"] == "quarn://remote-msg"]
if [e["payload"] for e in told] != [{"from": "준호", "session": told[0]["payload"]["session"] if told else ""}]:
    fail(f"A told of the message otherwise: {told}")

b.call("team_watch", member=a_member, session=key, on=True)
feed = until("the watched session's feed on B", lambda: (lambda f: f if f["at"] > 0 else None)(
    b.call("team_feed", member=a_member, session=key)))
if feed["status"] not in ("idle", "questing", "returned", "entering"):
    fail(f"the feed carries status {feed['status']!r}")
if not any(e["event"] == "quarn://remote-feed" and e["payload"] == {"member": a_member, "session": key} for e in b.events):
    fail("B raised no quarn://remote-feed")
if agent_input().count("[다른 PC") != 1:
    fail("the message reached the agent more than once: " + repr(agent_input()))

a.call("term_close", id=term["id"])
a.quit()
b.quit()
print(f"app team talk: B's message reached A's agent as one paste with Enter, delivered once; feed status {feed['status']}")
PY
[ $status -eq 0 ] || dump_files "$work/a.log" "$work/b.log" "$data/app.log" "$b_data/app.log" "$work/relay.log" "$data/config.json" "$b_data/config.json"
exit $status
