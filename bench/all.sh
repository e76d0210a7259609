#!/usr/bin/env bash
# Every benchmark of bench/ in one run: builds the release tree's bench targets, runs each
# benchmark (its own output as it always is, also kept in the log folder), then prints one table
# of each figure beside its target (bench/summary.py reads the kept outputs).
# Usage: bench/all.sh [--quick] [--only NAME[,NAME...]] [--build DIR] [--logs DIR]
#   --quick   smaller corpora, shorter spans and fewer rounds: a check that every benchmark runs
#             (10 to 15 minutes on a busy machine, mostly the fixed set-up of each benchmark);
#             its figures are not the ones the targets speak of
#   --only    some of: intake staleness idle cli_start term_output transcript index usage
#             first_cost graph board monitor_tick round_trip slowloris
#   --build   the release tree (default build/release-tests, configured here when missing)
#   --logs    where the outputs and the table go (default BUILD/bench-all)
# BENCH_JOBS sets the build's parallel jobs (default 6). The exit status is 1 when a benchmark
# failed or a figure was not found in its output; a missed target is only reported.
set -euo pipefail
repo=$(realpath "$(dirname "$0")/..")

all_names=(intake staleness idle cli_start term_output transcript index usage first_cost graph board monitor_tick round_trip slowloris)
window_names=" intake staleness idle slowloris "
quick=0
only=""
build=$repo/build/release-tests
logs=""
usage() {
  sed -n '5,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --only) [ $# -ge 2 ] || usage; only=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; build=$(realpath -m "$2"); shift 2 ;;
    --logs) [ $# -ge 2 ] || usage; logs=$(realpath -m "$2"); shift 2 ;;
    *) usage ;;
  esac
done
cd "$repo"

names=("${all_names[@]}")
if [ -n "$only" ]; then
  IFS=, read -r -a names <<< "$only"
  for name in "${names[@]}"; do
    [[ " ${all_names[*]} " == *" $name "* ]] || { echo "unknown benchmark: $name" >&2; usage; }
  done
fi

# The targets each benchmark needs.
declare -A targets=(
  [intake]="tollvane tollvane-window tollvane-harness tollvane-probe intake_load"
  [staleness]="tollvane tollvane-window tollvane-probe"
  [idle]="tollvane tollvane-window tollvane-probe"
  [cli_start]="tollvane"
  [term_output]="bench_term_output"
  [transcript]="transcript_bench"
  [index]="index_bench tollvane-views-lines"
  [usage]="usage_bench tollvane-usage-lines"
  [first_cost]="tollvane-harness usage_bench tollvane-usage-lines tollvane-views-lines"
  [graph]="bench_graph tollvane-views-lines"
  [board]="bench_board"
  [monitor_tick]="bench_monitor_tick"
  [round_trip]="bench_round_trip"
  [slowloris]="tollvane tollvane-window tollvane-probe"
)
wanted=()
for name in "${names[@]}"; do
  # shellcheck disable=SC2206  # target lists split on purpose
  wanted+=(${targets[$name]})
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLLVANE_TESTS=ON -DTOLLVANE_WERROR=ON
fi
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)
cmake --build "$build" -j "${BENCH_JOBS:-6}" --target "${wanted[@]}"
logs=${logs:-$build/bench-all}
mkdir -p "$logs"

# Sets `cmd` to the command of a benchmark: full sizes, or the quick ones.
command_of() {
  local gbench=(--benchmark_out="$logs/$1.json" --benchmark_out_format=json)
  ((quick)) || gbench+=(--benchmark_repetitions=3)
  case $1 in
    intake) cmd=(bash bench/intake.sh "$build" "$(pick 5 1)") ;;
    staleness) cmd=(bash bench/staleness.sh "$build" 10000) ;;
    idle) cmd=(bash bench/idle.sh "$build" "$(pick 60 5)") ;;
    cli_start) cmd=(bash bench/cli_start.sh --runs "$(pick 300 30)" "now=$build/tollvane") ;;
    term_output) cmd=("$build/bench_term_output" "$(pick 200 50)" "$(pick 7 3)") ;;
    transcript) cmd=("$build/transcript_bench" --rounds "$(pick 5 1)") ;;
    index) cmd=("$build/index_bench" --files "$(pick 2000 200)" --bytes "$(pick 1000000000 100000000)" --rounds "$(pick 3 1)") ;;
    usage) cmd=("$build/usage_bench" --files "$(pick 2000 200)" --mb "$(pick 1024 100)" --rounds "$(pick 20 5)") ;;
    first_cost)
      cmd=(python3 bench/first_cost.py "$build" --files "$(pick 2000 200)" --mb "$(pick 1024 100)"
        --window "$(pick 450 45)") ;;
    graph) cmd=("$build/bench_graph" "${gbench[@]}") ;;
    board)
      # The twelve forced repositories take about half a minute: not in the quick run.
      ((!quick)) || gbench+=("--benchmark_filter=BM_FirstSnapshot|BM_FromCache")
      cmd=("$build/bench_board" "${gbench[@]}") ;;
    monitor_tick) cmd=("$build/bench_monitor_tick" "${gbench[@]}") ;;
    round_trip)
      ((!quick)) || gbench+=(--benchmark_min_time=0.1)
      cmd=("$build/bench_round_trip" "${gbench[@]}") ;;
    slowloris) cmd=(bash bench/slowloris.sh "$build" "$(pick 3 1)" "$(pick 12 6)") ;;
  esac
}

# pick FULL QUICK: the value for this run.
pick() {
  if ((quick)); then echo "$2"; else echo "$1"; fi
}

window_tools_missing() {
  for tool in xvfb-run dbus-run-session xdotool; do
    command -v "$tool" > /dev/null 2>&1 || { echo "$tool"; return; }
  done
}

load() {
  cut -d' ' -f1 /proc/loadavg
}

# Runs one benchmark with a bound on its time; NAME.status says how it ended.
run_one() {
  local name=$1 status
  rm -f "$logs/$name.log" "$logs/$name.json" "$logs/$name.status"
  if [[ "$window_names" == *" $name "* ]] && [ -n "$(window_tools_missing)" ]; then
    echo "skipped: needs Xvfb ($(window_tools_missing) is not installed)" | tee "$logs/$name.status"
    return
  fi
  local -a cmd
  command_of "$name"
  echo "== $name: ${cmd[*]}"
  local began=$SECONDS
  set +e
  timeout -k 30 "$(pick 7200 1200)" "${cmd[@]}" 2>&1 | tee "$logs/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  case $status in
    0) echo ok ;;
    77) echo "skipped: $(tail -n 1 "$logs/$name.log")" ;;
    124) echo "failed: timed out" ;;
    *) echo "failed with exit status $status" ;;
  esac > "$logs/$name.status"
  echo "== $name: $(cat "$logs/$name.status"), $((SECONDS - began)) s"
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(load)
for name in "${names[@]}"; do
  run_one "$name"
done
commit=$(git rev-parse --short HEAD 2> /dev/null || echo unknown)
git diff --quiet HEAD 2> /dev/null || commit="$commit with local changes"
kind=$(pick "Full run" "Quick run (small sizes: it shows that every benchmark runs, not its figures)")
echo "$kind, $started, tree $commit, $(nproc) cores, load $load_before at the start and $(load) at the end." \
  > "$logs/run.txt"
echo
set +e
python3 bench/summary.py "$logs" "${names[@]}" | tee "$logs/summary.md"
status=${PIPESTATUS[0]}
echo
echo "outputs and this table: $logs"
exit "$status"
