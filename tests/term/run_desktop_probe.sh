#!/bin/sh
# Runs the desktop probe (and the executable it asks, when given) under a virtual display. Exit 77 (skipped) without xvfb-run.
set -eu
for tool in xvfb-run xauth; do
  command -v "$tool" > /dev/null 2>&1 || { echo "$tool is missing: skipped"; exit 77; }
done
exec xvfb-run -a -s "-screen 0 640x480x24" "$@"
