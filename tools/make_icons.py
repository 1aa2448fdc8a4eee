#!/usr/bin/env python3
"""Writes the window's symbol icons: resources/icons/<symbol>.svg and the
table src/ui/kit/icon_table.h that maps every symbol name to its file.

Every icon is drawn here, for this project, from a small vocabulary of glyphs
on a 24 x 24 grid (strokes 1.8 wide, round ends) and containers (circle,
square, seal, octagon, triangle, badges). Black is ink; white is knocked out
(the renderer turns luminance into transparency before tinting), so a filled
container can carry a cut-out glyph.

Run: python3 tools/make_icons.py   (from the repository root; writes in place)
"""

import math
import os
import sys

INK = "#000"
CUT = "#fff"
STROKE = 1.8


def stroke(d, color=INK, width=STROKE):
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{width:.2f}" '
            f'stroke-linecap="round" stroke-linejoin="round"/>')


def fill(d, color=INK):
    return f'<path d="{d}" fill="{color}" stroke="none"/>'


def circle(cx, cy, r, color=INK, filled=False, width=STROKE):
    if filled:
        return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{color}" stroke="none"/>'
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{color}" stroke-width="{width:.2f}"/>'


def rect(x, y, w, h, rx=2, color=INK, filled=False, width=STROKE):
    style = f'fill="{color}" stroke="none"' if filled else f'fill="none" stroke="{color}" stroke-width="{width:.2f}"'
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" {style}/>'


def group(parts, scale=1.0, cx=12.0, cy=12.0):
    """The parts scaled by `scale` around (12, 12) and moved to (cx, cy)."""
    if scale == 1.0 and cx == 12.0 and cy == 12.0:
        return "".join(parts)
    return (f'<g transform="translate({cx} {cy}) scale({scale}) translate(-12 -12)">' + "".join(parts) + "</g>")


def star_points(cx=12, cy=12, outer=9.5, inner=4.2):
    pts = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / 5
        pts.append(f"{cx + r * math.cos(a):.2f} {cy + r * math.sin(a):.2f}")
    return "M" + " L".join(pts) + " Z"


def sparkle(cx, cy, r):
    k = r * 0.28
    return (f"M{cx} {cy - r} Q{cx + k} {cy - k} {cx + r} {cy} Q{cx + k} {cy + k} {cx} {cy + r} "
            f"Q{cx - k} {cy + k} {cx - r} {cy} Q{cx - k} {cy - k} {cx} {cy - r} Z")


# Glyphs: functions of a colour and a stroke width, drawn on the 24 grid.
def glyphs():
    g = {}
    g["checkmark"] = lambda c, w: stroke("M5.5 12.5 L10 17 L18.5 7.5", c, w)
    g["xmark"] = lambda c, w: stroke("M6.5 6.5 L17.5 17.5 M17.5 6.5 L6.5 17.5", c, w)
    g["plus"] = lambda c, w: stroke("M12 5 V19 M5 12 H19", c, w)
    g["minus"] = lambda c, w: stroke("M5 12 H19", c, w)
    g["chevron.left"] = lambda c, w: stroke("M15 5 L8 12 L15 19", c, w)
    g["chevron.right"] = lambda c, w: stroke("M9 5 L16 12 L9 19", c, w)
    g["chevron.up"] = lambda c, w: stroke("M5 15.5 L12 8.5 L19 15.5", c, w)
    g["chevron.down"] = lambda c, w: stroke("M5 8.5 L12 15.5 L19 8.5", c, w)
    g["arrow.up"] = lambda c, w: stroke("M12 20 V4.5 M5.5 11 L12 4.5 L18.5 11", c, w)
    g["arrow.down"] = lambda c, w: stroke("M12 4 V19.5 M5.5 13 L12 19.5 L18.5 13", c, w)
    g["arrow.left"] = lambda c, w: stroke("M20 12 H4.5 M11 5.5 L4.5 12 L11 18.5", c, w)
    g["arrow.right"] = lambda c, w: stroke("M4 12 H19.5 M13 5.5 L19.5 12 L13 18.5", c, w)
    g["arrow.up.arrow.down"] = lambda c, w: stroke(
        "M8 19 V5 M4.5 8.5 L8 5 L11.5 8.5 M16 5 V19 M12.5 15.5 L16 19 L19.5 15.5", c, w)
    g["arrow.clockwise"] = lambda c, w: stroke("M19 12 A7 7 0 1 1 16.9 7 M17.5 2.8 V7.4 H12.9", c, w)
    g["arrow.uturn.left"] = lambda c, w: stroke("M9 5.5 L4.5 10 L9 14.5 M4.5 10 H14.5 A4.75 4.75 0 0 1 14.5 19.5 H10", c, w)
    g["arrow.up.forward"] = lambda c, w: stroke("M7 17 L17 7 M9 7 H17 V15", c, w)
    g["arrow.expand"] = lambda c, w: stroke(
        "M12 3 V21 M3 12 H21 M9 6 L12 3 L15 6 M9 18 L12 21 L15 18 M6 9 L3 12 L6 15 M18 9 L21 12 L18 15", c, w)
    g["exclamationmark"] = lambda c, w: stroke("M12 6.5 V13.5", c, w) + circle(12, 17.5, w * 0.7, c, True)
    g["questionmark"] = lambda c, w: stroke(
        "M8.8 9 A3.3 3.3 0 1 1 13.6 11.9 C12.4 12.6 12 13.3 12 14.5", c, w) + circle(12, 18, w * 0.7, c, True)
    g["one"] = lambda c, w: stroke("M9.5 8 L12.5 6 V18 M9.5 18 H15.5", c, w)
    g["letter.a"] = lambda c, w: stroke("M7.5 18 L12 6 L16.5 18 M9.2 13.8 H14.8", c, w)
    g["letter.b"] = lambda c, w: stroke(
        "M8.5 6 V18 H13.2 A3.1 3.1 0 0 0 13.2 11.8 H8.5 M8.5 11.8 H12.6 A2.9 2.9 0 0 0 12.6 6 H8.5", c, w)
    g["play"] = lambda c, w: fill("M9 6.5 L18 12 L9 17.5 Z", c)
    g["stop"] = lambda c, w: rect(7.5, 7.5, 9, 9, 1.5, c, True)
    g["ellipsis"] = lambda c, w: circle(6.5, 12, w * 0.8, c, True) + circle(12, 12, w * 0.8, c, True) + circle(17.5, 12, w * 0.8, c, True)
    g["decrease"] = lambda c, w: stroke("M6 8.5 H18 M8.5 12 H15.5 M10.5 15.5 H13.5", c, w)
    g["star"] = lambda c, w: stroke(star_points(), c, w)
    g["star.fill"] = lambda c, w: fill(star_points(), c)
    g["photo"] = lambda c, w: rect(3, 5, 18, 14, 2.5, c, False, w) + stroke("M6.5 16 L10.5 11 L13.5 14 L15.5 12 L18 15", c, w) + circle(15.8, 8.8, 1.4, c, True)
    g["photo.fill"] = lambda c, w: rect(3, 5, 18, 14, 2.5, INK if c == INK else c, True) + fill(
        "M5.5 17 L10.5 11 L13.5 14.5 L15.5 12.5 L18.5 17 Z", CUT) + circle(15.8, 8.8, 1.5, CUT, True)
    g["folder"] = lambda c, w: stroke("M3 7.5 V18 A1 1 0 0 0 4 19 H20 A1 1 0 0 0 21 18 V9.5 A1 1 0 0 0 20 8.5 H11.5 L9.5 6 H4 A1 1 0 0 0 3 7.5 Z", c, w)
    g["eye"] = lambda c, w: stroke("M2.5 12 C6 6 18 6 21.5 12 C18 18 6 18 2.5 12 Z", c, w) + circle(12, 12, 3, c, False, w)
    g["eye.slash"] = lambda c, w: g["eye"](c, w) + stroke("M4.5 4.5 L19.5 19.5", c, w)
    g["magnifyingglass"] = lambda c, w: circle(10.5, 10.5, 6, c, False, w) + stroke("M15 15 L20 20", c, w)
    g["calendar"] = lambda c, w: rect(3.5, 5, 17, 15, 2.5, c, False, w) + stroke("M3.5 10 H20.5 M8 3 V7 M16 3 V7", c, w)
    g["clock"] = lambda c, w: circle(12, 12, 8.5, c, False, w) + stroke("M12 7 V12 L15.5 14", c, w)
    g["trash"] = lambda c, w: stroke("M4.5 7 H19.5 M9.5 7 V4.5 H14.5 V7 M6.5 7 L7.5 20 H16.5 L17.5 7 M10 10.5 V16.5 M14 10.5 V16.5", c, w)
    g["keyboard"] = lambda c, w: rect(2.5, 6, 19, 12, 2, c, False, w) + stroke("M7.5 14.5 H16.5", c, w) + "".join(
        circle(6 + 3 * i, 10, 0.9, c, True) for i in range(5))
    g["sparkles"] = lambda c, w: fill(sparkle(10, 13, 7.5), c) + fill(sparkle(18, 6, 3.5), c)
    g["scissors"] = lambda c, w: circle(6.5, 17, 2.8, c, False, w) + circle(17.5, 17, 2.8, c, False, w) + stroke(
        "M8.5 15 L17 4 M15.5 15 L7 4", c, w)
    g["scope"] = lambda c, w: circle(12, 12, 7.5, c, False, w) + circle(12, 12, 2.5, c, False, w) + stroke(
        "M12 2.5 V6 M12 18 V21.5 M2.5 12 H6 M18 12 H21.5", c, w)
    g["externaldrive"] = lambda c, w: rect(2.5, 8, 19, 9, 2.5, c, False, w) + circle(17.5, 12.5, 1.1, c, True)
    g["graduationcap"] = lambda c, w: stroke("M2 9.5 L12 5 L22 9.5 L12 14 Z M6.5 11.5 V16 C9.5 19 14.5 19 17.5 16 V11.5 M22 9.5 V15", c, w)
    g["brain.head.profile"] = lambda c, w: stroke(
        "M9 21 V17.5 H6.8 A1.3 1.3 0 0 1 5.5 16.2 V13.5 L3.8 12.6 L5.5 9.8 A7.5 7.5 0 0 1 19.5 9.5 C20.3 13 19 15.8 16.5 17 V21 "
        "M10.5 8 C12 6.5 14.5 7 15 9 C16.5 9.5 16.5 12 15 12.5 M11 12 C12 11 13.5 11.5 13.5 13", c, w)
    g["rectangle.stack"] = lambda c, w: rect(3, 9, 18, 11.5, 2, c, False, w) + stroke("M5 6 H19 M7 3.5 H17", c, w)
    g["rectangle.stack.fill"] = lambda c, w: rect(3, 9, 18, 11.5, 2, c, True) + stroke("M5 6 H19 M7 3.5 H17", c, w)
    g["rectangle.split.2x1"] = lambda c, w: rect(2.5, 5, 19, 14, 2, c, False, w) + stroke("M12 5 V19", c, w)
    g["rectangle.split.3x1"] = lambda c, w: rect(2.5, 5, 19, 14, 2, c, False, w) + stroke("M8.8 5 V19 M15.2 5 V19", c, w)
    g["rectangle.grid.3x2"] = lambda c, w: rect(2.5, 5, 19, 14, 2, c, False, w) + stroke("M8.8 5 V19 M15.2 5 V19 M2.5 12 H21.5", c, w)
    g["rectangle.bottomthird.inset.filled"] = lambda c, w: rect(2.5, 5, 19, 14, 2, c, False, w) + rect(5, 13.5, 14, 3.5, 1, c, True)
    g["rectangle.inset.filled.and.person.filled"] = lambda c, w: rect(2, 5, 14, 10, 1.5, c, False, w) + rect(4.2, 7.2, 9.6, 5.6, 1, c, True) + circle(19, 13, 2, c, True) + fill("M15.5 20.5 A3.5 3.5 0 0 1 22.5 20.5 Z", c)
    g["rectangle.and.hand.point.up.left"] = lambda c, w: rect(2.5, 3.5, 17, 12, 2, c, False, w) + stroke(
        "M12 11 V19.5 C12 21 13 21.5 14.5 21.5 H18.5 C20 21.5 21 20.5 21 19 V15.5 C21 14.5 20 14 19 14.5 M12 11 C12 9.5 14.5 9.5 14.5 11 V14", c, w)
    g["square.grid.2x2"] = lambda c, w: "".join(rect(x, y, 7, 7, 1.5, c, False, w) for x in (3.5, 13.5) for y in (3.5, 13.5))
    g["square.grid.3x3"] = lambda c, w: "".join(rect(x, y, 4.6, 4.6, 1, c, False, w * 0.8) for x in (3, 9.7, 16.4) for y in (3, 9.7, 16.4))
    g["square.and.arrow.up"] = lambda c, w: stroke("M8.5 9.5 H6.5 V20.5 H17.5 V9.5 H15.5 M12 3 V14 M8.5 6.5 L12 3 L15.5 6.5", c, w)
    g["square.and.arrow.down"] = lambda c, w: stroke("M8.5 9.5 H6.5 V20.5 H17.5 V9.5 H15.5 M12 3 V14 M8.5 10.5 L12 14 L15.5 10.5", c, w)
    g["square.stack.3d.up"] = lambda c, w: stroke("M12 3 L20.5 7.5 L12 12 L3.5 7.5 Z M3.5 12 L12 16.5 L20.5 12 M3.5 16.5 L12 21 L20.5 16.5", c, w)
    g["sidebar.left"] = lambda c, w: rect(2.5, 5, 19, 14, 2, c, False, w) + stroke("M9 5 V19 M4.8 8.5 H6.8 M4.8 11.5 H6.8", c, w)
    g["display.2"] = lambda c, w: rect(6.5, 3, 15, 10, 1.5, c, False, w) + rect(2.5, 8, 13, 9, 1.5, c, True) + stroke("M6.5 20.5 H11.5 M9 17 V20.5", c, w)
    g["lock.shield"] = lambda c, w: stroke("M12 2.8 L19.5 5.5 V11.5 C19.5 16.5 16 19.5 12 21.2 C8 19.5 4.5 16.5 4.5 11.5 V5.5 Z", c, w) + rect(9, 11, 6, 4.8, 1, c, True) + stroke("M10.2 11 V9.6 A1.8 1.8 0 0 1 13.8 9.6 V11", c, w * 0.8)
    g["flag.checkered"] = lambda c, w: stroke("M5 21 V4", c, w) + rect(5, 4, 14, 10, 0, c, False, w) + "".join(
        rect(5 + 3.5 * i, 4 + 3.33 * j, 3.5, 3.33, 0, c, True) for i in range(4) for j in range(3) if (i + j) % 2 == 0)
    g["waveform.path.ecg"] = lambda c, w: stroke("M2 12.5 H6.5 L8.5 7 L12 18 L14.5 9.5 L16.5 12.5 H22", c, w)
    g["list.number"] = lambda c, w: stroke("M10 6.5 H20 M10 12 H20 M10 17.5 H20 M4.5 5.5 L5.8 4.8 V8.5", c, w) + stroke("M4.2 10.8 C5 10 6.8 10.4 6.3 11.8 L4.2 13.5 H6.6", c, w * 0.8) + stroke("M4.3 16 H6.4 L5.2 17.4 C6.8 17.4 6.8 19.6 4.3 19.2", c, w * 0.8)
    g["app"] = lambda c, w: rect(3, 3, 18, 18, 5, c, True)
    g["camera.aperture"] = lambda c, w: circle(12, 12, 9, c, False, w) + stroke(
        "M12 3 L15.5 10 M19.8 7.5 L12.5 8.2 M19.8 16.5 L15.7 10.5 M12 21 L8.5 14 M4.2 16.5 L11.5 15.8 M4.2 7.5 L8.3 13.5", c, w * 0.8)
    g["viewfinder"] = lambda c, w: stroke("M3.5 8.5 V5 A1.5 1.5 0 0 1 5 3.5 H8.5 M15.5 3.5 H19 A1.5 1.5 0 0 1 20.5 5 V8.5 M20.5 15.5 V19 A1.5 1.5 0 0 1 19 20.5 H15.5 M8.5 20.5 H5 A1.5 1.5 0 0 1 3.5 19 V15.5", c, w)
    g["camera"] = lambda c, w: stroke("M5 8.5 H8 L9.5 6.5 H14.5 L16 8.5 H19 V17 H5 Z", c, w) + circle(12, 12.5, 2.6, c, False, w)
    g["person"] = lambda c, w: circle(12, 9, 3.5, c, True) + fill("M5.5 20 C5.5 15 18.5 15 18.5 20 Z", c)
    g["circle.dotted"] = lambda c, w: f'<circle cx="12" cy="12" r="8.5" fill="none" stroke="{c}" stroke-width="{w:.2f}" stroke-dasharray="1.6 2.6" stroke-linecap="round"/>'
    g["dial.high"] = lambda c, w: stroke("M4 16.5 A8.5 8.5 0 1 1 20 16.5 M12 13 L16.5 8.5", c, w) + circle(12, 13.5, 1.6, c, True)
    g["speedometer"] = lambda c, w: stroke("M4.5 17.5 A8.5 8.5 0 1 1 19.5 17.5 M12 14 L8.5 9 M6.5 13 H7.5 M16.5 13 H17.5 M12 7 V8", c, w) + circle(12, 14, 1.6, c, True)
    g["checklist"] = lambda c, w: stroke("M3.5 6.5 L5 8 L7.5 5 M3.5 12.5 L5 14 L7.5 11 M3.5 18.5 L5 20 L7.5 17 M10.5 6.5 H20.5 M10.5 12.5 H20.5 M10.5 18.5 H20.5", c, w)
    g["tray"] = lambda c, w: stroke("M3 13.5 L5.5 5 H18.5 L21 13.5 V19 H3 Z M3 13.5 H8.5 C8.5 16.5 15.5 16.5 15.5 13.5 H21", c, w)
    g["seal"] = None  # container only
    return g


GLYPHS = glyphs()


def glyph(name, color=INK, width=STROKE, scale=1.0, cx=12.0, cy=12.0):
    return group([GLYPHS[name](color, width / scale)], scale, cx, cy)


def seal_path():
    pts = []
    n = 24
    for i in range(n + 1):
        a = 2 * math.pi * i / n
        r = 9.8 if i % 2 == 0 else 8.6
        pts.append(f"{12 + r * math.cos(a):.2f} {12 + r * math.sin(a):.2f}")
    return "M" + " L".join(pts) + " Z"


def octagon_path(r=9.8):
    pts = []
    for i in range(8):
        a = math.pi / 8 + i * math.pi / 4
        pts.append(f"{12 + r * math.cos(a):.2f} {12 + r * math.sin(a):.2f}")
    return "M" + " L".join(pts) + " Z"


TRIANGLE = "M12 3 L21.5 19.5 A1 1 0 0 1 20.6 21 H3.4 A1 1 0 0 1 2.5 19.5 Z"


def in_container(container, inner, filled, scale=0.58):
    """`inner` glyph inside a container; a filled container cuts the glyph out."""
    color = CUT if filled else INK
    if container == "circle":
        base = circle(12, 12, 9.6, INK, filled) if filled else circle(12, 12, 9.1)
    elif container == "square":
        base = rect(3, 3, 18, 18, 3.5, INK, filled) if filled else rect(3.5, 3.5, 17, 17, 3.5)
    elif container == "seal":
        base = fill(seal_path()) if filled else stroke(seal_path(), INK, 1.5)
    elif container == "octagon":
        base = fill(octagon_path()) if filled else stroke(octagon_path(9.2))
    elif container == "triangle":
        base = fill(TRIANGLE) if filled else stroke(TRIANGLE)
        return base + glyph(inner, color, STROKE, 0.55, 12, 14)
    else:
        raise ValueError(container)
    return base + glyph(inner, color, STROKE, scale)


def with_badge(base_parts, badge, badge_filled=False):
    """A small glyph at the lower right over a cut-out disc."""
    cut = circle(17.5, 17.5, 6.3, CUT, True)
    if badge_filled:
        mark = circle(17.5, 17.5, 5, INK, True) + glyph(badge, CUT, STROKE, 0.36, 17.5, 17.5)
    else:
        mark = glyph(badge, INK, STROKE, 0.45, 17.5, 17.5)
    return base_parts + cut + mark


def icons():
    i = {}
    plain = ["checkmark", "xmark", "plus", "minus", "chevron.left", "chevron.right", "chevron.up", "chevron.down",
             "arrow.up", "arrow.down", "arrow.left", "arrow.right", "arrow.up.arrow.down", "arrow.clockwise",
             "arrow.uturn.left", "star", "star.fill", "photo", "photo.fill", "folder", "eye", "eye.slash",
             "magnifyingglass", "calendar", "clock", "trash", "keyboard", "sparkles", "scissors", "scope",
             "externaldrive", "graduationcap", "brain.head.profile", "rectangle.stack", "rectangle.stack.fill",
             "rectangle.split.2x1", "rectangle.split.3x1", "rectangle.grid.3x2",
             "rectangle.bottomthird.inset.filled", "rectangle.inset.filled.and.person.filled",
             "rectangle.and.hand.point.up.left", "square.grid.2x2", "square.grid.3x3", "square.and.arrow.up",
             "square.and.arrow.down", "square.stack.3d.up", "sidebar.left", "display.2", "lock.shield",
             "flag.checkered", "waveform.path.ecg", "list.number", "camera.aperture", "viewfinder",
             "circle.dotted", "dial.high", "speedometer", "checklist", "tray"]
    for name in plain:
        i[name] = glyph(name)
    i["app.fill"] = glyph("app")
    i["circle"] = circle(12, 12, 9.1)
    i["square"] = rect(3.5, 3.5, 17, 17, 3.5)
    i["arrow.up.and.down.and.arrow.left.and.right"] = glyph("arrow.expand")
    for c in ("circle", "square"):
        for g, n in (("checkmark", "checkmark"), ("xmark", "xmark"), ("plus", "plus"), ("minus", "minus"),
                     ("arrow.right", "arrow.right"), ("arrow.left", "arrow.left"), ("arrow.up", "arrow.up"),
                     ("arrow.down", "arrow.down"), ("questionmark", "questionmark"), ("ellipsis", "ellipsis"),
                     ("play", "play"), ("stop", "stop"), ("magnifyingglass", "magnifyingglass"), ("eye", "eye"),
                     ("decrease", "line.3.horizontal.decrease"), ("letter.a", "a"), ("letter.b", "b"),
                     ("one", "1"), ("arrow.up.forward", "arrow.up.forward")):
            i[f"{n}.{c}"] = in_container(c, g, False)
            i[f"{n}.{c}.fill"] = in_container(c, g, True)
    i["checkmark.seal"] = in_container("seal", "checkmark", False, 0.5)
    i["checkmark.seal.fill"] = in_container("seal", "checkmark", True, 0.5)
    i["xmark.octagon"] = in_container("octagon", "xmark", False, 0.5)
    i["xmark.octagon.fill"] = in_container("octagon", "xmark", True, 0.5)
    i["exclamationmark.triangle"] = in_container("triangle", "exclamationmark", False)
    i["exclamationmark.triangle.fill"] = in_container("triangle", "exclamationmark", True)
    i["viewfinder.circle"] = circle(12, 12, 9.1) + glyph("viewfinder", INK, STROKE, 0.5)
    i["plus.viewfinder"] = glyph("viewfinder") + glyph("plus", INK, STROKE, 0.5)
    i["camera.viewfinder"] = glyph("viewfinder") + glyph("camera", INK, STROKE, 0.62)
    i["person.crop.square"] = rect(3.5, 3.5, 17, 17, 3.5) + group([circle(12, 10, 3.2, INK, True),
                                                                      fill("M6.5 20.5 C6.5 14.5 17.5 14.5 17.5 20.5 Z")])
    i["plus.magnifyingglass"] = glyph("magnifyingglass") + glyph("plus", INK, STROKE, 0.35, 10.5, 10.5)
    i["arrow.up.left.and.down.right.magnifyingglass"] = glyph("magnifyingglass") + stroke(
        "M8 13 L13 8 M8 10.5 V13 H10.5 M10.5 8 H13 V10.5", INK, 1.4)
    i["photo.on.rectangle"] = rect(6, 3, 15.5, 12, 2) + stroke("M3 7 V19.5 A1 1 0 0 0 4 20.5 H17.5") + stroke(
        "M8.8 12.5 L12 9 L14.5 11.5 L16 10 L18.5 12.5", INK, 1.4)
    i["photo.on.rectangle.angled"] = ('<g transform="rotate(-8 12 12)">' + rect(6, 3, 15.5, 12, 2) + "</g>" +
                                      stroke("M3 8 V19.5 A1 1 0 0 0 4 20.5 H17.5") +
                                      stroke("M9 12 L12 9 L14.5 11.5 L16 10 L18 12", INK, 1.4))
    i["photo.badge.arrow.down"] = with_badge(glyph("photo"), "arrow.down", True)
    i["folder.badge.plus"] = with_badge(glyph("folder"), "plus", True)
    i["calendar.badge.clock"] = with_badge(glyph("calendar"), "clock")
    i["calendar.badge.exclamationmark"] = with_badge(glyph("calendar"), "exclamationmark", True)
    i["rectangle.stack.badge.person.crop"] = with_badge(glyph("rectangle.stack"), "person", True)
    i["clock.arrow.circlepath"] = stroke("M4 12 A8 8 0 1 0 6.3 6.3 M3.5 3.5 V7.5 H7.5") + stroke("M12 7.5 V12 L15 14")
    i["arrow.up.forward.square"] = in_container("square", "arrow.up.forward", False)
    return i


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">' + body + "</svg>\n")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = os.path.join(root, "resources", "icons")
    os.makedirs(out_dir, exist_ok=True)
    table = icons()
    for name in sorted(table):
        with open(os.path.join(out_dir, name + ".svg"), "w") as f:
            f.write(svg(table[name]))
    lines = ["#pragma once", "// Written by tools/make_icons.py: every symbol name and its file in",
             "// resources/icons/. Do not edit; change the generator and run it again.", "",
             "namespace kelvora {", "", "struct IconTableEntry {", "    const char* symbol;", "    const char* file;",
             "};", "", "inline constexpr IconTableEntry iconTable[] = {"]
    for name in sorted(table):
        lines.append(f'    {{"{name}", "{name}.svg"}},')
    lines += ["};", "", "}  // namespace kelvora", ""]
    with open(os.path.join(root, "src", "ui", "kit", "icon_table.h"), "w") as f:
        f.write("\n".join(lines))
    print(f"make_icons: {len(table)} icons written", file=sys.stderr)


if __name__ == "__main__":
    main()
