#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset) and runs them: every target, or the
# one named, for the given seconds each (60 by default). New inputs go to a scratch folder under
# build/fuzz/runs; with --merge the ones that add coverage are merged into fuzz/corpus/<target>.
# A crash leaves its input in build/fuzz/runs/<target>/crash-* and stops the script.
#   scripts/fuzz.sh [--merge] [target] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
fi
only="${1:-}"
seconds="${2:-60}"

bash scripts/setup.sh  # clang and libFuzzer's runtime among them

mapfile -t targets < <(ls fuzz/corpus)
if [ -n "$only" ]; then
  if [ ! -d "fuzz/corpus/$only" ]; then
    echo "unknown target: $only (one of: ${targets[*]})" >&2
    exit 2
  fi
  targets=("$only")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j6

for target in "${targets[@]}"; do
  runs="build/fuzz/runs/$target"
  mkdir -p "$runs/new"
  seeds=("fuzz/corpus/$target")
  [ -d "fuzz/reproducers/$target" ] && seeds+=("fuzz/reproducers/$target")
  echo "== $target: $seconds s"
  "build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$runs/" \
    "$runs/new" "${seeds[@]}"
  if [ "$merge" -eq 1 ]; then
    "build/fuzz/fuzz_$target" -merge=1 "fuzz/corpus/$target" "$runs/new"
  fi
done
