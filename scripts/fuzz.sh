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

# libFuzzer's runtime comes with clang's runtime libraries.
if ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
fi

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
