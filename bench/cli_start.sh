#!/usr/bin/env bash
# Start-up of the command-line modes beside a bare C program, interleaved, in one run. Builds
# the bare program and the runner (bench/cli_start.cpp) with -O2, then measures every build
# given, for example the release build before and after a change:
#   bench/cli_start.sh [--runs N] [NAME=path/to/tollvane ...]   (default now=build/release/tollvane)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=300
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *=*) builds+=("${1%%=*}=$(realpath "${1#*=}")"); shift ;;
    *) echo "usage: bench/cli_start.sh [--runs N] [NAME=path/to/tollvane ...]" >&2; exit 2 ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("now=$(realpath build/release/tollvane)")

scratch=$(mktemp -d /tmp/tollvane-bench-tools-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -o "$scratch/bare" bench/bare.c
g++ -std=c++20 -O2 -I tests -o "$scratch/cli_start_bench" bench/cli_start.cpp -pthread
"$scratch/cli_start_bench" --bare "$scratch/bare" --runs "$runs" "${builds[@]}"
