#!/usr/bin/python3
"""Quick slots whose presets this machine lacks survive the standalone program's
restarts. The program is started on an X display with a settings file whose saved state
(as the program saved it in an earlier session, or on another machine) has P2 holding
"Gone Soon" and P3 holding "Gone Later", presets its preset folder does not hold. The
window is closed as a user closes it, which saves the state into the settings file
again; the slots must still hold those names, after a second start and close too.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/gui/standalone_slots_restart.py \
        "build/ZelTrune_artefacts/Release/Standalone/Zel Trune"

Needs x11-utils (xwininfo), x11-apps (xwd) and python3-pil, as tools/gui/standalone_screenshots.py,
whose window helpers it uses. Exits non-zero when a name is lost.
"""

import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gui"))
import standalone_screenshots as screen  # noqa: E402

# JUCE's MemoryBlock base-64 text: the byte count, a dot, then six bits a character,
# least significant bits first, from this alphabet.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    n = int.from_bytes(data, "little")
    return "%d.%s" % (len(data), "".join(ALPHABET[(n >> (6 * i)) & 63] for i in range(((len(data) << 3) + 5) // 6)))


def from_juce_base64(text):
    size, _, chars = text.partition(".")
    n = 0
    for i, c in enumerate(chars):
        n |= ALPHABET.index(c) << (6 * i)
    return (n & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def state_blob(xml_text):
    """The plug-in state envelope: magic, length, text, a zero."""
    body = xml_text.encode("utf-8")
    return b"VC2!" + len(body).to_bytes(4, "little") + body + b"\0"


def slot_names(settings):
    """p1n .. p5n of the state the program saved into `settings`."""
    filter_state = ET.parse(settings).getroot().find("VALUE[@name='filterState']")
    if filter_state is None:
        sys.exit("the program saved no state")
    blob = from_juce_base64(filter_state.get("val"))
    length = int.from_bytes(blob[4:8], "little")
    root = ET.fromstring(blob[8:8 + length].decode("utf-8"))
    return [root.get("p%dn" % slot) for slot in range(1, 6)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(display, window_id):
    """What a window manager sends when the user closes a window."""
    x11 = display.x11
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = int(window_id, 16)
    event.message_type = x11.XInternAtom(display.display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.l[0] = x11.XInternAtom(display.display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display.display, event.window, 0, 0, ctypes.byref(event))
    x11.XFlush(display.display)


def run_once(program, env, display):
    """Starts the program, waits for its painted window and closes it; True when it quit."""
    app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = screen.settled("Zel Trune", timeout=90)
        if window is None or screen.painted(window) is None:
            sys.exit("the standalone window did not appear painted")
        close_window(display, window[0])
        app.wait(30)
        return True
    except subprocess.TimeoutExpired:
        return False
    finally:
        if app.poll() is None:
            app.kill()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    display = screen.Display()
    expected = ["Neo Soul", "Gone Soon", "Gone Later", "Tokyo Kissa", "Beautiful Day"]
    with tempfile.TemporaryDirectory(prefix="zel-slots-") as home:
        env = dict(os.environ, HOME=home, ZEL_PRESET_FOLDER=os.path.join(home, "presets"))
        settings = os.path.join(home, ".config", "Zel Trune.settings")
        os.makedirs(os.path.dirname(settings))
        state = ('<?xml version="1.0" encoding="UTF-8"?>\n<RORadaraDod presetName="Gone Later" lastPresetButton="2" '
                 'bufferSizeInitialized="1" p1n="Neo Soul" p2n="Gone Soon" p3n="Gone Later" p4n="Tokyo Kissa" '
                 'p5n="Beautiful Day" size="0.75"/>')
        with open(settings, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n'
                    '</PROPERTIES>\n' % juce_base64(state_blob(state)))
        for start in (1, 2):
            if not run_once(program, env, display):
                sys.exit("start %d: closing the window did not quit the program" % start)
            names = slot_names(settings)
            print("after start %d the saved slots hold %s" % (start, names))
            if names != expected:
                sys.exit("start %d: the slots hold %s instead of %s" % (start, names, expected))


if __name__ == "__main__":
    main()
