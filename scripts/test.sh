#!/usr/bin/env bash
# Sets up, builds the sanitizer build and runs every test; the release build and the fuzz
# targets (clang) must build too.
set -euo pipefail
cd "$(dirname "$0")/.."

# Names the tests that passed only on their second go, after LeakSanitizer's tracer crashed at
# the first one's exit (scripts/rerun_tracer_crash.sh notes it in the test's output).
name_reruns() {
  local log=build/debug/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
       /^rerun_tracer_crash: / { print "passed on its second go after LeakSanitizer'"'"'s tracer crashed: " name }' "$log"
}

bash scripts/setup.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
name_reruns
cmake --preset release
cmake --build --preset release
cmake --preset fuzz
cmake --build --preset fuzz
