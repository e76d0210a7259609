"""An agent in a pseudo-terminal of its own, its screen drained to a log file."""
import os
import pty
import fcntl
import struct
import subprocess
import termios
import threading

from agents import wait_until


class PtyAgent:
    def __init__(self, argv, env, cwd, log_path, rows=40, cols=120):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True)
        os.close(slave)
        self.master = master
        self.pid = self.proc.pid
        self.log = open(log_path, "wb")
        self.screen = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.screen += data
                if not self.log.closed:
                    self.log.write(data)
                    self.log.flush()

    def type_line(self, text):
        """Typed, then Enter once the agent shows the text, as a user does: Enter sent with the text
        would come as part of a paste."""
        with self.lock:
            start = len(self.screen)
        os.write(self.master, text.encode())
        wait_until(f"the agent to show {text!r}", lambda: self.shows_since(start, text))
        os.write(self.master, b"\r")

    def shows_since(self, start, text):
        with self.lock:
            return text.encode() in bytes(self.screen[start:])

    def poll(self):
        return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass
        with self.lock:
            self.log.close()
