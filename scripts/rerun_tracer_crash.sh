#!/usr/bin/env bash
# Runs one test program. When its run failed only because LeakSanitizer's tracer crashed at exit
# (every test passed, no sanitizer report, the tracer's own SIGSEGV), the leak check never
# ran: the program runs once more and that run's result counts. Any other failure stays one.
set -uo pipefail

out=$(mktemp "${TMPDIR:-/tmp}/tollvane-test.XXXXXX")
trap 'rm -f "$out"' EXIT

run() {
  "$@" 2>&1 | tee "$out"
  return "${PIPESTATUS[0]}"
}

# The run's output shows the tracer's crash and nothing else that went wrong.
only_tracer_crash() {
  grep -Eq '^(==[0-9]+==)?Tracer caught signal 11: ' "$out" &&
    grep -Eq '^==[0-9]+==LeakSanitizer has encountered a fatal error\.' "$out" &&
    grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.' "$out" &&
    ! grep -Eq '^\[  FAILED  \]|ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$out"
}

run "$@"
rc=$?
if [ "$rc" -ne 0 ] && only_tracer_crash; then
  echo "rerun_tracer_crash: LeakSanitizer's tracer crashed after every test passed; running once more"
  run "$@"
  rc=$?
fi
exit "$rc"
