#!/usr/bin/python3
"""Builds assets/fonts/CustomIcons.ttf, the client's icon font.

A development tool: the font it writes is committed, so the build does not
need Python. Needs python3-fonttools (Debian's, hence /usr/bin/python3).

    scripts/make_icon_font.py [output.ttf]

Glyphs:
    U+E800  the membership badge, a crown
    U+E801  refresh, an open ring with an arrowhead
"""
import math
import pathlib
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.timeTools import timestampFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen

FAMILY = "CustomIcons"
# Fixed, so that rebuilding an unchanged font gives the same bytes.
STAMP = timestampFromString("Mon Jan  1 00:00:00 2024")

# TrueType fills by the non-zero rule: filled contours run clockwise (y up),
# holes counter-clockwise.


def rectangle(pen, x0, y0, x1, y1, hole=False):
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if hole:
        points.reverse()
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()


def disc(pen, cx, cy, r):
    # Eight off-curve points and no on-curve one: TrueType implies an
    # on-curve point between each pair, which traces a close circle.
    reach = r / math.cos(math.pi / 8)
    points = [
        (round(cx + reach * math.cos(a)), round(cy + reach * math.sin(a)))
        for a in (math.pi / 2 - k * math.pi / 4 for k in range(8))
    ]
    pen.qCurveTo(*points, None)
    pen.closePath()


def rounded_bar(pen, x0, y0, x1, y1, r):
    pen.moveTo((x0, y0 + r))
    pen.lineTo((x0, y1 - r))
    pen.qCurveTo((x0, y1), (x0 + r, y1))
    pen.lineTo((x1 - r, y1))
    pen.qCurveTo((x1, y1), (x1, y1 - r))
    pen.lineTo((x1, y0 + r))
    pen.qCurveTo((x1, y0), (x1 - r, y0))
    pen.lineTo((x0 + r, y0))
    pen.qCurveTo((x0, y0), (x0, y0 + r))
    pen.closePath()


def notdef():
    pen = TTGlyphPen(None)
    rectangle(pen, 80, 0, 520, 700)
    rectangle(pen, 140, 60, 460, 640, hole=True)
    return pen.glyph()


def crown():
    pen = TTGlyphPen(None)
    # Three points over a curved rim.
    pen.moveTo((190, 200))
    pen.lineTo((110, 620))
    pen.lineTo((330, 410))
    pen.lineTo((500, 700))
    pen.lineTo((670, 410))
    pen.lineTo((890, 620))
    pen.lineTo((810, 200))
    pen.qCurveTo((500, 250), (190, 200))
    pen.closePath()
    # A jewel cut out of the middle.
    pen.moveTo((500, 460))
    pen.lineTo((430, 360))
    pen.lineTo((500, 260))
    pen.lineTo((570, 360))
    pen.closePath()
    for x, y in ((110, 640), (500, 720), (890, 640)):
        disc(pen, x, y, 58)
    rounded_bar(pen, 190, 40, 810, 150, 30)
    return pen.glyph()


def polygon(pen, points):
    # Clockwise whatever order the points come in (shoelace sign, y up).
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))
    if area > 0:
        points = list(reversed(points))
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()


def refresh():
    pen = TTGlyphPen(None)
    cx, cy, outer, inner = 500, 330, 330, 230
    # A ring open at the top left, turning clockwise from 100 degrees to 160.
    steps = 48
    angles = [math.radians(100 - 300 * k / steps) for k in range(steps + 1)]
    ring = [(round(cx + outer * math.cos(a)), round(cy + outer * math.sin(a))) for a in angles]
    ring += [(round(cx + inner * math.cos(a)), round(cy + inner * math.sin(a))) for a in reversed(angles)]
    polygon(pen, ring)
    # The arrowhead at the end, pointing the way the ring turns.
    end = angles[-1]
    radial = (math.cos(end), math.sin(end))
    ahead = (math.sin(end), -math.cos(end))
    mid = (outer + inner) / 2
    base = (cx + mid * radial[0], cy + mid * radial[1])
    half = (outer - inner) / 2 + 80
    polygon(
        pen,
        [
            (round(base[0] + half * radial[0]), round(base[1] + half * radial[1])),
            (round(base[0] - half * radial[0]), round(base[1] - half * radial[1])),
            (round(base[0] + 170 * ahead[0]), round(base[1] + 170 * ahead[1])),
        ],
    )
    return pen.glyph()


def build(path):
    glyphs = {".notdef": notdef(), "crown": crown(), "refresh": refresh()}
    advances = {".notdef": 600, "crown": 1000, "refresh": 1000}

    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(list(glyphs))
    fb.setupCharacterMap({0xE800: "crown", 0xE801: "refresh"})
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({name: (advances[name], glyf[name].xMin) for name in glyphs})
    fb.setupHorizontalHeader(ascent=850, descent=-150)
    fb.setupNameTable(
        {
            "familyName": FAMILY,
            "styleName": "Regular",
            "uniqueFontIdentifier": f"{FAMILY}-Regular-1.0",
            "fullName": f"{FAMILY} Regular",
            "psName": f"{FAMILY}-Regular",
            "version": "Version 1.0",
        }
    )
    fb.setupOS2(
        sTypoAscender=850,
        sTypoDescender=-150,
        sTypoLineGap=0,
        usWinAscent=850,
        usWinDescent=150,
        achVendID="NONE",
    )
    fb.setupPost()
    fb.font["head"].created = STAMP
    fb.font["head"].modified = STAMP
    fb.save(str(path))


if __name__ == "__main__":
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "assets/fonts/CustomIcons.ttf"
    out.parent.mkdir(parents=True, exist_ok=True)
    build(out)
    print(out)
