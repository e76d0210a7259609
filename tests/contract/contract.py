#!/usr/bin/env python3
"""The real Claude Code and Codex against the app, offline, their models played by model_mock.py.

Usage: contract.py TOLLVANE HARNESS AGENTS_BIN WORK_DIR

Each step prints a line; a failed check ends its step with a line naming what was waited for, the
next steps still run, and the run ends with 1.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agents import (HANG_SECS, Failure, Harness, ModelMock, Profile, check, free_port, install_tollvane,  # noqa: E402
                    read_json, wait_until, write_json)
from interactive import PtyAgent  # noqa: E402
import codex_rpc  # noqa: E402
import shapes  # noqa: E402

# Two idle minutes: far past the 20 s after its last hook at which a hook-only session is let go.
IDLE_SECS = int(os.environ.get("CONTRACT_IDLE_SECS", "120"))


def step(text):
    print(f"contract: {text}", flush=True)


def adventurers(harness):
    return harness.call("get_state")["adventurers"]


def session(harness, sid):
    return next((a for a in adventurers(harness) if a["id"] == sid), None)


def pending_of(harness, agent):
    """(session, its first waiting request) of the first session of AGENT that has one."""
    for a in adventurers(harness):
        if a["agent"] == agent and a["pending"]:
            return a, a["pending"][0]
    return None


def statuses_shown(harness, sid):
    """Every status the app's state events showed for session SID."""
    with harness.lock:
        snapshots = [e["payload"] for e in harness.events if e["event"] == "quarn://state"]
    return {a["status"] for s in snapshots if isinstance(s, dict) for a in s.get("adventurers", []) if a["id"] == sid}


class Run:
    def __init__(self, tollvane, harness, agents_bin, work):
        self.tollvane, self.harness_exe = tollvane, harness
        self.profile = Profile(work, agents_bin)
        self.mock = ModelMock(work)
        self.bin_dir = os.path.join(work, "bin")
        self.moved_dir = os.path.join(work, "moved")
        # The executable the user installed; the app runs from there too (see Harness).
        os.makedirs(self.bin_dir)
        install_tollvane(tollvane, self.bin_dir)
        self.app = None
        self.children = []
        self.procs = []
        write_json(os.path.join(self.profile.data, "config.json"), {"port": free_port()})
        self.agent_env = self.profile.env(ANTHROPIC_BASE_URL=self.mock.url, ANTHROPIC_API_KEY="fake",
                                          MOCK_API_KEY="fake")
        self.write_agent_settings()

    def write_agent_settings(self):
        p = self.profile
        # What Claude Code keeps after its first start: onboarding done, the key and folder trusted.
        write_json(os.path.join(p.home, ".claude.json"), {
            "hasCompletedOnboarding": True, "theme": "dark", "numStartups": 1,
            "customApiKeyResponses": {"approved": ["fake"], "rejected": []},
            "projects": {p.project: {"hasTrustDialogAccepted": True, "hasCompletedProjectOnboarding": True}},
        })
        with open(os.path.join(p.codex_home, "config.toml"), "w", encoding="utf-8") as f:
            f.write(f'''model = "mock-model"
model_provider = "mock"
approval_policy = "on-request"
sandbox_mode = "read-only"

[model_providers.mock]
name = "Mock"
base_url = "{self.mock.url}/v1"
env_key = "MOCK_API_KEY"
wire_api = "responses"

[projects."{p.project}"]
trust_level = "trusted"
''')

    def start_app(self, bin_dir):
        self.app = Harness(self.profile, self.harness_exe, self.tollvane, bin_dir)
        return self.app

    def stop_app(self):
        if self.app:
            self.app.stop()
            self.app = None

    def close(self):
        self.stop_app()
        for child in self.children:
            child.close()
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.mock.stop()

    def cli(self, *args):
        done = subprocess.run([os.path.join(self.bin_dir, "tollvane"), *args], env=self.profile.env(),
                              capture_output=True, text=True, timeout=HANG_SECS)
        return done.returncode, done.stdout + done.stderr

    def agent(self, *argv):
        """A headless agent run; one still running when the test ends is ended then."""
        proc = subprocess.Popen(list(argv), env=self.agent_env, cwd=self.profile.project, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(proc)
        return proc

    # Claude Code --------------------------------------------------------------------------

    def interactive_claude_without_hooks(self):
        step("an interactive claude without our hooks is one of this PC's sessions")
        self.start_app(self.bin_dir)
        claude = PtyAgent(["claude"], self.agent_env, self.profile.project,
                          os.path.join(self.profile.work, "claude-tty.log"))
        self.children.append(claude)
        sessions_dir = os.path.join(self.profile.claude_dir, "sessions")
        session_file = os.path.join(sessions_dir, f"{claude.pid}.json")
        written = wait_until("claude's session file", lambda: read_json(session_file))
        step(f"claude wrote sessions/{claude.pid}.json: {json.dumps(written)}")
        shapes.check_session_file(written, claude.pid)
        sid = written["sessionId"]
        wait_until(f"session {sid} among this PC's sessions", lambda: session(self.app, sid))
        step(f"listed; idle for {IDLE_SECS} s")
        end = time.monotonic() + IDLE_SECS
        while time.monotonic() < end:
            check(session(self.app, sid) is not None, f"session {sid} left while claude stayed idle")
            time.sleep(1)
        claude.type_line("/exit")
        wait_until("claude to end after /exit", lambda: claude.poll() is not None)
        wait_until(f"session {sid} to leave after /exit", lambda: session(self.app, sid) is None)

    def install_hooks(self):
        step("--install-hooks, then claude doctor")
        code, out = self.cli("--install-hooks")
        check(code == 0 and out.startswith("installed port="), f"--install-hooks: {code} {out}")
        settings = read_json(os.path.join(self.profile.claude_dir, "settings.json"), {})
        own = [h["command"] for groups in settings.get("hooks", {}).values() for g in groups for h in g["hooks"]]
        check(own and all("--hook claude" in c for c in own), f"settings.json hooks: {own}")
        doctor = subprocess.run(["claude", "doctor"], env=self.agent_env, cwd=self.profile.project,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=HANG_SECS)
        check("No installation issues found" in doctor.stdout, f"claude doctor:\n{doctor.stdout}{doctor.stderr}")

    def headless_turn(self, name, decision):
        target = os.path.join(self.profile.project, f"{name}.txt")
        claude = self.agent("claude", "-p", "--output-format", "json", f"please RUN: touch {target}")
        asking, request = wait_until(f"claude's permission request for {name}", lambda: pending_of(self.app, "claude"))
        check(target in request["summary"], f"the request shows the command: {request}")
        self.app.call("decide", reqId=request["reqId"], decision=decision)
        out, _ = claude.communicate(timeout=HANG_SECS)
        check(claude.returncode == 0, f"claude -p ended with {claude.returncode}: {out}")
        check("entering" in statuses_shown(self.app, asking["id"]),
              f"SessionStart never showed: {sorted(statuses_shown(self.app, asking['id']))}")
        result = json.loads(out.strip().splitlines()[-1])
        return os.path.exists(target), len(result.get("permission_denials") or []), out

    def headless_claude(self):
        step("a headless claude turn through the hooks: allowed, then denied")
        self.start_app(self.bin_dir)
        ran, denials, out = self.headless_turn("allowed", "allow")
        check(ran and denials == 0, f"the allowed command did not run: {out}")
        ran, denials, out = self.headless_turn("denied", "deny")
        check(not ran and denials == 1, f"the denied command ran or claude was not told: {out}")

    # Codex --------------------------------------------------------------------------------

    def codex_hooks(self, expected_command):
        with codex_rpc.AppServer(self.agent_env, self.profile.project) as server:
            hooks = server.hooks(self.profile.project)
        own = [h for h in hooks if h.get("command") == expected_command]
        check(sorted(h["eventName"] for h in own) == CODEX_EVENTS,
              f"Codex lists other hooks than our 9: {json.dumps(hooks)[:2000]}")
        return own

    def trust_codex(self, hooks):
        with codex_rpc.AppServer(self.agent_env, self.profile.project) as server:
            server.trust(hooks)

    def codex_connect_and_trust(self):
        step("Codex lists our 9 hooks, trusted after its trust step")
        self.start_app(self.bin_dir)
        status = self.app.call("codex_connect")
        check(status["installed"] and status["current"] and status["total"] == 9, f"codex_connect: {status}")
        command = codex_command(self.bin_dir)
        hooks = self.codex_hooks(command)
        check(all(h["trustStatus"] == "untrusted" for h in hooks), f"before trust: {trust_of(hooks)}")
        self.trust_codex(hooks)
        hooks = self.codex_hooks(command)
        check(all(h["trustStatus"] == "trusted" for h in hooks), f"after trust: {trust_of(hooks)}")
        shapes.check_codex_trust_records(self.profile.codex_home, [snake_case(e) for e in CODEX_EVENTS])
        status = self.app.call("codex_status")
        check(status["trusted"] == 9 and not status.get("error"), f"codex_status after trust: {status}")

    def codex_turn(self):
        step("a Codex turn decided through the app")
        self.start_app(self.bin_dir)
        target = os.path.join(self.profile.project, "codex-allowed.txt")
        codex = self.agent("codex", "exec", "--skip-git-repo-check", f"please RUN: touch {target}")
        _, request = wait_until("Codex's permission request", lambda: pending_of(self.app, "codex"))
        self.app.call("decide", reqId=request["reqId"], decision="allow")
        out, _ = codex.communicate(timeout=HANG_SECS)
        check(os.path.exists(target), f"the allowed Codex command did not run: {out}")

    def moved_executable(self):
        step("after the executable moves, the trust notice stands, also after a call through the old path")
        self.start_moved()
        # The SessionEnd of the earlier Codex session through the old path, as a Codex process that
        # outlived the move sends it.
        old = subprocess.run([os.path.join(self.bin_dir, "tollvane"), "--hook", "codex"],
                             input=json.dumps(self.session_end_payload()), text=True,
                             env=self.profile.env(), capture_output=True, timeout=HANG_SECS)
        check(old.returncode == 0, f"the old forwarder ended with {old.returncode}")
        status = self.app.call("codex_status")
        check(status.get("error") and status["trusted"] == 0,
              f"codex_status after a call through the old path: {status}")
        self.stop_app()
        step("moved back: the entries Codex trusted before count again, without a call")
        self.start_app(self.bin_dir)
        hooks = self.codex_hooks(codex_command(self.bin_dir))
        check(all(h["trustStatus"] == "trusted" for h in hooks), f"moved back, in Codex: {trust_of(hooks)}")
        status = self.app.call("codex_status")
        check(not status.get("error") and status["trusted"] == 9, f"codex_status after moving back: {status}")
        self.stop_app()
        step("moved again: trusting the new entries clears the notice")
        hooks = self.start_moved()
        self.trust_codex(hooks)
        status = self.app.call("codex_status")
        check(not status.get("error") and status["trusted"] == 9, f"codex_status after trust again: {status}")

    def start_moved(self):
        """The app from the other folder: Codex holds our rewritten entries as modified and the app
        says trust is missing."""
        self.start_app(self.moved_dir)
        hooks = self.codex_hooks(codex_command(self.moved_dir))
        check(all(h["trustStatus"] == "modified" for h in hooks), f"moved hooks in Codex: {trust_of(hooks)}")
        status = self.app.call("codex_status")
        check(status.get("error") and status["trusted"] == 0, f"codex_status after the move: {status}")
        return hooks

    def session_end_payload(self):
        """What Codex sends its SessionEnd hooks, for the session of the last rollout."""
        rollouts = sorted(glob.glob(os.path.join(self.profile.codex_home, "sessions", "**", "rollout-*.jsonl"),
                                    recursive=True), key=os.path.getmtime)
        check(rollouts, "Codex wrote no rollout")
        with open(rollouts[-1], encoding="utf-8") as f:
            meta = json.loads(f.readline())["payload"]
        return {"session_id": meta["id"], "transcript_path": rollouts[-1], "cwd": meta["cwd"],
                "hook_event_name": "SessionEnd", "reason": "other"}

    def fixture_shapes(self):
        step("the repo's fixtures have the shape of what the agents wrote")
        shapes.compare_with_fixtures(self.profile.claude_dir, self.profile.codex_home)


CODEX_EVENTS = sorted(["permissionRequest", "sessionStart", "userPromptSubmit", "preToolUse", "postToolUse", "stop",
                       "subagentStart", "subagentStop", "sessionEnd"])


def snake_case(event):
    """"permission_request" for "permissionRequest"."""
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), event)


def codex_command(bin_dir):
    return f'"{os.path.join(bin_dir, "tollvane")}" --hook codex'


def trust_of(hooks):
    return {h["eventName"]: h["trustStatus"] for h in hooks}


def main():
    tollvane, harness, agents_bin, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run = Run(os.path.abspath(tollvane), os.path.abspath(harness), os.path.abspath(agents_bin), os.path.abspath(work))
    steps = [run.interactive_claude_without_hooks, run.install_hooks, run.headless_claude,
             run.codex_connect_and_trust, run.codex_turn, run.moved_executable, run.fixture_shapes]
    # Each step starts the app it needs; a failed one is reported and the next ones still run.
    failed = []
    try:
        for s in steps:
            try:
                s()
            except Failure as failure:
                print(f"FAIL: {failure}", flush=True)
                failed.append(s.__name__)
            except (OSError, ValueError, KeyError, subprocess.SubprocessError) as error:
                print(f"FAIL: {s.__name__}: {type(error).__name__}: {error}", flush=True)
                failed.append(s.__name__)
            finally:
                run.stop_app()
    finally:
        run.close()
    if failed:
        print(f"contract: failed: {', '.join(failed)}", flush=True)
        return 1
    step("all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
