"""Press to first painted popup, and stop to processing view, for the
footprint benchmark (footprint.py).

The dictation hotkey is pressed as a person presses it (xdotool), and the
screen where the recording popup appears is read every few milliseconds
(Xlib through ctypes, the root window as the user sees it) until the
popup's red recording dot is there. Its log then tells where the time went:
the key's arrival, the start of the recording (the popup is asked for),
the web engine module loaded, the page's script run (the web process
started and the page loaded) and the dot on the screen.

Each dictation then records on for a moment and is stopped by the hotkey;
the screen is read until the popup shows its processing view (the three
dots, and neither the red dot nor the waveform). The first dictation of the
run and a later one are timed apart: press to red dot, and stop to
processing view with its steps (the key's arrival, the file finalized, the
"recording-stopped" event run by the page, the view on the screen). The
page script must report "stopped" on that event (footprint.py's does).
"""
import ctypes
import ctypes.util
import datetime
import os
import subprocess
import time

POPUP_WIDTH, POPUP_HEIGHT, POPUP_GAP = 360, 56, 52  # logical pixels at scale 1
DOT_AREA = 40  # the popup's left part, where its red dot is
# Columns of the popup (from its left edge) where the recording view's
# waveform runs and nothing of the processing view is drawn, and where the
# processing view's three dots are; rows about the middle.
WAVE_COLUMNS = range(48, 140)
DOTS_COLUMNS = range(150, 212)
MIDDLE_ROWS = range(POPUP_HEIGHT // 2 - 8, POPUP_HEIGHT // 2 + 8)
RECORD_FOR = 1.5  # s from the press to the stop: beyond the shortest clip kept


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Pixels of the root window (24-bit TrueColor, 32 bits a pixel, as Xvfb has it)."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("first_paint: no X display")
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.width = self.x.XDisplayWidth(self.dpy, 0)
        self.height = self.x.XDisplayHeight(self.dpy, 0)

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def _pixels(self, width):
        """The popup's area `width` pixels wide from its left edge: a function
        of (column, row) giving (r, g, b), or None when it cannot be read."""
        left = (self.width - POPUP_WIDTH) // 2
        top = self.height - POPUP_HEIGHT - POPUP_GAP
        image = self.x.XGetImage(self.dpy, self.root, left, top, width, POPUP_HEIGHT, 0xFFFFFFFF, 2)
        if not image:
            return None
        img = image.contents
        stride, height = img.bytes_per_line, img.height
        data = ctypes.string_at(img.data, stride * height)
        # What XDestroyImage (a macro) frees: the data, then the structure.
        self.x.XFree(ctypes.c_void_p(img.data))
        self.x.XFree(ctypes.cast(image, ctypes.c_void_p))

        def pixel(x, y):
            i = y * stride + x * 4
            return data[i + 2], data[i + 1], data[i]
        return pixel

    @staticmethod
    def _red(rgb):
        r, g, b = rgb
        return r > 130 and r - g > 60 and r - b > 60

    @staticmethod
    def _violet(rgb):
        # The waveform's bars and the processing dots (#8b5cf6), also the
        # dots at their faintest (30 % over the dark pill).
        r, g, b = rgb
        return b > 60 and b - g > 30 and r > g

    def red_dot_shown(self):
        """True when the popup's left part holds a red pixel (its recording dot)."""
        pixel = self._pixels(DOT_AREA)
        return pixel is not None and any(self._red(pixel(x, y)) for y in range(POPUP_HEIGHT) for x in range(DOT_AREA))

    def looks(self):
        """What the popup's place shows: a set of "red" (the recording dot),
        "wave" (waveform bars) and "dots" (violet in the middle, where the
        processing view's dots are; the waveform runs there too)."""
        pixel = self._pixels(max(DOTS_COLUMNS) + 1)
        if pixel is None:
            return set()
        seen = set()
        if any(self._red(pixel(x, y)) for y in range(POPUP_HEIGHT) for x in range(DOT_AREA)):
            seen.add("red")
        if any(self._violet(pixel(x, y)) for y in MIDDLE_ROWS for x in WAVE_COLUMNS):
            seen.add("wave")
        if any(self._violet(pixel(x, y)) for y in MIDDLE_ROWS for x in DOTS_COLUMNS):
            seen.add("dots")
        return seen

    def processing_shown(self):
        """True when the popup shows its processing view: violet dots in the
        middle, and no red dot or waveform bar."""
        return self.looks() == {"dots"}


def _log_time(log_text, needle, after):
    """Wall-clock time (s) of the first log line after offset `after` holding `needle`."""
    for line in log_text[after:].splitlines():
        if needle in line:
            try:
                return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
            except ValueError:
                return None
    return None


class Hogs:
    """One busy loop per processor until the block ends."""

    def __init__(self, count):
        self.count = count

    def __enter__(self):
        self.procs = [subprocess.Popen(["python3", "-c", "while True: pass"], start_new_session=True)
                      for _ in range(self.count)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
            p.wait()


def _wait_until(check, since, limit):
    """time.time() when `check()` first holds, polled every few ms from now
    until `limit` s after `since`; None when it never did."""
    while time.time() - since < limit:
        if check():
            return time.time()
        time.sleep(0.003)
    return None


def _press():
    pressed = time.time()
    subprocess.run(["xdotool", "key", "ctrl+space"], check=True)
    return pressed


def _dictation(screen, read_log, limit):
    """One dictation by the hotkey: press, the red dot, recording on until
    RECORD_FOR s after the press, stop, the processing view. The times (s)
    of each step; those after the stop in "stop" apart, with the stop's."""
    mark = len(read_log())
    pressed = _press()
    shown = _wait_until(screen.red_dot_shown, pressed, limit)
    time.sleep(max(0.0, pressed + RECORD_FOR - time.time()))
    stop_mark = len(read_log())
    stopped = _press()
    processing = _wait_until(screen.processing_shown, stopped, limit)
    log = read_log()
    return {
        "pressed": pressed,
        "key arrived": _log_time(log, "hotkey pressed", mark),
        "recording started": _log_time(log, "recording \u2192", mark),
        "web engine loaded": _log_time(log, "web engine loaded in", mark),
        "page script ran": _log_time(log, "page-test popup: ready", mark),
        "red dot on screen": shown,
        "stop": {
            "pressed": stopped,
            "key arrived": _log_time(log, "hotkey pressed", stop_mark),
            "file finalized": _log_time(log, "recording finalized", stop_mark),
            "page ran the event": _log_time(log, "page-test popup: stopped", stop_mark),
            "processing on screen": processing,
        },
    }


def _since(times, start):
    return {k: (None if v is None else (v - start) * 1000) for k, v in times.items() if k != "pressed"}


def measure(box, start_program, stop_program, read_log, limit=30.0):
    """One fresh start of the program, settled, then two dictations by the
    hotkey, the second once the first is over: the milliseconds from the
    first press to each of its steps up to the red dot on the screen, from
    each stop press to each of its steps up to the processing view on the
    screen (keys "first stop: ..." and "later stop: ..."), and the later
    press to its red dot; None for a step that was not seen."""
    screen = Screen()
    proc = start_program()
    try:
        time.sleep(2)
        first = _dictation(screen, read_log, limit)
        # The first dictation is over once the popup is gone again (the text
        # went on, or failed, and the popup hid); the toast shows elsewhere.
        _wait_until(lambda: not screen.processing_shown() and not screen.red_dot_shown(), time.time(), limit)
        time.sleep(2)
        later = _dictation(screen, read_log, limit)
        out = _since({k: v for k, v in first.items() if k != "stop"}, first["pressed"])
        out.update({f"first stop: {k}": v for k, v in _since(first["stop"], first["stop"]["pressed"]).items()})
        out["later: red dot on screen"] = _since({"red": later["red dot on screen"]}, later["pressed"])["red"]
        out.update({f"later stop: {k}": v for k, v in _since(later["stop"], later["stop"]["pressed"]).items()})
        time.sleep(0.5)
        return out
    finally:
        stop_program(proc)
        screen.close()
