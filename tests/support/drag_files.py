#!/usr/bin/python3
"""Drags files from another program onto a point of the X display, as a file
manager would: a small window at (X0, Y0) offers the files as text/uri-list,
and the pointer (driven through the XTEST extension) presses on it, moves to
(X, Y) and releases there. Exits 0 once the drop has been answered, 1 when
the target refused it, 2 when the drag never ended (bounded at 20 s).

    drag_files.py X0 Y0 X Y PATH...
"""
import ctypes
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

x0, y0, x, y = (int(v) for v in sys.argv[1:5])
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[5:]]

xlib = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
display = xlib.XOpenDisplay(None)
outcome = {"status": 2}


def move(px, py):
    xtest.XTestFakeMotionEvent(display, -1, px, py, 0)
    xlib.XFlush(display)


def button(down):
    xtest.XTestFakeButtonEvent(display, 1, 1 if down else 0, 0)
    xlib.XFlush(display)


def on_get(widget, context, data, info, time):
    data.set_uris(uris)


def on_failed(widget, context, result):
    outcome["status"] = 1
    return False


def on_end(widget, context):
    # A refused drop has failed first.
    if outcome["status"] == 2:
        outcome["status"] = 0
    GLib.timeout_add(200, Gtk.main_quit)


window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.move(x0, y0)
window.set_default_size(60, 60)
box = Gtk.EventBox()
box.set_size_request(60, 60)
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", on_get)
box.connect("drag-end", on_end)
box.connect("drag-failed", on_failed)
window.connect("map-event", lambda *a: GLib.timeout_add(300, start))


def start():
    # Each step is one pointer event; GTK needs a few to start the drag and
    # to find the target under the pointer.
    steps = [(x0 + 30 + i * 4, y0 + 30) for i in range(6)]
    steps += [(x0 + 30 + (x - x0 - 30) * i // 10, y0 + 30 + (y - y0 - 30) * i // 10)
              for i in range(1, 11)]
    steps += [(x + 1, y + 1), (x, y)]
    move(x0 + 30, y0 + 30)
    GLib.timeout_add(100, lambda: (button(True), False)[1])

    def step():
        if steps:
            move(*steps.pop(0))
            return True
        button(False)
        return False

    GLib.timeout_add(200, lambda: (GLib.timeout_add(50, step), False)[1])
    return False


window.show_all()
GLib.timeout_add_seconds(20, Gtk.main_quit)
Gtk.main()
sys.exit(outcome["status"])
