#!/usr/bin/env python3
"""One table of every benchmark's figures beside its target, read from the outputs that
bench/all.sh keeps in its log folder.

  summary.py LOG_DIR NAME...

For each NAME the folder holds NAME.status ("ok", "failed N" or "skipped: why") and the
benchmark's own output, NAME.log (NAME.json for the Google Benchmark programs). A figure the
output no longer holds is shown as "not found" and makes the exit status 1, as a failed run
does: a changed output format is caught here, a missed target is only reported.
"""
import json
import re
import statistics
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional, Union

Value = Union[float, str, None]


@dataclass
class Target:
    op: str  # "<=", "<", ">=", "=="
    bound: Union[float, str]
    text: str

    def met_by(self, value: Union[float, str]) -> bool:
        if self.op == "==":
            return value == self.bound
        if isinstance(value, str):
            return False
        return {"<=": value <= self.bound, "<": value < self.bound, ">=": value >= self.bound}[self.op]


@dataclass
class Figure:
    name: str
    value: Value  # None: the output does not hold it
    shown: str = ""
    target: Optional[Target] = None

    def verdict(self) -> str:
        if self.value is None:
            return "not found"
        if self.target is None:
            return "—"
        return "met" if self.target.met_by(self.value) else "missed"

    def result(self) -> str:
        return "not found in the output" if self.value is None else self.shown


def at_most(bound, text):
    return Target("<=", bound, text)


def below(bound, text):
    return Target("<", bound, text)


def at_least(bound, text):
    return Target(">=", bound, text)


def equal(bound, text):
    return Target("==", bound, text)


def number(text: str) -> float:
    return float(text.replace(",", ""))


def fields(line: str) -> dict:
    """The key=value words of a line."""
    return dict(word.split("=", 1) for word in line.split() if "=" in word)


def missing(*names: str, target: Optional[Target] = None) -> list:
    return [Figure(name, None, target=target) for name in names]


# --- intake.sh: "MODE connections=C sessions=S events=N failures=F events/s=E p50_ms=A p99_ms=B ..."

def parse_intake(text: str) -> list:
    runs = {}
    for line in text.splitlines():
        m = re.match(r"(none|window)\s+(connections=.*)", line.strip())
        if m:
            f = fields(m.group(2))
            runs[(m.group(1), f.get("connections"), f.get("sessions"))] = f
    out = []
    window = runs.get(("window", "16", "110"))
    rate_target = at_least(20000, "≥ 20,000 events/s")
    p99_target = below(5, "< 5 ms")
    name = "intake, window open, 16 connections, 110 sessions"
    if window and "events/s" in window and "p99_ms" in window:
        rate, p99 = number(window["events/s"]), number(window["p99_ms"])
        out.append(Figure(name, rate, f"{rate:,.0f} events/s", rate_target))
        out.append(Figure(name + ": p99", p99, f"{p99:.2f} ms", p99_target))
        if "app_cpu_ms_per_event" in window:
            cpu = number(window["app_cpu_ms_per_event"])
            out.append(Figure(name + ": app CPU per event", cpu, f"{cpu:.3f} ms"))
    else:
        out += [Figure(name, None, target=rate_target), Figure(name + ": p99", None, target=p99_target)]
    bare = runs.get(("none", "16", "110"))
    name = "intake, no window, 16 connections, 110 sessions"
    if bare and "events/s" in bare:
        rate = number(bare["events/s"])
        out.append(Figure(name, rate, f"{rate:,.0f} events/s (p99 {bare.get('p99_ms', '?')} ms)"))
    else:
        out += missing(name)
    return out


# --- staleness.sh: "run=N events=E ... shown_ms=X web_rss_mb_before=A web_rss_mb_after=B" per run,
# then "median of N: shown_ms=X web_rss_mb_before=A web_rss_mb_after=B"

def parse_staleness(text: str) -> list:
    runs = [fields(line) for line in text.splitlines() if line.startswith("run=")]
    median = next((fields(line) for line in text.splitlines() if line.startswith("median of")), None)
    count = re.search(r"^median of (\d+):", text, re.M)
    events = {r.get("events") for r in runs if r.get("events")}
    burst = f"{int(number(events.pop())):,} events" if len(events) == 1 else "a burst"
    shown_name = f"new request on screen after {burst} (median of {count.group(1) if count else '?'} runs)"
    shown_target = at_most(200, "≤ 200 ms")
    rss_name = "web process memory, after the burst − before"
    rss_target = at_most(50, "≤ 50 MB")
    if not median or "shown_ms" not in median:
        return missing(shown_name, target=shown_target) + missing(rss_name, target=rss_target)
    out = []
    if median["shown_ms"] == "none":
        out.append(Figure(shown_name, float("inf"), "not shown within the watch in any run", shown_target))
    else:
        shown = number(median["shown_ms"])
        out.append(Figure(shown_name, shown, f"{shown:.0f} ms", shown_target))
    # Each run's own growth: the medians of the before and after sizes may come from other runs.
    growth = []
    for r in runs:
        try:
            growth.append((number(r["web_rss_mb_after"]) - number(r["web_rss_mb_before"]), r))
        except (KeyError, ValueError):
            continue
    if growth:
        grown, r = sorted(growth, key=lambda g: g[0])[(len(growth) - 1) // 2]
        out.append(Figure(f"{rss_name} (median of {len(growth)} runs)", grown,
                          f"{grown:+.0f} MB ({number(r['web_rss_mb_before']):.0f} → "
                          f"{number(r['web_rss_mb_after']):.0f} MB)", rss_target))
    else:
        out += missing(rss_name, target=rss_target)
    return out


# --- idle.sh: "window=CASE sessions=N span_s=S app_cpu_pct=A web_cpu_pct=W web_processes=P"

IDLE_CASES = [
    # case, sessions, app target, web target
    ("unfocused", "0", below(1, "< 1 %"), below(2, "< 2 %")),
    ("unfocused", "100", below(1, "< 1 %"), below(2, "< 2 %")),
    ("hidden", "100", below(0.5, "< 0.5 %"), below(0.5, "< 0.5 %")),
]
IDLE_WORDS = {"unfocused": "window open without the focus", "hidden": "window hidden", "focused": "window focused"}


def parse_idle(text: str) -> list:
    cases = {}
    for line in text.splitlines():
        if line.startswith("window="):
            f = fields(line)
            # A case under the theme chooser is its own figure, not the plain case's.
            cover = f.get("cover", "none")
            cases[(f.get("window"), f.get("sessions")) + (() if cover == "none" else (cover,))] = f
    out = []
    for case, sessions, app_target, web_target in IDLE_CASES:
        name = f"idle, {IDLE_WORDS[case]}, {sessions} sessions"
        f = cases.get((case, sessions), {})
        for process, key, target in (("app", "app_cpu_pct", app_target), ("web process", "web_cpu_pct", web_target)):
            if key in f:
                pct = number(f[key])
                out.append(Figure(f"{name}: {process}", pct, f"{pct:.1f} % of a core", target))
            else:
                out += missing(f"{name}: {process}", target=target)
    # With the focus, 30 working sessions at 1440x900 and no GPU: the hall's animations within a
    # budget; under the theme chooser the hall draws nothing (shown, no target).
    for key, name, target in ((("focused", "30"), "30 sessions, 1440×900", at_most(60, "≤ 60 %")),
                              (("focused", "30", "chooser"), "30 sessions, 1440×900, theme chooser open", None)):
        f = cases.get(key, {})
        full = f"idle, {IDLE_WORDS['focused']}, {name}: web process"
        if "web_cpu_pct" in f:
            pct = number(f["web_cpu_pct"])
            out.append(Figure(full, pct, f"{pct:.1f} % of a core", target))
        else:
            out += missing(full, target=target)
    # With the focus the hall's ambient animations run at their own rates: shown, no target.
    for case, sessions in (("focused", "0"), ("focused", "100"), ("hidden", "0")):
        f = cases.get((case, sessions))
        if f and "app_cpu_pct" in f and "web_cpu_pct" in f:
            out.append(Figure(f"idle, {IDLE_WORDS[case]}, {sessions} sessions: app / web process",
                              number(f["app_cpu_pct"]), f"{f['app_cpu_pct']} / {f['web_cpu_pct']} % of a core"))
    return out


# --- cli_start.sh: a table "| case | median ms | ... |" with the bare program's row first

def parse_cli_start(text: str) -> list:
    medians = {}
    column = 1
    for line in text.splitlines():
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if "median ms" in cells:
            column = cells.index("median ms")
            continue
        try:
            medians[cells[0]] = number(cells[column])
        except (IndexError, ValueError):
            continue
    runs = re.search(r"(\d+) runs each", text)
    of_runs = f" (medians of {runs.group(1)} runs)" if runs else ""
    bare = medians.get("bare C program")
    out = []
    for mode, target in (("--hook codex", at_most(1.5, "≤ +1.5 ms")), ("--hook-sig", at_most(1.5, "≤ +1.5 ms")),
                         ("--statusline", None)):
        name = f"command-line start, `{mode}` − bare C program{of_runs}"
        own = next((ms for case, ms in medians.items() if case.endswith(" " + mode)), None)
        if bare is None or own is None:
            out += missing(name, target=target)
        else:
            out.append(Figure(name, own - bare, f"{own - bare:+.2f} ms ({own:.2f} against {bare:.2f} ms)", target))
    return out


# --- bench_term_output: "median of N: plain read() X MB/s, output path Y MB/s (Z %)"

def parse_term_output(text: str) -> list:
    name = "terminal output path / plain read() loop"
    target = at_least(0.5, "≥ 0.5 ×")
    m = re.search(r"median of (\d+): plain read\(\) ([\d.]+) MB/s, output path ([\d.]+) MB/s", text)
    if not m:
        return missing(name, target=target)
    plain, path = number(m.group(2)), number(m.group(3))
    ratio = path / plain if plain else 0.0
    return [Figure(f"{name} (medians of {m.group(1)} rounds)", ratio,
                   f"{ratio:.2f} × ({path:.1f} against {plain:.1f} MB/s)", target)]


# --- transcript_bench: "| NAME | MEDIAN ms | MIN–MAX ms | PEAK MB |" rows

def transcript_rows(text: str) -> dict:
    rows = {}
    for line in text.splitlines():
        m = re.match(r"\|\s*([^|]+?)\s*\|\s*([\d.]+) ms\s*\|[^|]*\|\s*([\d.]+) MB\s*\|", line)
        if m:
            rows[m.group(1)] = (number(m.group(2)), number(m.group(3)))
    return rows


def parse_transcript(text: str) -> list:
    rows = transcript_rows(text)
    log = next((v for k, v in rows.items() if k.startswith("Codex log reader")), None)
    zstd = next((v for k, v in rows.items() if k.startswith("zstd -dc")), None)
    page = next((v for k, v in rows.items() if k.startswith("get_transcript")), None)
    ratio_name = "Codex log reader / `zstd -dc`, 100 MB .zst (medians)"
    ratio_target = at_most(1.5, "≤ 1.5 ×")
    peak_name = "Codex log reader, peak memory"
    peak_target = below(64, "< 64 MB")
    out = []
    if log and zstd:
        ratio = log[0] / zstd[0]
        out.append(Figure(ratio_name, ratio, f"{ratio:.2f} × ({log[0]:.0f} against {zstd[0]:.0f} ms)", ratio_target))
        out.append(Figure(peak_name, log[1], f"{log[1]:.1f} MB", peak_target))
    else:
        out += missing(ratio_name, target=ratio_target) + missing(peak_name, target=peak_target)
    name = "`get_transcript`, 4 MiB tail of a 200 MB transcript (median)"
    out += [Figure(name, page[0], f"{page[0]:.1f} ms, {page[1]:.1f} MB peak")] if page else missing(name)
    failed = len(re.findall(r"a run failed", text))
    if rows:
        out.append(Figure("transcript reads that failed", float(failed), str(failed), equal(0.0, "none")))
    return out


# --- index_bench

def parse_index(text: str) -> list:
    corpus = re.search(r"corpus: (\d+) transcripts, ([\d.]+) MB", text)
    of = f" ({int(corpus.group(1)):,} transcripts, {number(corpus.group(2)):,.0f} MB)" if corpus else ""
    out = []
    name = f"index cold build{of}, CPU"
    target = at_most(2, "≤ 2 × `cat` CPU")
    m = re.search(r"cpu time: cat median ([\d.]+) ms, cold build median ([\d.]+) ms\s*= ([\d.]+) x cat", text)
    if m:
        cat, cold, ratio = number(m.group(1)), number(m.group(2)), number(m.group(3))
        out.append(Figure(name, ratio, f"{ratio:.2f} × `cat` CPU ({cold:,.0f} against {cat:,.0f} ms)", target))
    else:
        out += missing(name, target=target)
    m = re.search(r"update with nothing new:\s*median\s+([\d.]+) ms\s+max ([\d.]+) ms\s+cache rewritten: (\w+)", text)
    update_target = below(10, "< 10 ms")
    rewrite_target = equal("no", "no")
    if m:
        out.append(Figure("index update with nothing new (median)", number(m.group(1)),
                          f"{number(m.group(1)):.2f} ms (max {number(m.group(2)):.2f} ms)", update_target))
        said = m.group(3).lower()
        out.append(Figure("cache rewritten by an update with nothing new", said, said, rewrite_target))
    else:
        out += missing("index update with nothing new (median)", target=update_target)
        out += missing("cache rewritten by an update with nothing new", target=rewrite_target)
    m = re.search(r"cache of (\d+) events \(([\d.]+) MB\): write median ([\d.]+) ms, strict load median ([\d.]+) ms", text)
    name = "index cache of 200,000 events: write / strict load (medians)"
    if m:
        out.append(Figure(name, number(m.group(4)), f"{number(m.group(3)):,.0f} / {number(m.group(4)):,.0f} ms"))
        same = "no" if "cache did not load back the same" in text else "yes"
        out.append(Figure("index cache loads back what was written", same, same, equal("yes", "yes")))
    else:
        out += missing(name)
    m = re.search(r"recent sessions, Codex part: (\d+) logs in 60 day folders, (\d+) listed, median ([\d.]+) ms", text)
    name = "recent sessions, Codex part, 60 day folders (median)"
    out += [Figure(name, number(m.group(3)), f"{number(m.group(3)):.1f} ms ({m.group(1)} logs)")] if m else missing(name)
    return out


# --- usage_bench

def parse_usage(text: str) -> list:
    corpus = re.search(r"^(\d+) files, ([\d.]+) MB,", text, re.M)
    of = f" ({int(corpus.group(1)):,} files, {number(corpus.group(2)):,.0f} MB)" if corpus else ""
    out = []
    name = f"usage watcher's first round{of}"
    target = at_most(2, "≤ 2 × `cat`")
    m = re.search(r"first round: ([\d.]+) s \([^)]*?([\d.]+) x cat\)", text)
    cat = re.search(r"cat of the same files: .*\(best ([\d.]+) s", text)
    if m:
        ratio = number(m.group(2))
        against = f" against {number(cat.group(1)):.3f} s" if cat else ""
        out.append(Figure(name, ratio, f"{ratio:.2f} × `cat` ({number(m.group(1)):.3f} s{against})", target))
    else:
        out += missing(name, target=target)
    m = re.search(r"peak resident memory: ([\d.]+) MB", text)
    target = below(80, "< 80 MB")
    out += [Figure("usage watcher, peak resident memory", number(m.group(1)), f"{number(m.group(1)):.1f} MB",
                   target)] if m else missing("usage watcher, peak resident memory", target=target)
    m = re.search(r"round after one appended line: median ([\d.]+) ms, max ([\d.]+) ms over (\d+) rounds", text)
    name = "usage round after one appended line (median)"
    target = below(5, "< 5 ms")
    if m:
        out.append(Figure(f"usage round after one appended line (median of {m.group(3)})", number(m.group(1)),
                          f"{number(m.group(1)):.2f} ms (max {number(m.group(2)):.2f} ms)", target))
    else:
        out += missing(name, target=target)
    m = re.search(r"totals after the first round: .*: (equal|DIFFERENT)\s*$", text, re.M)
    name = "usage totals against the generator's"
    target = equal("equal", "equal")
    out += [Figure(name, m.group(1).lower(), m.group(1).lower(), target)] if m else missing(name, target=target)
    return out


# --- first_cost.py: "first complete get_vault after start: S s (R x cat), N files, $X", the
# CPU and peak memory of the harness until then, and "first index build done after start"

def parse_first_cost(text: str) -> list:
    corpus = re.search(r"^(\d+) transcripts in the watcher's window, ([\d.]+) MB", text, re.M)
    of = f" ({int(corpus.group(1)):,} files, {number(corpus.group(2)):,.0f} MB)" if corpus else ""
    name = f"first complete cost after start{of}"
    target = at_most(2, "≤ 2 × `cat`")
    m = re.search(r"first complete get_vault after start: ([\d.]+) s \(([\d.]+) x cat\)", text)
    cat = re.search(r"cat of the window's files: best ([\d.]+) s", text)
    if m:
        ratio = number(m.group(2))
        against = f" against {number(cat.group(1)):.3f} s" if cat else ""
        out = [Figure(name, ratio, f"{ratio:.2f} × `cat` ({number(m.group(1)):.3f} s{against})", target)]
    else:
        out = missing(name, target=target)
    m = re.search(r"harness CPU until then: ([\d.]+) s[^;]*; peak resident memory ([\d.]+) MB", text)
    name = "first complete cost after start, peak resident memory"
    target = below(80, "< 80 MB")
    if m:
        out.append(Figure(name, number(m.group(2)), f"{number(m.group(2)):.1f} MB (CPU until then {number(m.group(1)):.2f} s)",
                          target))
    else:
        out += missing(name, target=target)
    corpus = re.search(r"cat of the index's files: (\d+) transcripts, ([\d.]+) MB, best ([\d.]+) s", text)
    of = f" ({int(corpus.group(1)):,} files, {number(corpus.group(2)):,.0f} MB)" if corpus else ""
    name = f"first index build after start{of}"
    target = at_most(2, "≤ 2 × `cat`")
    m = re.search(r"first index build done after start: ([\d.]+) s \(([\d.]+) x cat\)", text)
    if m:
        against = f" against {number(corpus.group(3)):.3f} s" if corpus else ""
        out.append(Figure(name, number(m.group(2)), f"{number(m.group(2)):.2f} × `cat` ({number(m.group(1)):.3f} s{against})",
                          target))
    else:
        out += missing(name, target=target)
    return out


# --- Google Benchmark programs: their --benchmark_out JSON

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}


def gbench(text: str, name: str, field: str) -> Optional[float]:
    """The median over the repetitions of `field` of benchmark `name` (time fields in ms)."""
    try:
        runs = json.loads(text).get("benchmarks", [])
    except (json.JSONDecodeError, AttributeError):
        return None
    values = []
    for run in runs:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        if run.get("run_name", run.get("name", "")).split("/")[0] != name or field not in run:
            continue
        scale = UNIT_MS.get(run.get("time_unit", "ns"), 1.0) if field in ("real_time", "cpu_time") else 1.0
        values.append(float(run[field]) * scale)
    return statistics.median(values) if values else None


def gbench_figure(text, bench, field, name, shown: Callable[[float], str], target=None) -> Figure:
    value = gbench(text, bench, field)
    return Figure(name, value, shown(value) if value is not None else "", target)


def parse_graph(text: str) -> list:
    return [
        gbench_figure(text, "BM_GetGraph32MiB", "cpu_time", "`get_graph`, 32 MiB transcript, CPU",
                      lambda v: f"{v:.0f} ms", below(300, "< 300 ms")),
        gbench_figure(text, "BM_Layout4000Forked", "real_time", "graph layout of 4,000 nodes with forks",
                      lambda v: f"{v:.2f} ms"),
    ]


def parse_board(text: str) -> list:
    cpu = gbench(text, "BM_FromCache", "cpu_time")
    of_cpu = f" (CPU {cpu * 1000:.0f} µs)" if cpu is not None else ""
    out = [
        gbench_figure(text, "BM_FromCache", "real_time", "board served from its 20 s cache, wall",
                      lambda v: f"{v * 1000:.0f} µs{of_cpu}", below(1, "< 1 ms")),
        gbench_figure(text, "BM_FirstSnapshot", "real_time", "board's first snapshot of one repository",
                      lambda v: f"{v:,.0f} ms"),
    ]
    forced = gbench_figure(text, "BM_TwelveRepositoriesForced", "real_time", "board, 12 repositories forced",
                           lambda v: f"{v / 1000:.1f} s")
    return out + ([forced] if forced.value is not None else [])


def parse_monitor_tick(text: str) -> list:
    return [
        gbench_figure(text, "BM_MonitorTick", "p99_us", "session-monitor tick, p99",
                      lambda v: f"{v / 1000:.2f} ms", below(2000, "< 2 ms")),
        gbench_figure(text, "BM_MonitorTick", "p50_us", "session-monitor tick, p50", lambda v: f"{v / 1000:.2f} ms"),
    ]


def parse_round_trip(text: str) -> list:
    return [
        gbench_figure(text, "BM_PermissionRoundTrip", "real_time",
                      "permission request round trip (post, decide, signed reply)", lambda v: f"{v * 1000:.0f} µs"),
        gbench_figure(text, "BM_EventIntake", "items_per_second", "event intake, one connection per call",
                      lambda v: f"{v:,.0f} events/s"),
    ]


# --- slowloris.sh: per descriptor limit a header line "ulimit -Sn 1024: ..." then "wave=N ... health=A/B ..."

SLOWLORIS_RUNS = {"-Sn": "soft descriptor limit 1,024", "-n": "soft and hard descriptor limit 1,024"}


def parse_slowloris(text: str) -> list:
    sections = {}
    current = None
    for line in text.splitlines():
        head = re.match(r"ulimit (-S?n) 1024:", line)
        failed = re.match(r"the run with ulimit (-S?n) 1024 failed", line)
        if head:
            current = sections.setdefault(head.group(1), {"answered": 0, "asked": 0, "waves": 0, "failed": False})
        elif failed:
            sections.setdefault(failed.group(1), {"answered": 0, "asked": 0, "waves": 0, "failed": True})["failed"] = True
            current = None
        elif current is not None and line.startswith("wave="):
            m = re.search(r"health=(\d+)/(\d+)", line)
            if m:
                current["answered"] += int(m.group(1))
                current["asked"] += int(m.group(2))
                current["waves"] += 1
    out = []
    for flag, words in SLOWLORIS_RUNS.items():
        name = f"/health during waves of 1,100 half-header connections, {words}"
        target = equal("all", "every ask answered, app alive")
        s = sections.get(flag)
        if s is None:
            out += missing(name, target=target)
        elif s["failed"] or s["waves"] == 0:
            out.append(Figure(name, "failed", f"run failed ({s['answered']}/{s['asked']} answered)", target))
        else:
            all_answered = "all" if s["answered"] == s["asked"] else "some"
            out.append(Figure(name, all_answered, f"{s['answered']}/{s['asked']} answered over {s['waves']} waves",
                              target))
    return out


PARSERS = {
    "intake": ("log", parse_intake),
    "staleness": ("log", parse_staleness),
    "idle": ("log", parse_idle),
    "cli_start": ("log", parse_cli_start),
    "term_output": ("log", parse_term_output),
    "transcript": ("log", parse_transcript),
    "index": ("log", parse_index),
    "usage": ("log", parse_usage),
    "first_cost": ("log", parse_first_cost),
    "graph": ("json", parse_graph),
    "board": ("json", parse_board),
    "monitor_tick": ("json", parse_monitor_tick),
    "round_trip": ("json", parse_round_trip),
    "slowloris": ("log", parse_slowloris),
}


def read(path: Path) -> str:
    try:
        return path.read_text(errors="replace")
    except OSError:
        return ""


def rows_of(logs: Path, name: str) -> list:
    """The table rows of one benchmark: (figure, result, target, verdict)."""
    status = read(logs / f"{name}.status").strip() or "not run"
    if status.startswith("skipped"):
        return [(name, status, "", "skipped")]
    kind, parse = PARSERS[name]
    rows = []
    if status != "ok":
        rows.append((name, f"{status} (see {name}.log)", "", "failed"))
    try:
        figures = parse(read(logs / f"{name}.{kind}"))
    except (ValueError, KeyError, IndexError, ZeroDivisionError) as error:
        return rows + [(name, f"output not readable ({error!r}, see {name}.{kind})", "", "not found")]
    for f in figures:
        rows.append((f.name, f.result(), f.target.text if f.target else "—", f.verdict()))
    return rows


def table(logs: Path, names: list) -> tuple:
    """The table as Markdown lines, and whether every benchmark ran and every figure was found."""
    lines = ["| figure | result | target | |", "|---|---|---|---|"]
    sound = True
    for name in names:
        for figure, result, target, verdict in rows_of(logs, name):
            sound = sound and verdict not in ("failed", "not found")
            shown = f"**{verdict}**" if verdict in ("missed", "failed", "not found") else verdict
            lines.append(f"| {figure} | {result} | {target} | {shown} |")
    return lines, sound


def main(argv: list) -> int:
    if len(argv) < 3 or any(name not in PARSERS for name in argv[2:]):
        print(__doc__.strip(), file=sys.stderr)
        print("names: " + " ".join(PARSERS), file=sys.stderr)
        return 2
    logs = Path(argv[1])
    about = read(logs / "run.txt").strip()
    if about:
        print(about + "\n")
    lines, sound = table(logs, argv[2:])
    print("\n".join(lines))
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
