#!/usr/bin/env python3
"""Draws the viewer's images from the pixel art below and writes them to app/ui/images/:

  toolbar/<name>.xpm              one 16 x 15 image per tool bar button
  tellarc32.xpm, tellarc16.xpm    application icon
  tellardoc32.xpm, tellardoc16.xpm document-type icon
  tellarc-16/32/48/128.png        application icon for the desktop entry
  images.qrc                      the XPM files under the prefix /images

Usage: make-images.py [--check]   (--check: fail if a written file would change)

Standard library only, so the images can be rebuilt anywhere Python runs.
Each character of the art is one pixel; the palette maps characters to colours.
The 16 colours are the classic 4-bit ones, so every image stays within them.
"""

import os
import struct
import sys
import zlib

PALETTE = {
    ".": None,  # transparent
    "k": (0, 0, 0),
    "r": (128, 0, 0),  # the viewer's text colour
    "g": (0, 128, 0),
    "o": (128, 128, 0),
    "n": (0, 0, 128),
    "p": (128, 0, 128),
    "t": (0, 128, 128),
    "s": (192, 192, 192),
    "d": (128, 128, 128),
    "R": (255, 0, 0),
    "G": (0, 255, 0),
    "y": (255, 255, 0),
    "b": (0, 0, 255),
    "m": (255, 0, 255),
    "c": (0, 255, 255),
    "w": (255, 255, 255),
}

# ---- tool bar buttons, 16 x 15 ---------------------------------------------------

NEW = """
................
...kkkkkkkk.....
...kwwwwwwkk....
...kwwwwwwkwk...
...kwwwwwwkwwk..
...kwwwwwwkkkkk.
...kwwwwwwwwwwk.
...kwwwwwwwwwwk.
...kwwwwwwwwwwk.
...kwwwwwwwwwwk.
...kwwwwwwwwwwk.
...kwwwwwwwwwwk.
...kwwwwwwwwwwk.
...kkkkkkkkkkkk.
................
"""

OPEN = """
................
................
.kkkk...........
kooook..........
koooookkkkkkk...
kooooooooooook..
kooooooooooook..
koookkkkkkkkkkkk
kookyyyyyyyyyyyk
kokyyyyyyyyyyyk.
kkyyyyyyyyyyyk..
kyyyyyyyyyyyk...
kkkkkkkkkkkk....
................
................
"""

SAVE = """
................
.kkkkkkkkkkkkkk.
.knkwwwwwwwwknk.
.knkwwwwwwwwknk.
.knkwddddddwknk.
.knkwwwwwwwwknk.
.knkwddddddwknk.
.knkwwwwwwwwknk.
.knnkkkkkkkknnk.
.knnnnnnnnnnnnk.
.knnsssssssssnk.
.knnsskksssssnk.
.knnsskksssssnk.
..kkkkkkkkkkkkk.
................
"""

CUT = """
....k......k....
....k......k....
....kd....dk....
.....k....k.....
.....kd..dk.....
......k..k......
......kddk......
.......kk.......
......rkkr......
.....rr..rr.....
..rrrr....rrrr..
.rr..rr..rr..rr.
.r....r..r....r.
.rr..rr..rr..rr.
..rrrr....rrrr..
"""

COPY = """
................
kkkkkk..........
kwwwwkk.........
kwwwwkwk........
kwddwkkkk.......
kwwwwwwwk.......
kwddddkkkkkk....
kwwwwwkwwwwkk...
kwddddkwwwwkwk..
kwwwwwkwddwkkkk.
kkkkkkkwwwwwwwk.
......kwddddddk.
......kwwwwwwwk.
......kwddddddk.
......kkkkkkkkk.
"""

PASTE = """
................
.....kkkkk......
.kkkksdddskkkk..
kooksskkksskook.
kookkkkkkkkkook.
koooooooooooook.
koooooooooooook.
koooookkkkkkkk..
kooookwwwwwwkwk.
kooookwddddwkkkk
kooookwwwwwwwwwk
kooookwdddddddwk
kooookwwwwwwwwwk
.kkkkkwdddddddwk
......kkkkkkkkkk
"""

PRINT = """
................
....kkkkkkkk....
....kwwwwwwk....
....kwddddwk....
....kwwwwwwk....
..kkkkkkkkkkkk..
.kssssssssssssk.
.kwwwwwwwwwwwwk.
.kssssssssssGsk.
.kddddddddddddk.
.kkkwwwwwwwwkkk.
...kwddddddwk...
...kwwwwwwwwk...
...kwddddddwk...
...kkkkkkkkkk...
"""

ABOUT = """
................
....kkkkkkkk....
..kkwwwwwwwwkk..
.kwwwwnnnnwwwwk.
kwwwwnnwwnnwwwwk
kwwwwnnwwnnwwwwk
kwwwwwwwwnnwwwwk
kwwwwwwwnnwwwwwk
.kwwwwwnnwwwwwk.
.kwwwwwwwwwwwwk.
..kkwwwnnwwwkk..
....kwwkkkkk....
...kwwk.........
...kwk..........
...kk...........
"""

PAUSE = """
................
................
....kkk..kkk....
....knk..knk....
....knk..knk....
....knk..knk....
....knk..knk....
....knk..knk....
....knk..knk....
....knk..knk....
....knk..knk....
....knk..knk....
....kkk..kkk....
................
................
"""

# Each button's image is written as toolbar/<name>.xpm and the tool bar table
# names it, so moving a button never hands it another's picture.
TOOLBAR = [
    ("new", NEW),
    ("open", OPEN),
    ("save", SAVE),
    ("cut", CUT),
    ("copy", COPY),
    ("paste", PASTE),
    ("pause", PAUSE),
    ("print", PRINT),
    ("about", ABOUT),
]

# ---- application icon: text arriving in a window ---------------------------------

APP32 = """
................................
................................
................................
......kkkkkkkkkkkkkkkkkkkkkkkkk.
......knnnnnnnnnnnnnnnnnnnnnnnkd
......knnwwwnnnnnnnnnnnnnsnsnnkd
......knnnnnnnnnnnnnnnnnnnnnnnkd
......kkkkkkkkkkkkkkkkkkkkkkkkkd
......kwwwwwwwwwwwwwwwwwwwwwwwkd
......kwwwwwwwwwwwwwwwwwwwwwwwkd
......kwwrrrrrrrrrrrrrrrrrwwwwkd
......kwwwwwwwwwwwwwwwwwwwwwwwkd
......kwwwkwrrrrrrrrrrwwwwwwwwkd
......kwwwkkwwwwwwwwwwwwwwwwwwkd
......kwwwkGkwrrrrrrrrrrrrrrwwkd
......kwwwkGGkwwwwwwwwwwwwwwwwkd
kkkkkkkkkkkGGGkwrrrrrwwwwwwwwwkd
kGGGGGGGGGGGGGGkwwwwwwwwwwwwwwkd
kGGGGGGGGGGGGGGGkwrrrrrrrrrwwwkd
kggggggggggGGGgkwwwwwwwwwwwwwwkd
kkkkkkkkkkkGGgkwrrrrrrrrrrrrwwkd
......kwwwkGgkwwwwwwwwwwwwwwwwkd
......kwwwkgkwrrrrrrwwwwwwwwwwkd
......kwwwkkwwwwwwwwwwwwwwwwwwkd
......kwwwkwrrrrrrrrrrrrrrwwwwkd
......kwwwwwwwwwwwwwwwwwwwwwwwkd
......kwwrrrrrrrkwwwwwwwwwwwwwkd
......kwwwwwwwwwkwwwwwwwwwwwwwkd
......kwwwwwwwwwwwwwwwwwwwwwwwkd
......kkkkkkkkkkkkkkkkkkkkkkkkkd
.......ddddddddddddddddddddddddd
................................
"""

APP16 = """
................
..kkkkkkkkkkkkk.
..knnnnnnnnnsnk.
..kkkkkkkkkkkkk.
..kwwwwwwwwwwwk.
..kkkwrrrrrrwwk.
..kkGkwwwwwwwwk.
..kkGGkrrrrrrwk.
kkkkGGGkwwwwwwk.
kGGGGGGGkrrrrwk.
kkkkGGGkwwwwwwk.
..kkGGkrrrrwwwk.
..kkGkwwwwwwwwk.
..kkkwrrrrrrrwk.
..kwwwwwwwwwwwk.
..kkkkkkkkkkkkk.
"""

# ---- document-type icon: a page of the viewer's red text --------------------------

DOC32 = """
................................
................................
......kkkkkkkkkkkkkkkkkk........
......kwwwwwwwwwwwwwwwwkk.......
......kwwwwwwwwwwwwwwwwkwk......
......kwwwwwwwwwwwwwwwwkwwk.....
......kwwrrrrrrrrrrrwwwkwwwk....
......kwwwwwwwwwwwwwwwwkwwwwk...
......kwwrrrrrrrrrrrrrwkkkkkkk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrrrrrrwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrrwwwwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrrrrrrwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrwwwwwwwwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrrrrrwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrrrrrrwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrwwwwwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrrrrrrrrrwwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwrrrrrrrrwwwwwwwwwwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kwwwwwwwwwwwwwwwwwwwwwwk..
......kkkkkkkkkkkkkkkkkkkkkkkk..
................................
................................
"""

DOC16 = """
................
..kkkkkkkkk.....
..kwwwwwwwkk....
..kwrrrrrwkwk...
..kwwwwwwwkkkk..
..kwrrrrrrrrwk..
..kwwwwwwwwwwk..
..kwrrrrrrrwwk..
..kwwwwwwwwwwk..
..kwrrrrrrrrwk..
..kwwwwwwwwwwk..
..kwrrrrrwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kkkkkkkkkkkk..
................
"""


def parse(art, width, height, name):
    rows = art.strip("\n").split("\n")
    if len(rows) != height:
        sys.exit(f"{name}: {len(rows)} rows, expected {height}")
    for i, row in enumerate(rows):
        if len(row) != width:
            sys.exit(f"{name}: row {i} is {len(row)} wide, expected {width}")
        unknown = set(row) - PALETTE.keys()
        if unknown:
            sys.exit(f"{name}: row {i} uses {''.join(sorted(unknown))}, not in the palette")
    return rows


def xpm(rows, name):
    used = sorted(set("".join(rows)), key=lambda ch: list(PALETTE).index(ch))
    if len(used) > 16:
        sys.exit(f"{name}: {len(used)} colours, at most 16 allowed")
    lines = ["/* XPM */", f"static const char *{name}[] = {{",
             f'"{len(rows[0])} {len(rows)} {len(used)} 1",']
    for ch in used:
        rgb = PALETTE[ch]
        colour = "None" if rgb is None else "#%02X%02X%02X" % rgb
        lines.append(f'"{ch} c {colour}",')
    lines += [f'"{row}",' for row in rows]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    return ("\n".join(lines) + "\n").encode("ascii")


def scaled(rows, size):
    """Nearest-neighbour: each target pixel takes the source pixel under its centre."""
    src = len(rows)
    return ["".join(rows[(y * src) // size][(x * src) // size] for x in range(size))
            for y in range(size)]


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for ch in row:
            rgb = PALETTE[ch]
            raw += bytes((0, 0, 0, 0)) if rgb is None else bytes(rgb + (255,))
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def qrc(names):
    lines = ["<!DOCTYPE RCC>", '<RCC version="1.0">', '<qresource prefix="/images">']
    lines += [f"    <file>{n}</file>" for n in names]
    lines += ["</qresource>", "</RCC>"]
    return ("\n".join(lines) + "\n").encode("ascii")


def build():
    buttons = {name: parse(art, 16, 15, f"button {name}") for name, art in TOOLBAR}
    app32 = parse(APP32, 32, 32, "tellarc32")
    app16 = parse(APP16, 16, 16, "tellarc16")
    doc32 = parse(DOC32, 32, 32, "tellardoc32")
    doc16 = parse(DOC16, 16, 16, "tellardoc16")

    files = {
        "tellarc32.xpm": xpm(app32, "tellarc32"),
        "tellarc16.xpm": xpm(app16, "tellarc16"),
        "tellardoc32.xpm": xpm(doc32, "tellardoc32"),
        "tellardoc16.xpm": xpm(doc16, "tellardoc16"),
    }
    for name, rows in buttons.items():
        files[f"toolbar/{name}.xpm"] = xpm(rows, f"toolbar_{name}")
    files["images.qrc"] = qrc(sorted(files))
    # The 16 px art is drawn for its size; larger ones blow up the 32 px art.
    files["tellarc-16.png"] = png(app16)
    for size in (32, 48, 128):
        files[f"tellarc-{size}.png"] = png(scaled(app32, size))
    return files


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "ui", "images")
    stale = []
    for name, data in build().items():
        path = os.path.join(out, name)
        try:
            with open(path, "rb") as f:
                same = f.read() == data
        except FileNotFoundError:
            same = False
        if same:
            continue
        stale.append(name)
        if not check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    if check and stale:
        sys.exit("out of date, run scripts/make-images.py: " + ", ".join(stale))
    for name in stale:
        print("wrote app/ui/images/" + name)


if __name__ == "__main__":
    main()
