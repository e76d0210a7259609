#!/usr/bin/env bash
# Sets up, builds the release build and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release
exec ./build/release/tollvane "$@"
