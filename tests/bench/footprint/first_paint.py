"""Press to first painted popup, for the footprint benchmark (footprint.py).

The dictation hotkey is pressed as a person presses it (xdotool), and the
screen where the recording popup appears is read every few milliseconds
(Xlib through ctypes, the root window as the user sees it) until the
popup's red recording dot is there. Its log then tells where the time went:
the key's arrival, the start of the recording (the popup is asked for),
the web engine module loaded, the page's script run (the web process
started and the page loaded) and the dot on the screen.
"""
import ctypes
import ctypes.util
import datetime
import os
import subprocess
import time

POPUP_WIDTH, POPUP_HEIGHT, POPUP_GAP = 360, 56, 52  # logical pixels at scale 1
DOT_AREA = 40  # the popup's left part, where its red dot is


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

    def red_dot_shown(self):
        """True when the popup's left part holds a red pixel (its recording dot)."""
        left = (self.width - POPUP_WIDTH) // 2
        top = self.height - POPUP_HEIGHT - POPUP_GAP
        image = self.x.XGetImage(self.dpy, self.root, left, top, DOT_AREA, POPUP_HEIGHT, 0xFFFFFFFF, 2)
        if not image:
            return False
        img = image.contents
        width, height, stride = img.width, img.height, img.bytes_per_line
        data = ctypes.string_at(img.data, stride * height)
        # What XDestroyImage (a macro) frees: the data, then the structure.
        self.x.XFree(ctypes.c_void_p(img.data))
        self.x.XFree(ctypes.cast(image, ctypes.c_void_p))
        for row in range(height):
            line = data[row * stride: row * stride + width * 4]
            for i in range(0, len(line), 4):
                b, g, r = line[i], line[i + 1], line[i + 2]
                if r > 130 and r - g > 60 and r - b > 60:
                    return True
        return False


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


def measure(box, start_program, stop_program, read_log, limit=30.0):
    """One fresh start of the program, settled, then the first press of the
    hotkey: the milliseconds from the press to each step (None when a step
    was not seen), and the press to the red dot on the screen."""
    screen = Screen()
    proc = start_program()
    try:
        mark = len(read_log())
        time.sleep(2)
        pressed = time.time()
        subprocess.run(["xdotool", "key", "ctrl+space"], check=True)
        shown = None
        while time.time() - pressed < limit:
            if screen.red_dot_shown():
                shown = time.time()
                break
            time.sleep(0.003)
        log = read_log()
        steps = {
            "key arrived": _log_time(log, "hotkey pressed", mark),
            "recording started": _log_time(log, "recording \u2192", mark),
            "web engine loaded": _log_time(log, "web engine loaded in", mark),
            "page script ran": _log_time(log, "page-test popup: ready", mark),
            "red dot on screen": shown,
        }
        subprocess.run(["xdotool", "key", "ctrl+space"], check=False)  # stop the recording
        time.sleep(0.5)
        return {k: (None if v is None else (v - pressed) * 1000) for k, v in steps.items()}
    finally:
        stop_program(proc)
        screen.close()
