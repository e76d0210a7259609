"""Codex's own view of its hooks, asked of `codex app-server` over its JSON-RPC on stdio."""
import json
import subprocess

from agents import HANG_SECS, Failure


class AppServer:
    def __init__(self, env, cwd):
        self.proc = subprocess.Popen(["codex", "app-server"], env=env, cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.next_id = 0
        self.request("initialize", {"clientInfo": {"name": "tollvane-contract", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "initialized"})

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=HANG_SECS)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        for line in self.proc.stdout:
            message = json.loads(line)
            if message.get("id") == self.next_id and "method" not in message:
                if "error" in message:
                    raise Failure(f"codex app-server {method}: {message['error']}")
                return message["result"]
        raise Failure(f"codex app-server ended before answering {method}")

    def hooks(self, cwd):
        listed = self.request("hooks/list", {"cwds": [cwd]})
        return [h for entry in listed["data"] for h in entry["hooks"]]

    def trust(self, hooks):
        """Codex's trust step: each hook's current hash recorded as trusted in config.toml."""
        state = {h["key"]: {"trusted_hash": h["currentHash"]} for h in hooks}
        self.request("config/batchWrite", {"edits": [{"keyPath": "hooks.state", "value": state,
                                                      "mergeStrategy": "upsert"}]})
