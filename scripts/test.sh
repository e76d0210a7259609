#!/usr/bin/env bash
# Sets up, builds the sanitizer build and runs every test; the release build and the fuzz
# targets (clang) must build too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
cmake --preset release
cmake --build --preset release
cmake --preset fuzz
cmake --build --preset fuzz
