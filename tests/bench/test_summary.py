#!/usr/bin/env python3
"""bench/summary.py against saved outputs of every benchmark (tests/bench/samples): each figure
of the table is read with its value and verdict, and an output that lost its figures is
reported as such, never as a target met."""
import contextlib
import io
import math
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "bench"))

import summary  # noqa: E402

# name, figure name (start), value, verdict: one row per figure the table must hold.
EXPECTED = [
    ("intake", "intake, window open, 16 connections, 110 sessions", 19976.0, "missed"),
    ("intake", "intake, window open, 16 connections, 110 sessions: p99", 3.427, "met"),
    ("intake", "intake, no window, 16 connections, 110 sessions", 23581.0, "—"),
    ("staleness", "new request on screen after 10,000 events", 604.0, "missed"),
    # Each run's growth (47.8, 66.9, 42.9 MB): not the medians' difference, 477 − 414.
    ("staleness", "web process memory", 47.8, "met"),
    ("idle", "idle, window open without the focus, 0 sessions: app", 1.2, "missed"),
    ("idle", "idle, window open without the focus, 100 sessions: web process", 37.2, "missed"),
    ("idle", "idle, window hidden, 100 sessions: app", 0.2, "met"),
    ("idle", "idle, window hidden, 100 sessions: web process", 0.2, "met"),
    ("idle", "idle, window focused, 0 sessions", 2.6, "—"),
    ("idle", "idle, window focused, 30 sessions, 1440×900: web process", 63.6, "missed"),
    ("idle", "idle, window focused, 30 sessions, 1440×900, theme chooser open: web process", 3.8, "—"),
    ("cli_start", "command-line start, `--hook codex`", 2.75, "missed"),
    ("cli_start", "command-line start, `--hook-sig`", 1.32, "met"),
    ("cli_start", "command-line start, `--statusline`", 1.56, "—"),
    ("term_output", "terminal output path", 71.8 / 85.5, "met"),
    ("transcript", "Codex log reader / `zstd -dc`", 392.1 / 380.0, "met"),
    ("transcript", "Codex log reader, peak memory", 15.0, "met"),
    ("transcript", "`get_transcript`", 44.2, "—"),
    ("transcript", "transcript reads that failed", 0.0, "met"),
    ("index", "index cold build (200 transcripts, 100 MB), CPU", 6.17, "missed"),
    ("index", "index update with nothing new", 0.79, "met"),
    ("index", "cache rewritten", "no", "met"),
    ("index", "index cache of 200,000 events", 396.3, "—"),
    ("index", "index cache loads back", "yes", "met"),
    ("index", "recent sessions", 813.8, "—"),
    ("usage", "usage watcher's first round (200 files, 103 MB)", 2.79, "missed"),
    ("usage", "usage watcher, peak resident memory", 7.9, "met"),
    ("usage", "usage round after one appended line (median of 5)", 0.30, "met"),
    ("usage", "usage totals", "equal", "met"),
    ("first_cost", "first complete cost after start (450 files, 237 MB)", 5.94, "missed"),
    ("first_cost", "first complete cost after start, peak resident memory", 22.9, "met"),
    ("first_cost", "first index build after start (2,000 files, 1,077 MB)", 1.95, "met"),
    ("graph", "`get_graph`, 32 MiB transcript, CPU", 126.84123167647061, "met"),
    ("graph", "graph layout", 0.6143001309974352, "—"),
    ("board", "board served from its 20 s cache", 0.4376958175951145, "met"),
    ("board", "board's first snapshot", 780.0874509994173, "—"),
    # Three repetitions: the median of the runs' own p99, the aggregates left aside.
    ("monitor_tick", "session-monitor tick, p99", 5341.917, "missed"),
    ("monitor_tick", "session-monitor tick, p50", 1115.834, "—"),
    ("round_trip", "permission request round trip", 0.336403915940352, "—"),
    ("round_trip", "event intake", 4265.059658069326, "—"),
    ("slowloris", "/health during waves of 1,100 half-header connections, soft descriptor limit", "all", "met"),
    ("slowloris", "/health during waves of 1,100 half-header connections, soft and hard", "all", "met"),
]


def sample(name):
    kind, _ = summary.PARSERS[name]
    return (HERE / "samples" / f"{name}.{kind}").read_text()


def figures_of(name):
    return summary.PARSERS[name][1](sample(name))


def find(figures, start):
    """The figure of that name, or the one figure whose name starts so."""
    matches = [f for f in figures if f.name == start] or [f for f in figures if f.name.startswith(start)]
    if len(matches) != 1:
        raise AssertionError(f"{len(matches)} figures named {start!r} in {[f.name for f in figures]}")
    return matches[0]


class SampleOutputs(unittest.TestCase):
    def test_every_figure_is_read_from_its_sample(self):
        for name, start, value, verdict in EXPECTED:
            with self.subTest(benchmark=name, figure=start):
                figure = find(figures_of(name), start)
                if isinstance(value, float):
                    self.assertTrue(math.isclose(figure.value, value, rel_tol=1e-3), f"{figure.value} != {value}")
                else:
                    self.assertEqual(figure.value, value)
                self.assertEqual(figure.verdict(), verdict)

    def test_every_benchmark_has_a_sample_and_expected_figures(self):
        self.assertEqual({row[0] for row in EXPECTED}, set(summary.PARSERS))

    def test_no_sample_figure_is_lost(self):
        for name in summary.PARSERS:
            with self.subTest(benchmark=name):
                lost = [f.name for f in figures_of(name) if f.verdict() == "not found"]
                self.assertEqual(lost, [])


class Targets(unittest.TestCase):
    def test_bounds(self):
        cases = [
            (summary.at_most(2, ""), 2.0, True),
            (summary.at_most(2, ""), 2.01, False),
            (summary.below(5, ""), 5.0, False),
            (summary.below(5, ""), 4.99, True),
            (summary.at_least(20000, ""), 20000.0, True),
            (summary.at_least(20000, ""), 19999.0, False),
            (summary.equal("equal", ""), "different", False),
            (summary.below(200, ""), float("inf"), False),
        ]
        for target, value, met in cases:
            with self.subTest(op=target.op, bound=target.bound, value=value):
                self.assertEqual(target.met_by(value), met)


class FailedRuns(unittest.TestCase):
    def test_no_poster_in_any_run_is_missed(self):
        text = "\n".join(
            [f"run={n} events=10000 failures=0 seconds=1.2 shown_ms=timeout web_rss_mb_before=400 web_rss_mb_after=420"
             for n in (1, 2, 3)] + ["median of 3: shown_ms=none web_rss_mb_before=400 web_rss_mb_after=420"])
        shown = find(summary.parse_staleness(text), "new request on screen")
        self.assertEqual(shown.verdict(), "missed")

    def test_a_failed_slow_client_run_is_missed(self):
        text = sample("slowloris").split("ulimit -n 1024:")[0] + "the run with ulimit -n 1024 failed\n"
        figures = summary.parse_slowloris(text)
        self.assertEqual(find(figures, "/health during waves of 1,100 half-header connections, soft descriptor").verdict(),
                         "met")
        self.assertEqual(find(figures, "/health during waves of 1,100 half-header connections, soft and hard").verdict(),
                         "missed")

    def test_an_unanswered_health_ask_is_missed(self):
        text = sample("slowloris").replace("health=30/30", "health=29/30", 1)
        figure = find(summary.parse_slowloris(text), "/health during waves of 1,100 half-header connections, soft descriptor")
        self.assertEqual((figure.result(), figure.verdict()), ("29/30 answered over 1 waves", "missed"))

    def test_a_start_without_the_bare_program_is_not_found(self):
        text = "\n".join(line for line in sample("cli_start").splitlines() if "bare C program" not in line)
        self.assertEqual({f.verdict() for f in summary.parse_cli_start(text)}, {"not found"})


class LogFolder(unittest.TestCase):
    """The whole table from a folder as bench/all.sh leaves it, and its exit status."""

    def run_summary(self, statuses, logs=None):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder)
            for name, status in statuses.items():
                (path / f"{name}.status").write_text(status + "\n")
                kind, _ = summary.PARSERS[name]
                (path / f"{name}.{kind}").write_text((logs or {}).get(name, sample(name)))
            lines, sound = summary.table(path, list(statuses))
            rows = [line.split(" | ") for line in lines[2:]]
            with contextlib.redirect_stdout(io.StringIO()):
                status = summary.main(["summary.py", folder, *statuses])
            return rows, sound, status

    def test_missed_targets_alone_still_make_a_sound_run(self):
        rows, sound, status = self.run_summary({"cli_start": "ok", "index": "ok"})
        self.assertTrue(sound)
        self.assertEqual(status, 0)
        self.assertIn("**missed** |", [row[-1] for row in rows])

    def test_failed_skipped_and_lost_figures(self):
        cases = [
            ({"usage": "failed with exit status 1"}, False, "**failed** |"),
            ({"usage": "failed: timed out"}, False, "**failed** |"),
            ({"idle": "skipped: needs Xvfb (xdotool is not installed)"}, True, "skipped |"),
        ]
        for statuses, sound_expected, first_verdict in cases:
            with self.subTest(statuses=statuses):
                rows, sound, status = self.run_summary(statuses)
                self.assertEqual(rows[0][-1], first_verdict)
                self.assertEqual(sound, sound_expected)
                self.assertEqual(status, 0 if sound_expected else 1)
        lost = [
            {"usage": "generated in 0.2 s\n"},
            {"intake": sample("intake").replace("events/s=19976", "events/s=fast")},
        ]
        for logs in lost:
            with self.subTest(logs=list(logs)):
                rows, sound, status = self.run_summary(dict.fromkeys(logs, "ok"), logs)
                self.assertFalse(sound)
                self.assertEqual(status, 1)
                self.assertIn("**not found** |", {row[-1] for row in rows})
                self.assertNotIn("met |", {row[-1] for row in rows})

    def test_a_benchmark_that_left_no_status_counts_as_failed(self):
        with tempfile.TemporaryDirectory() as folder:
            lines, sound = summary.table(Path(folder), ["graph"])
        self.assertFalse(sound)
        self.assertIn("not run", lines[2])


class ChangedOutputs(unittest.TestCase):
    def test_an_output_without_its_figures_meets_no_target(self):
        for name, (kind, parse) in summary.PARSERS.items():
            for text in ("", "something else entirely\n", "{\"benchmarks\": []}"):
                with self.subTest(benchmark=name, text=text):
                    figures = parse(text)
                    self.assertTrue(figures, "the table would not show that the figures are missing")
                    self.assertEqual({f.verdict() for f in figures}, {"not found"})


if __name__ == "__main__":
    unittest.main()
