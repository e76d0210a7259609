#!/usr/bin/env bash
# The test runner reruns a program once only when its run failed by LeakSanitizer's tracer
# crashing after every test passed; a fake program plays each run's output from a script.
set -uo pipefail
runner="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Output pieces as the test programs and the sanitizer runtime print them.
passed='[==========] 1 test from 1 test suite ran. (12 ms total)
[  PASSED  ] 1 test.'
failed='[  FAILED  ] Suite.Case (12 ms)
[  PASSED  ] 0 tests.
[  FAILED  ] 1 test, listed below:'
tracer='Tracer caught signal 11: addr=0x7f2a1c000000 pc=0x7f2a1e6b3c2d sp=0x7f2a1b7ffd80
==4242==LeakSanitizer has encountered a fatal error.
==4242==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==4242==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)'
fatal_only='==4242==LeakSanitizer has encountered a fatal error.'
leaks='==4242==ERROR: LeakSanitizer: detected memory leaks
SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).'
asan='==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010'

# The fake program: run number N prints $work/out.N and exits with $work/rc.N.
cat > "$work/fake" <<'FAKE'
#!/usr/bin/env bash
n=$(( $(cat "$1/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$1/count"
cat "$1/out.$n"
exit "$(cat "$1/rc.$n")"
FAKE
chmod +x "$work/fake"

failures=0
# name, expected exit status (0 or "fail"), expected runs, then output:status of each run
check() {
  local name="$1" want="$2" runs="$3"
  shift 3
  rm -f "$work"/out.* "$work"/rc.* "$work/count"
  local i=1
  for run in "$@"; do
    printf '%s\n' "${run%:*}" > "$work/out.$i"
    echo "${run##*:}" > "$work/rc.$i"
    i=$((i + 1))
  done
  local output rc
  output=$("$runner" "$work/fake" "$work" 2>&1)
  rc=$?
  local got_runs
  got_runs=$(cat "$work/count")
  local ok=1
  if [ "$want" = 0 ] && [ "$rc" -ne 0 ]; then ok=0; fi
  if [ "$want" = fail ] && [ "$rc" -eq 0 ]; then ok=0; fi
  if [ "$got_runs" != "$runs" ]; then ok=0; fi
  local noted=0
  if grep -q "running once more" <<<"$output"; then noted=1; fi
  if [ "$noted" -ne $((runs > 1 ? 1 : 0)) ]; then ok=0; fi
  if [ "$ok" -ne 1 ]; then
    echo "FAIL: $name (exit $rc, runs $got_runs)"
    printf '%s\n' "$output"
    failures=$((failures + 1))
  fi
}

check "a passing run runs once" 0 1 "$passed:0"
check "a tracer crash after passing runs again and the pass counts" 0 2 "$passed
$tracer:1" "$passed:0"
check "a second tracer crash stays a failure" fail 2 "$passed
$tracer:1" "$passed
$tracer:1"
check "a rerun that finds leaks stays a failure" fail 2 "$passed
$tracer:1" "$passed
$leaks:23"
check "a failed assertion is not rerun" fail 1 "$failed
$tracer:1"
check "found leaks are not rerun" fail 1 "$passed
$leaks:23"
check "another fatal error of the leak check is not rerun" fail 1 "$passed
$fatal_only:1"
check "an address error beside the tracer crash is not rerun" fail 1 "$passed
$asan
$tracer:1"
check "a crash of the program itself is not rerun" fail 1 "$passed
Segmentation fault:139"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "all runner cases hold"
