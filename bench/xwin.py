#!/usr/bin/env python3
"""X helpers of the window benchmarks, straight on libX11 (no extra modules on the machine).

  xwin.py close WINDOW
      Sends WM_DELETE_WINDOW, the close request a window manager sends for the close button;
      `xdotool windowclose` would destroy the window instead.
  xwin.py focus WINDOW | xwin.py unfocus
      Gives the keyboard focus to the window, or to no window at all, as a window manager does
      when another window is raised; there is no window manager under Xvfb to do it.
  xwin.py watch X Y W H PORT TOKEN PAYLOAD_FILE SECONDS
      Reads the screen region, posts the payload to the hook route in a thread, then reads the
      region until it differs from before the post; prints the ms between the post and the
      first changed read, or "timeout". A read of a small region takes well under a ms, so the
      figure is what the page took to draw, not the poll interval.
"""
import ctypes
import http.client
import sys
import threading
import time

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]

ALL_PLANES = 0xFFFFFFFF
NO_WINDOW = 0
REVERT_TO_NONE = 0
CURRENT_TIME = 0
Z_PIXMAP = 2
CLIENT_MESSAGE = 33


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def open_display():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    return display


def close(window):
    display = open_display()
    event = XEvent()
    event.client.type = CLIENT_MESSAGE
    event.client.window = window
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)


def focus(window):
    display = open_display()
    x11.XSetInputFocus(display, window, REVERT_TO_NONE, CURRENT_TIME)
    x11.XSync(display, 0)


def region_reader(x, y, w, h):
    display = open_display()
    root = x11.XDefaultRootWindow(display)

    def read():
        image = x11.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
        if not image:
            sys.exit("XGetImage failed")
        head = XImage.from_address(image)
        pixels = ctypes.string_at(head.data, head.bytes_per_line * head.height)
        x11.XDestroyImage(image)
        return pixels

    return read


def post(port, token, payload):
    # The request waits for a decision: the connection is left open until the process ends.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        connection.request("POST", f"/brisquarn/claude/{token}", payload, {"content-type": "application/json"})
        connection.getresponse().read()
    except OSError:
        pass


def watch(x, y, w, h, port, token, payload_file, seconds):
    read = region_reader(x, y, w, h)
    payload = open(payload_file, "rb").read()
    before = read()
    start = time.monotonic()
    threading.Thread(target=post, args=(port, token, payload), daemon=True).start()
    while time.monotonic() - start < seconds:
        if read() != before:
            print(f"{(time.monotonic() - start) * 1000:.0f}")
            return
        time.sleep(0.002)
    print("timeout")


def main(argv):
    if len(argv) == 3 and argv[1] == "close":
        close(int(argv[2], 0))
    elif len(argv) == 3 and argv[1] == "focus":
        focus(int(argv[2], 0))
    elif len(argv) == 2 and argv[1] == "unfocus":
        focus(NO_WINDOW)
    elif len(argv) == 10 and argv[1] == "watch":
        x, y, w, h, port = (int(a) for a in argv[2:7])
        watch(x, y, w, h, port, argv[7], argv[8], float(argv[9]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
