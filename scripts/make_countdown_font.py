#!/usr/bin/python3
"""Builds assets/fonts/Crashnumberingserif.ttf, the plan page's countdown face.

A development tool: the font it writes is committed. Takes the digits and
the colon of DejaVu Serif Bold (fonts-dejavu-core; its figures are all one
width, so a ticking countdown does not jitter) and renames the family, as
the Bitstream Vera licence asks of a changed font. Needs python3-fonttools.

    scripts/make_countdown_font.py [output.ttf]
"""
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"
FAMILY = "Crashnumberingserif"


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent / "assets/fonts/Crashnumberingserif.ttf")
    font = TTFont(SOURCE)
    options = subset.Options()
    options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14]
    options.layout_features = []
    options.hinting = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="0123456789: ")
    subsetter.subset(font)
    names = font["name"]
    for record in names.names:
        if record.nameID in (1, 16):
            record.string = FAMILY
        elif record.nameID in (3, 4):
            record.string = FAMILY + " Bold"
        elif record.nameID == 6:
            record.string = FAMILY + "-Bold"
    font.save(str(out))
    print(out)


if __name__ == "__main__":
    main()
