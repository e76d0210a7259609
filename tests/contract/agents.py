"""The pieces the contract test runs: the model mock, the app (the test harness under the real
executable's path), the agents in a throwaway home, and waits on state."""
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_NAME = "com.ostrel.brisquarn"
# Only a hang reaches these.
HANG_SECS = 90


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(what, probe, limit=HANG_SECS, step=0.1):
    """The first true value of probe(); a failure names what was waited for."""
    end = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"waited {limit} s for {what}")
        time.sleep(step)


def read_json(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)


def install_tollvane(tollvane, bin_dir):
    """The executable and the application module beside it, as an install has them."""
    shutil.copy2(tollvane, os.path.join(bin_dir, "tollvane"))
    # Moved over, never rewritten in place: a running program may have the module mapped.
    module = os.path.join(bin_dir, "tollvane-app.so")
    shutil.copy2(os.path.join(os.path.dirname(tollvane), "tollvane-app.so"), module + ".new")
    os.replace(module + ".new", module)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Profile:
    """A throwaway home, data folder and project under WORK; the agents' environment."""

    def __init__(self, work, agents_bin):
        self.work = work
        self.home = os.path.join(work, "home")
        self.xdg = os.path.join(work, "xdg")
        self.data = os.path.join(self.xdg, "data", DATA_NAME)
        self.project = os.path.join(work, "project")
        self.codex_home = os.path.join(self.home, ".codex")
        self.claude_dir = os.path.join(self.home, ".claude")
        self.agents_bin = agents_bin
        for d in (self.home, self.project, self.codex_home, os.path.join(self.xdg, "run")):
            os.makedirs(d, exist_ok=True)
        os.chmod(os.path.join(self.xdg, "run"), 0o700)
        subprocess.run(["git", "init", "-q", self.project], check=True)

    def env(self, **extra):
        env = {
            "PATH": f"{self.agents_bin}:/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "TERM": "xterm-256color",
            "XDG_DATA_HOME": os.path.join(self.xdg, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.xdg, "config"),
            "XDG_CACHE_HOME": os.path.join(self.xdg, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.xdg, "run"),
            "CODEX_HOME": self.codex_home,
            "ASAN_OPTIONS": "detect_leaks=0",
            "TOLLVANE_FX_URL": "https://127.0.0.1:9",
            # The agents: no update checks, telemetry or other traffic besides the model mock.
            "DISABLE_AUTOUPDATER": "1",
            "DISABLE_TELEMETRY": "1",
            "DISABLE_ERROR_REPORTING": "1",
            "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
            "CODEX_DISABLE_UPDATE_CHECK": "1",
        }
        # Offline: whatever tries to leave loopback meets a closed port.
        for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env[name] = env[name.lower()] = "http://127.0.0.1:9"
        env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
        env.update(extra)
        return env


class ModelMock:
    def __init__(self, work):
        self.log = os.path.join(work, "model-requests.jsonl")
        port_file = os.path.join(work, "model-port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "model_mock.py"), port_file, self.log])
        self.port = int(wait_until("the model mock's port", lambda: read_port(port_file)))
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=HANG_SECS)


def read_port(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip() or None
    except OSError:
        return None


class Harness:
    """The app's dispatcher and start-up on the profile's data folder, one JSON line a call.

    The harness is started from BIN_DIR/tollvane and that file is then replaced by the real
    executable, as an update in place does: the app then takes BIN_DIR/tollvane for its own path,
    so the hooks it writes run the real forwarder."""

    def __init__(self, profile, harness, tollvane, bin_dir):
        self.profile = profile
        os.makedirs(bin_dir, exist_ok=True)
        self.exe = os.path.join(bin_dir, "tollvane")
        if os.path.exists(self.exe):
            os.remove(self.exe)
        shutil.copy2(harness, self.exe)
        self.stderr = open(os.path.join(profile.work, "harness.stderr"), "ab")
        self.proc = subprocess.Popen([self.exe, "--data", profile.data], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr, env=profile.env(),
                                     cwd=profile.work)
        self.answers = queue.Queue()
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()
        # The first answer means the start-up is over and the program is mapped.
        self.call("get_state")
        os.remove(self.exe)
        install_tollvane(tollvane, bin_dir)

    def read(self):
        for line in self.proc.stdout:
            value = json.loads(line)
            if "event" in value:
                with self.lock:
                    self.events.append(value)
            else:
                self.answers.put(value)
        self.answers.put({"err": "harness ended"})

    def call(self, cmd, **args):
        self.proc.stdin.write((json.dumps({"cmd": cmd, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        try:
            answer = self.answers.get(timeout=HANG_SECS)
        except queue.Empty:
            raise Failure(f"waited {HANG_SECS} s for the answer to {cmd}") from None
        if "err" in answer:
            raise Failure(f"{cmd}: {answer['err']}")
        return answer["ok"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=HANG_SECS)
        self.stderr.close()
