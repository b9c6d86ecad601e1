#!/usr/bin/env python3
"""Writes the large and awkward files that the desktop scenarios and the
open benchmark give the viewer. Every file is made the same way each time,
and its last line says it is the last, so a check can look for it.

  make-file.py rtf-log CHARS OUT        RTF like the viewer saves received text
  make-file.py text-log BYTES OUT       plain-text lines
  make-file.py long-line BYTES OUT      plain text: one line of BYTES characters
  make-file.py fonts FAMILIES OUT       RTF: each run in a font family of its own
  make-file.py colliding-runs RUNS OUT  RTF: runs whose formats differ in fields
                                        that a shift-and-xor hash maps alike
  make-file.py regex-lines LINES OUT    lines 'aaa...ab' that (a+)+$ backtracks on

The last line of rtf-log and text-log is LAST_LINE(n), with n the number of
lines; long-line ends with LONG_LINE_END.
"""
import sys

LINE_CHARS = 79  # and a paragraph end: 80 characters a line in the document
ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 ,.;:-=+()"
LONG_LINE_END = " END OF THE LONG LINE"


def last_line(n):
    return f"LAST LINE {n:09d} " + "z" * (LINE_CHARS - 25)


def line(k):
    # Every line different from its neighbours, as received output is.
    body = "".join(ALPHABET[(k * 7 + j * 13 + k // 3) % len(ALPHABET)]
                   for j in range(10, LINE_CHARS))
    return f"{k:09d} " + body


def lines(count):
    # Lines repeat with a period of a few thousand; building each one is the
    # slow part, so they are made once.
    period = 3 * len(ALPHABET) * 7
    cache = [line(k)[10:] for k in range(period)]
    for k in range(count - 1):
        yield f"{k:09d} " + cache[k % period]
    yield last_line(count)


def rtf_header(colour_table="\\red128\\green0\\blue0;"):
    return ("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl{\\f0\\fnil\\fcharset0 Monospace;}}\n"
            "{\\colortbl;" + colour_table + "}\n\\pard\\plain\n")


def rtf_log(chars, out):
    # The viewer's own save of received text: dark red in the default font,
    # one \par per line.
    count = max(1, chars // (LINE_CHARS + 1))
    out.write(rtf_header())
    out.write("\\f0\\fs20\\cf1\\highlight0\\b0\\i0\\strike0\\ulnone\\nosupersub ")
    for text in lines(count):
        out.write(text + "\\par\n")
    out.write("}\n")


def text_log(size, out):
    count = max(1, size // (LINE_CHARS + 1))
    for text in lines(count):
        out.write(text + "\n")


def long_line(size, out):
    chunk = (ALPHABET * 1000)[:65536]
    left = size - len(LONG_LINE_END)
    while left > 0:
        out.write(chunk[:left])
        left -= len(chunk)
    out.write(LONG_LINE_END + "\n")


def fonts(families, out):
    out.write("{\\rtf1\\ansi\\deff0{\\fonttbl")
    for i in range(families):
        out.write(f"{{\\f{i}\\fnil\\fcharset0 Family {i};}}")
    out.write("}\n")
    for i in range(families):
        out.write(f"\\f{i} w{i} ")
        if i % 8 == 7:
            out.write("\\par\n")
    out.write("\\par\n" + last_line(families) + "\\par\n}\n")


def colliding_runs(runs, out):
    out.write("{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;}\n")
    for k in range(1, runs + 1):
        out.write(f"{{\\highlight{(k & 0x7fffff) << 8}\\chcbpat{k & 0x7fffff} x}}")
        if k % 40 == 0:
            out.write("\\par\n")
    out.write("\\par\n" + last_line(runs) + "\\par\n}\n")


def regex_lines(count, out):
    for _ in range(count):
        out.write("a" * 40 + "b\n")


KINDS = {
    "rtf-log": rtf_log,
    "text-log": text_log,
    "long-line": long_line,
    "fonts": fonts,
    "colliding-runs": colliding_runs,
    "regex-lines": regex_lines,
}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in KINDS or not sys.argv[2].isdigit():
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[3], "w", encoding="ascii", newline="\n", buffering=1 << 20) as out:
        KINDS[sys.argv[1]](int(sys.argv[2]), out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
