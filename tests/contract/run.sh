#!/usr/bin/env bash
# Installs the pinned agents into the build tree (again only when the lock file changed), then runs
# the contract test. Usage: run.sh <tollvane> <tollvane-harness> <build dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tollvane=$1 harness=$2 out=$3/contract

agents="$out/agents"
mkdir -p "$agents"
stamp="$agents/node_modules/.tollvane-lock.sha256"
lock_sum="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$agents/"
  (cd "$agents" && npm ci --no-audit --no-fund)
  echo "$lock_sum" > "$stamp"
fi
bin="$agents/node_modules/.bin"
for agent in claude codex; do
  "$bin/$agent" --version > /dev/null || { echo "FAIL: the pinned $agent does not start"; exit 1; }
done

export PYTHONDONTWRITEBYTECODE=1
exec python3 "$here/contract.py" "$tollvane" "$harness" "$bin" "$out/run"
