"""The shape (keys and value types) of what the agents wrote, against the repo's fixtures."""
import glob
import json
import os
import re
import tomllib

from agents import check

# Written on some lines of a kind only: "isMeta" on meta lines, "effort" where the model has a
# reasoning effort (the mock's has none).
SOMETIMES = {"isMeta", "payload.effort"}
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "chat", "fixtures")


def kind(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    if value is None:
        return "null"
    return type(value).__name__


def check_session_file(written, pid):
    """Claude Code's sessions/<pid>.json as the monitor reads it; procStart is a decimal string
    (clock ticks since boot on Linux)."""
    check(written.get("pid") == pid, f"session file pid: {written}")
    for key, want in (("sessionId", "str"), ("cwd", "str"), ("startedAt", "number"), ("procStart", "str")):
        check(kind(written.get(key)) == want, f"session file {key} is {kind(written.get(key))}, not {want}: {written}")
    check(written["procStart"].isdigit(), f"procStart is no decimal number: {written['procStart']!r}")
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        # The fields after the command name, which is in parentheses; the start time is field 22.
        started = f.read().rsplit(")", 1)[1].split()[19]
    check(written["procStart"] == started, f"procStart {written['procStart']} is not the start in ticks, {started}")


def lines(path):
    """The JSON objects of a JSON-lines file; the fixtures' deliberately broken lines are left out."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                value = json.loads(line)
            except ValueError:
                continue
            if isinstance(value, dict):
                out.append(value)
    return out


def line_kind(line, nested):
    name = line.get("type")
    if line.get("subtype"):
        name = f"{name}/{line['subtype']}"
    if nested and isinstance(line.get("payload"), dict):
        name = f"{name}/{line['payload'].get('type')}"
    return name


def shape(value, depth=2):
    """Keys to value kinds, nested objects followed DEPTH levels deep."""
    out = {}
    for key, item in value.items():
        out[key] = kind(item)
        if depth > 1 and isinstance(item, dict):
            for sub, sub_kind in shape(item, depth - 1).items():
                out[f"{key}.{sub}"] = sub_kind
    return out


def differences(fixture_lines, real_lines, nested, what):
    """Keys that a fixture line has and the agent's lines of the same kind write otherwise or not
    at all; kinds the agent did not write in this run are left alone."""
    real = {}
    for line in real_lines:
        real.setdefault(line_kind(line, nested), []).append(shape(line))
    found = []
    for line in fixture_lines:
        name = line_kind(line, nested)
        if name not in real:
            continue
        for key, want in shape(line).items():
            seen = {s[key] for s in real[name] if key in s}
            # A null in the fixture says nothing of a shape: such fields are null in some lines only.
            if want == "null" or (not seen and key in SOMETIMES):
                continue
            if not seen:
                found.append(f"{what} {name}: {key} ({want}) is not written by the agent")
            elif want not in seen and seen != {"null"}:
                found.append(f"{what} {name}: {key} is {want} in the fixture, {sorted(seen)} from the agent")
    return found


def compare_with_fixtures(claude_dir, codex_home):
    transcripts = glob.glob(os.path.join(claude_dir, "projects", "*", "*.jsonl"))
    rollouts = glob.glob(os.path.join(codex_home, "sessions", "**", "rollout-*.jsonl"), recursive=True)
    check(transcripts, "Claude Code wrote no transcript")
    check(rollouts, "Codex wrote no rollout")
    claude_real = [line for path in transcripts for line in lines(path)]
    codex_real = [line for path in rollouts for line in lines(path)]
    found = []
    for path in sorted(glob.glob(os.path.join(FIXTURES, "claude_*.jsonl"))):
        found += differences(lines(path), claude_real, False, os.path.basename(path))
    for path in sorted(glob.glob(os.path.join(FIXTURES, "rollout-*.jsonl"))):
        found += differences(lines(path), codex_real, True, os.path.basename(path))
    found = list(dict.fromkeys(found))
    check(not found, "fixtures differ from what the agents wrote:\n  " + "\n  ".join(found))


def check_codex_trust_records(codex_home, events):
    """Codex's trust step as the app's tests write it: a [hooks.state."<hooks.json>:<event>:<group>:<entry>"]
    table per hook with its trusted_hash, in config.toml."""
    with open(os.path.join(codex_home, "config.toml"), "rb") as f:
        state = tomllib.load(f).get("hooks", {}).get("state", {})
    prefix = os.path.join(codex_home, "hooks.json") + ":"
    found = {}
    for key, table in state.items():
        match = re.fullmatch(re.escape(prefix) + r"([a-z_]+):(\d+):(\d+)", key)
        check(match, f"a trust record of another form: {key!r}")
        check(isinstance(table.get("trusted_hash"), str), f"trust record without a trusted_hash text: {table}")
        found[match.group(1)] = table["trusted_hash"]
    check(sorted(found) == sorted(events), f"trust records for {sorted(found)}, not {sorted(events)}")
