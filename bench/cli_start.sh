#!/usr/bin/env bash
# The start-up benchmark under hyperfine: a bare program, the command-line modes of a release
# build and the Python forwarder, in one run against a stand-in server on 127.0.0.1.
# Usage: bench/cli_start.sh [path/to/tollvane]   (default build/release/tollvane)
# Runs without a shell, so every command reads an empty standard input: the hook modes still
# make their post (with an empty payload). bench/cli_start.cpp sends real payloads.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/release/tollvane}")
scratch=$(mktemp -d /tmp/tollvane-bench-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Answers every request at once with an empty 200, one request per connection.
/usr/bin/python3 -u - "$scratch/port" <<'PY' &
import asyncio, sys

async def answer(reader, writer):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    await reader.readexactly(length)
    writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    await writer.drain()
    writer.close()

async def main():
    server = await asyncio.start_server(answer, "127.0.0.1", 0)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    await server.serve_forever()

asyncio.run(main())
PY
server_pid=$!
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done
port=$(cat "$scratch/port")

data="$scratch/data/com.ostrel.brisquarn"
mkdir -p "$data" "$scratch/home/.claude"
printf '{"port": %s, "token": "0123456789abcdef0123456789abcdef", "signKey": "fedcba9876543210fedcba9876543210"}' \
  "$port" >"$data/config.json"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data"
hyperfine -N --warmup 30 --min-runs 300 -i --export-markdown "$scratch/result.md" \
  -n "/bin/true" "/bin/true" \
  -n "tollvane --hook-status" "$exe --hook-status" \
  -n "tollvane --hook codex" "$exe --hook codex" \
  -n "tollvane --statusline" "$exe --statusline" \
  -n "python3 py_forward.py" "/usr/bin/python3 bench/py_forward.py"
cat "$scratch/result.md"
