#!/usr/bin/python3
"""Starts the built standalone program on an X display, photographs its window at the
three scales (clicking its resize button between them) and opens and closes the
settings dialog with the gear button. Every click waits until the window is mapped and
painted, and each scale must keep the window inside the screen. Writes standalone-75.png, standalone-50.png,
standalone-100.png and standalone-settings.png into the output folder as small
palette PNGs, and prints the measured window sizes.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tools/gui/standalone_screenshots.py \
        "build/ZelTrune_artefacts/Release/Standalone/Zel Trune" docs/images

Needs x11-apps (xwd), x11-utils (xwininfo), libxtst6 and python3-pil. The program runs
with a fresh home and preset folder in a temporary folder, so it starts as on a first run.
Exits non-zero when a window is missing or has the wrong size.
"""

import ctypes
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from small_png import save_small  # noqa: E402

# On an X server without a window manager the atoms JUCE expects do not exist; holding
# a connection that interns them keeps them for the life of the server.
WM_ATOMS = ["WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
            "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
            "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
            "_MOTIF_WM_HINTS"]


# Height of the notice JUCE's standalone window shows above the editor while the input is muted.
NOTICE_HEIGHT = 30


class Display:
    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("no X display")
        for name in WM_ATOMS:
            self.x11.XInternAtom(self.display, name.encode(), 0)
        self.x11.XFlush(self.display)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)
        time.sleep(0.2)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)


def windows(title):
    """(id, x, y, width, height) of every mapped window named `title`."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*?)":.*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)', line)
        if m and m.group(2) == title:
            wid = m.group(1)
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if "IsViewable" not in info:
                continue
            found.append((wid, int(m.group(7)), int(m.group(8)), int(m.group(3)), int(m.group(4))))
    return found


def wait_for(title, timeout=90.0, size=None, width=None):
    end = time.time() + timeout
    while time.time() < end:
        for w in windows(title):
            if (size is None or (w[3], w[4]) == (size, size)) and (width is None or w[3] == width):
                return w
        time.sleep(0.5)
    return None


def settled(title, timeout=10.0, **criteria):
    """The window as wait_for finds it, once two looks half a second apart agree: a new
    window may still be moved after it first shows (a dialog centres itself on its owner),
    and a loaded machine may take a while to do it."""
    end = time.time() + timeout
    seen = wait_for(title, timeout, **criteria)
    while seen is not None and time.time() < end:
        time.sleep(0.5)
        now = wait_for(title, max(0.0, end - time.time()), **criteria)
        if now == seen:
            return now
        seen = now
    return seen


def screen_size():
    info = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    return (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))


def painted(window, timeout=30.0):
    """`window` once the editor has painted into it: a fresh X window is one flat colour,
    the editor's artwork has hundreds. Polls its pixels; None when it never does."""
    end = time.time() + timeout
    while time.time() < end:
        image = capture(window[0])
        colours = image.getcolors(maxcolors=4096)
        if colours is None or len(colours) > 200:
            return window
        time.sleep(0.2)
    return None


def editor_point(window, x, y):
    """Screen point of (x, y) on the editor's 980 x 980 design, in `window` (the tuple
    windows gives). The editor fills the window's width and sits at its bottom, below
    JUCE's notice when that shows."""
    _, left, top, width, height = window
    return left + x / 980 * width, top + (height - width) + y / 980 * width


def capture(window_id):
    """The window's pixels, read from an xwd dump."""
    raw = subprocess.run(["xwd", "-id", window_id, "-silent"], capture_output=True, check=True).stdout
    header = struct.unpack(">25I", raw[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
    if bits_per_pixel != 32:
        sys.exit("unexpected xwd depth %d" % bits_per_pixel)
    data = raw[header_size + 12 * ncolors:][: bytes_per_line * height]
    mode = "BGRX" if byte_order == 0 else "XRGB"
    return Image.frombuffer("RGB", (width, height), data, "raw", mode, bytes_per_line, 1)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    display = Display()
    failures = []

    with tempfile.TemporaryDirectory(prefix="zel-standalone-") as home:
        env = dict(os.environ, HOME=home, ZEL_PRESET_FOLDER=os.path.join(home, "presets"))
        app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # A first run opens at the default scale 0.75. While the input is muted JUCE's
            # standalone window adds its 30-pixel notice above the editor.
            gear = lambda w: editor_point(w, 13.5 + 28, 921.5 + 27.5)
            resize = lambda w: editor_point(w, 914 + 28, 921.5 + 27.5)
            window = settled("Zel Trune", timeout=90, width=735)
            if window is None or painted(window) is None:
                sys.exit("the standalone window did not appear 735 wide and painted: %s" % windows("Zel Trune"))
            print("first run: window %d x %d" % (window[3], window[4]))

            # The gear opens the settings dialog; its toggle unmutes the input (the notice
            # goes); a second click on the gear closes the dialog.
            display.click(*gear(window))
            dialog = settled("Settings")
            if dialog is None or painted(dialog) is None:
                sys.exit("the settings dialog did not open")
            print("settings dialog: %d x %d at %d, %d" % (dialog[3], dialog[4], dialog[1], dialog[2]))
            save_small(capture(dialog[0]), os.path.join(out, "standalone-settings.png"))
            display.click(*gear(wait_for("Zel Trune")))
            end = time.time() + 10
            while windows("Settings") and time.time() < end:
                time.sleep(0.3)
            if windows("Settings"):
                failures.append("a second click on the gear did not close the dialog")

            window = wait_for("Zel Trune", timeout=10, width=735)
            if window is None:
                sys.exit("the window is no longer 735 wide: %s" % windows("Zel Trune"))
            # The input is muted on a first run: the editor sits below JUCE's notice.
            notice = window[4] - window[3]
            if notice not in (0, NOTICE_HEIGHT):
                sys.exit("the window is %d x %d, neither square nor square with the notice" % window[3:])
            screen_w, screen_h = screen_size()
            for scale, next_side in ((0.75, 490), (0.5, 980), (1.0, 735)):
                window = painted(window) or window
                wid, x, y, w, h = window
                if x < 0 or y < 0 or x + w > screen_w or y + h > screen_h:
                    failures.append("at scale %.2f the window (%d x %d at %d, %d) leaves the %d x %d screen"
                                    % (scale, w, h, x, y, screen_w, screen_h))
                print("scale %.2f: editor %d x %d, window at %d, %d" % (scale, w, h - notice, x, y))
                if (w, h - notice) != (int(980 * scale),) * 2:
                    failures.append("scale %.2f gave an editor of %d x %d" % (scale, w, h - notice))
                save_small(capture(wid).crop((0, notice, w, h)),
                           os.path.join(out, "standalone-%d.png" % round(scale * 100)))

                # The resize button steps to the next scale. The window takes its new size
                # first and is moved back onto the screen after: its place is read once two
                # looks agree, or a look between the two sees the old place.
                display.click(*resize(window))
                window = settled("Zel Trune", timeout=10, width=next_side)
                if window is None:
                    failures.append("the resize button did not give an editor %d wide" % next_side)
                    break
        finally:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()

    if failures:
        sys.exit("; ".join(failures))


if __name__ == "__main__":
    main()
