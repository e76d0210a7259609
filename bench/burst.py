#!/usr/bin/env python3
"""A burst of a fixed number of hook events, paced over a span: PreToolUse/PostToolUse pairs of
sessions bench-s0..S-1 (the ids of intake_load), over W keep-alive connections in W processes,
each held to its share of the rate. intake_load runs for whole seconds at full speed, which on
this machine is several times 10,000 events a second; this sends the count asked for.

  burst.py PORT TOKEN SESSIONS EVENTS SECONDS WORKERS
      Prints events=, failures=, seconds= (what the burst took).
"""
import http.client
import json
import multiprocessing
import sys
import time

# A worker still sending after this many times the span gives up: the loop is bounded.
GIVE_UP_FACTOR = 20


def body(session, pre):
    sid = f"bench-s{session}"
    event = {"hook_event_name": "PreToolUse" if pre else "PostToolUse", "session_id": sid,
             "cwd": f"/w/bench/{sid}", "tool_name": "Read", "tool_input": {"file_path": "/w/bench/src/main.cpp"}}
    if not pre:
        event["tool_response"] = {"ok": True}
    return json.dumps(event)


def worker(port, token, sessions, index, workers, count, seconds, start, out):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    sent = failures = 0
    for n in range(count):
        due = start + seconds * n / count
        now = time.monotonic()
        if now > start + seconds * GIVE_UP_FACTOR:
            break
        if due > now:
            time.sleep(due - now)
        session = (index + n // 2 * workers) % sessions
        try:
            connection.request("POST", f"/brisquarn/claude/{token}", body(session, n % 2 == 0),
                               {"content-type": "application/json"})
            connection.getresponse().read()
            sent += 1
        except (OSError, http.client.HTTPException):
            failures += 1
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    out.put((sent, failures))


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__)
    port, token = int(argv[1]), argv[2]
    sessions, events, seconds, workers = int(argv[3]), int(argv[4]), float(argv[5]), int(argv[6])
    out = multiprocessing.Queue()
    start = time.monotonic() + 0.05
    shares = [events // workers + (1 if i < events % workers else 0) for i in range(workers)]
    processes = [multiprocessing.Process(target=worker,
                                         args=(port, token, sessions, i, workers, shares[i], seconds, start, out))
                 for i in range(workers)]
    for p in processes:
        p.start()
    results = [out.get() for _ in processes]
    for p in processes:
        p.join()
    took = time.monotonic() - start
    print(f"events={sum(r[0] for r in results)} failures={sum(r[1] for r in results)} seconds={took:.2f}")


if __name__ == "__main__":
    main(sys.argv)
