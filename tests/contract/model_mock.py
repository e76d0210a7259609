#!/usr/bin/env python3
"""A local stand-in for the agents' model services, on a loopback port.

POST /v1/messages answers as the Messages API, POST /v1/responses as the Responses API, both
streamed when asked. A prompt holding "RUN: <command>" gets one shell tool call for that command;
once its result is in the conversation the reply is a final text. Every reply carries usage
figures. Each request is appended to the log file as one JSON line.

Usage: model_mock.py PORT_FILE LOG_FILE   (writes the port it listens on to PORT_FILE)
"""
import json
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RUN = re.compile(r"RUN: (.+)")
FINAL_TEXT = "done: the command finished"
USAGE_IN, USAGE_OUT = 1200, 34

log_lock = threading.Lock()
counter = [0]


def next_id(prefix):
    with log_lock:
        counter[0] += 1
        return f"{prefix}_{counter[0]:06d}"


def texts(value):
    """Every text in a content value of either API, in order."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for part in value:
            yield from texts(part)
    elif isinstance(value, dict):
        for key in ("text", "content", "input_text"):
            if key in value:
                yield from texts(value[key])


# Messages API ------------------------------------------------------------------------------


def claude_plan(body):
    """("tool", command) when the last user turn asks for a command not run yet, else ("text",)."""
    messages = body.get("messages") or []
    if not messages or not any(t.get("name") == "Bash" for t in body.get("tools") or []):
        return ("text",)
    users = [m for m in messages if isinstance(m, dict) and m.get("role") == "user"]
    if not users:
        return ("text",)
    content = users[-1].get("content")
    if isinstance(content, list) and any(isinstance(p, dict) and p.get("type") == "tool_result" for p in content):
        return ("text",)
    found = None
    for text in texts(content):
        for match in RUN.finditer(text):
            found = match.group(1).strip()
    return ("tool", found) if found else ("text",)


def claude_blocks(plan):
    if plan[0] == "tool":
        return [{"type": "tool_use", "id": next_id("toolu"), "name": "Bash",
                 "input": {"command": plan[1], "description": "Run the asked command"}}], "tool_use"
    return [{"type": "text", "text": FINAL_TEXT}], "end_turn"


def claude_usage(output_tokens):
    return {"input_tokens": USAGE_IN, "output_tokens": output_tokens,
            "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}


def claude_events(body, blocks, stop):
    message = {"id": next_id("msg"), "type": "message", "role": "assistant",
               "model": body.get("model", "mock"), "content": [], "stop_reason": None,
               "stop_sequence": None, "usage": claude_usage(1)}
    yield "message_start", {"type": "message_start", "message": message}
    for index, block in enumerate(blocks):
        if block["type"] == "tool_use":
            start = dict(block, input={})
            delta = {"type": "input_json_delta", "partial_json": json.dumps(block["input"])}
        else:
            start = {"type": "text", "text": ""}
            delta = {"type": "text_delta", "text": block["text"]}
        yield "content_block_start", {"type": "content_block_start", "index": index, "content_block": start}
        yield "content_block_delta", {"type": "content_block_delta", "index": index, "delta": delta}
        yield "content_block_stop", {"type": "content_block_stop", "index": index}
    yield "message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                            "usage": claude_usage(USAGE_OUT)}
    yield "message_stop", {"type": "message_stop"}


# Responses API -----------------------------------------------------------------------------


def codex_tool(body):
    names = {t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)}
    for name in ("exec_command", "shell_command", "shell"):
        if name in names:
            return name
    return None


def codex_plan(body):
    items = body.get("input") or []
    tool = codex_tool(body)
    if tool is None or not items:
        return ("text",)
    last_user = None
    for index, item in enumerate(items):
        if isinstance(item, dict) and item.get("role") == "user":
            last_user = index
    if last_user is None:
        return ("text",)
    if any(isinstance(i, dict) and i.get("type") == "function_call_output" for i in items[last_user:]):
        return ("text",)
    found = None
    for text in texts(items[last_user].get("content")):
        for match in RUN.finditer(text):
            found = match.group(1).strip()
    return ("tool", tool, found) if found else ("text",)


def codex_arguments(tool, command):
    # Asked outside the sandbox, so that the agent asks for approval.
    if tool == "exec_command":
        return {"cmd": command, "sandbox_permissions": "require_escalated",
                "justification": "The user asked for this command"}
    if tool == "shell_command":
        return {"command": command}
    return {"command": ["bash", "-lc", command]}


def codex_item(plan):
    if plan[0] == "tool":
        return {"type": "function_call", "id": next_id("fc"), "call_id": next_id("call"), "name": plan[1],
                "arguments": json.dumps(codex_arguments(plan[1], plan[2]))}
    return {"type": "message", "id": next_id("msg"), "role": "assistant", "status": "completed",
            "content": [{"type": "output_text", "text": FINAL_TEXT, "annotations": []}]}


def codex_usage():
    return {"input_tokens": USAGE_IN, "input_tokens_details": {"cached_tokens": 0},
            "output_tokens": USAGE_OUT, "output_tokens_details": {"reasoning_tokens": 0},
            "total_tokens": USAGE_IN + USAGE_OUT}


def codex_events(body, item):
    response = {"id": next_id("resp"), "object": "response", "status": "in_progress",
                "model": body.get("model", "mock"), "output": []}
    yield "response.created", {"type": "response.created", "response": response}
    yield "response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                         "item": dict(item, status="in_progress")}
    if item["type"] == "message":
        yield "response.output_text.delta", {"type": "response.output_text.delta", "item_id": item["id"],
                                             "output_index": 0, "content_index": 0, "delta": FINAL_TEXT}
    yield "response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item}
    done = dict(response, status="completed", output=[item], usage=codex_usage())
    yield "response.completed", {"type": "response.completed", "response": done}


# Server ------------------------------------------------------------------------------------


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

    def log_message(self, *args):
        pass

    def record(self, body, answer):
        with log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path, "answer": answer,
                                  "body": body}) + "\n")

    def read_body(self):
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return {"unreadable": raw[:200].decode("utf-8", "replace")}

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("request-id", next_id("req"))
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_stream(self, events):
        self.send_response(200)
        self.send_header("request-id", next_id("req"))
        self.send_header("content-type", "text/event-stream")
        self.send_header("cache-control", "no-cache")
        self.send_header("connection", "close")
        self.end_headers()
        for name, data in events:
            self.wfile.write(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())
            self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        self.record(None, "404")
        self.send_json(404, {"error": {"type": "not_found", "message": "not served by the mock"}})

    def do_POST(self):
        body = self.read_body()
        path = self.path.split("?", 1)[0]
        if path.endswith("/v1/messages"):
            self.answer_messages(body)
        elif path.endswith("/v1/responses") or path.endswith("/responses"):
            self.answer_responses(body)
        elif path.endswith("/count_tokens"):
            self.record(body, "count")
            self.send_json(200, {"input_tokens": USAGE_IN})
        else:
            self.record(body, "404")
            self.send_json(404, {"error": {"type": "not_found", "message": "not served by the mock"}})

    def answer_messages(self, body):
        plan = claude_plan(body)
        self.record(body, plan[0])
        blocks, stop = claude_blocks(plan)
        if body.get("stream"):
            self.send_stream(claude_events(body, blocks, stop))
            return
        self.send_json(200, {"id": next_id("msg"), "type": "message", "role": "assistant",
                             "model": body.get("model", "mock"), "content": blocks, "stop_reason": stop,
                             "stop_sequence": None, "usage": claude_usage(USAGE_OUT)})

    def answer_responses(self, body):
        plan = codex_plan(body)
        self.record(body, plan[0])
        item = codex_item(plan)
        if body.get("stream", True):
            self.send_stream(codex_events(body, item))
            return
        self.send_json(200, {"id": next_id("resp"), "object": "response", "status": "completed",
                             "output": [item], "usage": codex_usage()})


def main():
    port_file, log_file = sys.argv[1], sys.argv[2]
    Handler.log_path = log_file
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    import os
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
