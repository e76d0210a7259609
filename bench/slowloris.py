#!/usr/bin/env python3
"""Waves of half-header connections against a running app, with /health asked meanwhile.

  slowloris.py PORT [CONNECTIONS] [WAVES] [SECONDS]
      Each wave opens CONNECTIONS (default 1100) connections that send the first line of a
      request and one header line but never the blank line that ends the header, keeps them
      for SECONDS (default 12) while /health is asked every 0.2 s on fresh connections (each
      ask gives up after 1 s), then closes them. Prints one line per wave: how many connections
      the app accepted, how many it closed itself, and how /health answered (answered/asked,
      the longest time without an answer since the wave began or the last answer, the slowest
      answer).
"""
import socket
import sys
import time

ASK_EVERY = 0.2
ASK_LIMIT = 1.0
HALF_HEADER = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"


def ask_health(port):
    """Seconds /health took to answer "tollvane ok", or None."""
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=ASK_LIMIT) as s:
            s.settimeout(ASK_LIMIT)
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            got = b""
            while len(got) < 4096:
                part = s.recv(4096)
                if not part:
                    break
                got += part
                if b"tollvane ok" in got:
                    return time.monotonic() - began
    except OSError:
        pass
    return None


def open_half_headers(port, count):
    opened = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=ASK_LIMIT)
            s.sendall(HALF_HEADER)
            s.setblocking(False)
            opened.append(s)
        except OSError:
            break
    return opened


def closed_by_app(conns):
    closed = 0
    for s in conns:
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    return closed


def wave(port, count, seconds):
    conns = open_half_headers(port, count)
    asked = answered = 0
    longest_gap = slowest = 0.0
    last_answer = time.monotonic()
    end = last_answer + seconds
    while time.monotonic() < end:
        began = time.monotonic()
        took = ask_health(port)
        asked += 1
        if took is None:
            longest_gap = max(longest_gap, time.monotonic() - last_answer)
        else:
            answered += 1
            last_answer = time.monotonic()
            slowest = max(slowest, took)
        time.sleep(max(0.0, ASK_EVERY - (time.monotonic() - began)))
    closed = closed_by_app(conns)
    for s in conns:
        s.close()
    return len(conns), closed, asked, answered, longest_gap, slowest


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    port = int(argv[1])
    count = int(argv[2]) if len(argv) > 2 else 1100
    waves = int(argv[3]) if len(argv) > 3 else 3
    seconds = float(argv[4]) if len(argv) > 4 else 12.0
    for n in range(1, waves + 1):
        opened, closed, asked, answered, gap, slowest = wave(port, count, seconds)
        print(f"wave={n} opened={opened} closed_by_app={closed} health={answered}/{asked} "
              f"longest_unanswered={gap:.1f}s slowest_answer={slowest * 1000:.0f}ms", flush=True)
        time.sleep(1.0)


if __name__ == "__main__":
    main(sys.argv)
