#!/usr/bin/env python3
"""Writes a PNG of the X screen: xshot.py OUT.png [--window | X Y W H].

--window crops the picture to the largest window shown on the screen.

Reads the root window through libX11 (ctypes) and writes the PNG with zlib, so
it needs nothing beyond Python and the X library the build already installs.
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


def largest_window(x11, display, root):
    """Bounds (x, y, w, h) of the largest mapped top-level window, or None."""
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return None
    best = None
    for i in range(count.value):
        attributes = XWindowAttributes()
        viewable = 2
        if x11.XGetWindowAttributes(display, children[i], ctypes.byref(attributes)) \
                and attributes.map_state == viewable:
            area = attributes.width * attributes.height
            if best is None or area > best[0]:
                best = (area, attributes.x, attributes.y, attributes.width, attributes.height)
    return best[1:] if best else None


def grab(x, y, w, h, window=False):
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xshot: cannot open the X display")
    root = x11.XDefaultRootWindow(display)
    if window:
        bounds = largest_window(x11, display, root)
        if bounds is None:
            sys.exit("xshot: no window is shown")
        x, y, w, h = bounds
    if w is None:
        w, h = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    zpixmap, all_planes = 2, 0xFFFFFFFF
    image = x11.XGetImage(display, root, x, y, w, h, all_planes, zpixmap)
    if not image:
        sys.exit("xshot: cannot read the screen")
    img = image.contents
    if img.bits_per_pixel != 32:
        sys.exit("xshot: %d bits per pixel is not supported" % img.bits_per_pixel)

    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    rows = []
    for row in range(img.height):
        line = raw[row * img.bytes_per_line: row * img.bytes_per_line + 4 * img.width]
        rgb = bytearray(3 * img.width)
        rgb[0::3] = line[2::4]  # pixels are B, G, R, x in memory
        rgb[1::3] = line[1::4]
        rgb[2::3] = line[0::4]
        rows.append(b"\x00" + bytes(rgb))
    return img.width, img.height, b"".join(rows)


def write_png(path, width, height, scanlines):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(scanlines, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3, 6) or (len(sys.argv) == 3 and sys.argv[2] != "--window"):
        sys.exit(__doc__)
    if len(sys.argv) == 6:
        width, height, scanlines = grab(*[int(v) for v in sys.argv[2:]])
    else:
        width, height, scanlines = grab(0, 0, None, None, window=len(sys.argv) == 3)
    write_png(sys.argv[1], width, height, scanlines)


if __name__ == "__main__":
    main()
