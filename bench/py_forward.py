"""The --hook codex post in Python, for comparing process start-up costs."""
import hashlib
import hmac
import json
import os
import sys
import urllib.request


def main():
    payload = sys.stdin.buffer.read()
    base = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    with open(os.path.join(base, "com.ostrel.brisquarn", "config.json"), encoding="utf-8") as f:
        cfg = json.load(f)
    url = "http://127.0.0.1:{}/brisquarn/codex/{}".format(cfg["port"], cfg["token"])
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(url, data=payload, headers={"content-type": "application/json"})
    try:
        with opener.open(request, timeout=86400) as reply:
            body = reply.read()
            sig = reply.headers.get("x-hemlar-sig", "")
    except OSError:
        return
    if not body.strip():
        return
    want = hmac.new(cfg["signKey"].encode(), body, hashlib.sha256).hexdigest()
    if hmac.compare_digest(want, sig):
        sys.stdout.buffer.write(body)


main()
