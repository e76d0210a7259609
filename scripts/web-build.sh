#!/usr/bin/env bash
# Builds the web UI into web/dist. Uses the machine's node (>= 20.19, which Vite needs) and npm;
# Debian 12's own nodejs package is 18 and too old, so none is installed from the package lists.
# `npm ci` runs only when node_modules is missing or package-lock.json changed since the last one.
set -euo pipefail
cd "$(dirname "$0")/../web"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "web-build: node >= 20.19 and npm are needed to build the web UI; put both on PATH" >&2
  exit 1
fi

node_version="$(node --version)"
if ! [[ "$node_version" =~ ^v([0-9]+)\.([0-9]+)\. ]] ||
   [ "${BASH_REMATCH[1]}" -lt 20 ] ||
   { [ "${BASH_REMATCH[1]}" -eq 20 ] && [ "${BASH_REMATCH[2]}" -lt 19 ]; }; then
  echo "web-build: node >= 20.19 is needed to build the web UI; found ${node_version}" >&2
  exit 1
fi

stamp=node_modules/.tollvane-lock.sha256
lock_sum="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > "$stamp"
fi

npm run build
