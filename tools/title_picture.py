#!/usr/bin/env python3
"""Draws the door's title picture and writes it into wall/title.cpp.

The picture is composed here as an 80x24 grid of cells (a code page 437
character and an IBM colour each), checked against the door's screen map,
and encoded as one ANSI stream: cursor positions instead of runs of spaces,
colour changes only where the next character shows them. The stream is cut
into chunks of 117 bytes (the door's picture chunk) and written as C++
string literals between the markers in wall/title.cpp.

Run by hand after changing the art:

    python3 tools/title_picture.py            # rewrites wall/title.cpp
    python3 tools/title_picture.py --check    # fails if title.cpp is stale
    python3 tools/title_picture.py --preview  # shows the picture on a UTF-8 terminal
"""

import argparse
import pathlib
import re
import sys

COLUMNS, ROWS = 80, 24
CHUNK = 117

# IBM text colours.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DARK, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)

# Code page 437 glyphs the art is made of.
LIGHT, MEDIUM, DENSE = 0xB0, 0xB1, 0xB2          # shades
FULL, LOWER, LEFT, RIGHT, UPPER = 0xDB, 0xDC, 0xDD, 0xDE, 0xDF
SQUARE, DOT = 0xFE, 0xFA
HLINE, VLINE = 0xC4, 0xB3

# One cell per screen position, 1-based; None is a cell the cleared screen
# already shows (a space on black).
grid = [[None] * (COLUMNS + 1) for _ in range(ROWS + 1)]


def put(column, row, text, colour, background=BLACK):
    """Writes text (bytes, or one glyph number) from (column, row) rightwards."""
    if isinstance(text, int):
        text = bytes([text])
    elif isinstance(text, str):
        text = text.encode("latin-1")
    for i, byte in enumerate(text):
        assert 1 <= column + i <= COLUMNS and 1 <= row <= ROWS, (column + i, row)
        grid[row][column + i] = (byte, colour, background)


def put_run(column, row, glyphs, colours):
    """Writes glyphs with one colour each (lists of equal length)."""
    assert len(glyphs) == len(colours)
    for i, (glyph, colour) in enumerate(zip(glyphs, colours)):
        put(column + i, row, glyph, colour)


def shine(length, palette):
    """A colour ramp that rises from both ends to the middle of a run."""
    colours = []
    for i in range(length):
        distance = min(i, length - 1 - i)          # from the nearer end
        colours.append(palette[min(distance * len(palette) // (length // 2 + 1),
                                   len(palette) - 1)])
    return colours


# --------------------------------------------------------------- the art

def draw_title_bar():
    # Row 1: the door's name spaced out in dark grey with grey dots between
    # the letters, a grey hyphen parting VEXo from GRAPH.
    put(11, 1, b"\xfa-", DARK)
    for column, letter in zip((13, 17, 21, 25, 31, 35, 39, 43, 47), "VEXoGRAPH"):
        put(column, 1, letter, DARK)
    for column in (15, 19, 23, 33, 37, 41, 45):
        put(column, 1, DOT, GREY)
    put(28, 1, "-", GREY)
    put(48, 1, b"-\xfa", DARK)
    # Shaded bars run in from the screen's edges and brighten towards the
    # name; on the right the bar thins to a line over the top-ten panel.
    put_run(1, 1, [LIGHT, LIGHT, MEDIUM, MEDIUM, DENSE, DENSE, FULL, FULL, LEFT],
            [DARK, BLUE, BLUE, LBLUE, LBLUE, CYAN, CYAN, LCYAN, CYAN])
    put_run(51, 1, [RIGHT, FULL, FULL, DENSE, DENSE, MEDIUM, MEDIUM, LIGHT, LIGHT],
            [CYAN, LCYAN, CYAN, CYAN, LBLUE, LBLUE, BLUE, BLUE, DARK])
    put(61, 1, bytes([HLINE] * 19) + bytes([SQUARE]), DARK)


def draw_credits():
    # Row 2: who wrote the door and who drew the picture.
    put(11, 2, "CODE:", DARK)
    put(16, 2, "SiLVERFiN", GREY)
    put(43, 2, "ANSi:", DARK)
    put(48, 2, "MoX", GREY)
    # The dashed rule between the two credits.
    put(26, 2, b"\xfa-" + bytes([HLINE] * 12) + b"-\xfa", DARK)


def draw_wall_frame():
    # A bevelled frame round the wall area (rows 4-20, columns 10-51), one
    # blank column inside it, lit from the top left: the top edge and the
    # left side catch the light, the right side and the foot lie in shade,
    # and a soft shadow falls to the right.
    put_run(8, 3, [LOWER] * 46, shine(46, [CYAN, LCYAN, LCYAN, WHITE]))
    put_run(8, 21, [UPPER] * 46, shine(46, [DARK, BLUE, BLUE, LBLUE]))
    left = [LCYAN, LCYAN, LCYAN, CYAN, CYAN, CYAN, CYAN, LBLUE, LBLUE, LBLUE,
            LBLUE, BLUE, BLUE, BLUE, BLUE, DARK, DARK]
    right = [LBLUE, LBLUE, LBLUE, LBLUE, BLUE, BLUE, BLUE, BLUE, BLUE, BLUE,
             BLUE, BLUE, DARK, DARK, DARK, DARK, DARK]
    for k in range(17):
        row = 4 + k
        put(8, row, FULL, left[k])
        put(53, row, FULL, right[k])
        put(54, row, MEDIUM, DARK)
    put(54, 21, LIGHT, DARK)


def draw_top_ten_panel():
    # Row 3: the panel's title in a cyan shade run, set between two short
    # rules.
    put_run(62, 3, list(b".:TOP LiNERS:."),
            [CYAN] * 7 + [LCYAN, LCYAN, WHITE, LCYAN] + [CYAN] * 3)
    put(59, 3, bytes([SQUARE, HLINE]), BLUE)
    put(77, 3, bytes([HLINE, SQUARE]), BLUE)
    # Row 4: a rule under the title, the count column marked with '#'.
    put_run(60, 4, [HLINE] * 17, shine(17, [DARK, BLUE, LBLUE, CYAN]))
    put(78, 4, "#", DARK)
    # Rows 5-14: rank labels and the empty slots that names and counts are
    # written over; column 61 stays blank between them.
    for rank in range(1, 11):
        row = rank + 4
        put(59, row, b"\xfa" + str(rank).encode() if rank < 10 else b"10", CYAN)
        put(62, row, b"\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe", DARK)
        put(76, row, DOT, GREY)
        put(77, row, b"\xfe\xdc\xfe", DARK)
    # Row 15: the rule that closes the table.
    put_run(60, 15, [HLINE] * 17, shine(17, [DARK, BLUE, LBLUE, CYAN]))


def draw_bricks():
    # Rows 16-20 under the panel: a stretch of brick wall in running bond,
    # each course a shade darker and sparser than the one above, so the wall
    # crumbles into the dark towards the foot.
    courses = [
        (16, DENSE, CYAN, 0, ()),
        (17, DENSE, LBLUE, 2, ()),
        (18, MEDIUM, LBLUE, 0, ()),
        (19, MEDIUM, BLUE, 2, (4,)),
        (20, LIGHT, BLUE, 0, (1, 3)),
    ]
    for row, glyph, colour, offset, missing in courses:
        brick = 0
        column = 59 - offset
        while column <= 79:
            for c in range(column, column + 3):
                if 59 <= c <= 79 and brick not in missing:
                    put(c, row, glyph, colour)
            brick += 1
            column += 4


def draw_banner_row():
    # Row 22: the dark-grey rule with the question in it; columns 8-53 are
    # exactly what the empty frame puts back after a line entry.
    put(2, 22, b"\xfa--\xc4\xc4\xc4", DARK)
    put(8, 22, b"\xc4" * 9 + b"--[WANNA ADD TO THE WaLL]-" + b"\xc4" * 11, DARK)
    # The totals: label and the field the total is written over.
    put(54, 22, "TOTAL", GREY)
    put(59, 22, SQUARE, DARK)
    put(60, 22, "LiNES", GREY)
    put(65, 22, SQUARE, DARK)
    put(66, 22, "WRiTTEN:", GREY)
    put(74, 22, b"[\xfa\xfa\xfa\xfa\xfa]", DARK)


def draw_prompt_row():
    # Row 23: the prompt, and the caller's own count as the top-ten panel
    # draws it, with the field still empty until the panel fills it.
    put(27, 23, b"\xfa[y/N]\xfa", DARK)
    put(68, 23, "YOURS:", GREY)
    put(74, 23, b"[\xfa\xfa\xfa\xfa\xfa]", DARK)


def compose():
    draw_title_bar()
    draw_credits()
    draw_wall_frame()
    draw_top_ten_panel()
    draw_bricks()
    draw_banner_row()
    draw_prompt_row()


# --------------------------------------------------------------- checks

def check_screen_map():
    """The fixed texts and free areas the rest of the door relies on."""
    def text(column, row, count):
        return bytes(grid[row][c][0] if grid[row][c] else 0x20
                     for c in range(column, column + count))

    def colour(column, row):
        return grid[row][column][1]

    def blank(column, row):
        cell = grid[row][column]
        return cell is None or (cell[0] == 0x20 and cell[2] == BLACK)

    assert text(11, 1, 39) == (b"\xfa-V \xfa E \xfa X \xfa o  -  G \xfa R \xfa A "
                               b"\xfa P \xfa H-\xfa"), text(11, 1, 39)
    assert text(11, 2, 5) == b"CODE:" and text(43, 2, 5) == b"ANSi:"
    assert text(62, 3, 14) == b".:TOP LiNERS:."
    assert text(78, 4, 1) == b"#"
    for row in range(4, 21):
        for column in range(10, 52):
            assert blank(column, row), ("wall area", column, row)
    for rank in range(1, 11):
        row = rank + 4
        assert text(59, row, 2) == (b"\xfa%d" % rank if rank < 10 else b"10")
        assert blank(61, row)
        assert text(62, row, 18) == (b"\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe"
                                     b"\xdf\xfe\xdc\xfe\xfa\xfe\xdc\xfe")
    assert text(8, 22, 46) == (b"\xc4" * 9 + b"--[WANNA ADD TO THE WaLL]-"
                               + b"\xc4" * 11)
    assert all(colour(c, 22) == DARK for c in range(2, 54))
    assert text(54, 22, 27) == b"TOTAL\xfeLiNES\xfeWRiTTEN:[\xfa\xfa\xfa\xfa\xfa]"
    assert text(27, 23, 7) == b"\xfa[y/N]\xfa"
    # What the refusal message covers and then blanks must hold nothing else.
    for column in range(6, 56):
        assert 27 <= column <= 33 or blank(column, 23), ("refusal line", column)
    for column in range(1, COLUMNS + 1):
        assert blank(column, 24), ("notice row", column)


# --------------------------------------------------------------- encoding

def sgr(state, want):
    """The SGR sequence from state (bright, fg, bg) to want, or b""."""
    if state == want:
        return b""
    bright, fg, bg = want
    ansi = [0, 4, 2, 6, 1, 5, 3, 7]       # IBM blue-green-red to ANSI red-green-blue
    params = []
    if state is None or (state[0] and not bright):
        # Intensity ends only with a full reset; colours are then given again
        # so that the terminal's own defaults never show.
        params = ["0"] + (["1"] if bright else []) + ["3%d" % ansi[fg], "4%d" % ansi[bg]]
    else:
        if bright and not state[0]:
            params.append("1")
        if fg != state[1]:
            params.append("3%d" % ansi[fg])
        if bg != state[2]:
            params.append("4%d" % ansi[bg])
    return b"\x1b[" + ";".join(params).encode() + b"m"


def encode():
    out = bytearray(b"\x1b[0;37;40m\x1b[2J")
    state = (False, GREY, BLACK)           # what the terminal shows now
    cursor = None                          # (column, row) or None when unknown
    for row in range(1, ROWS + 1):
        column = 1
        while column <= COLUMNS:
            cell = grid[row][column]
            if cell is None or (cell[0] == 0x20 and cell[2] == BLACK):
                column += 1
                continue
            if cursor != (column, row):
                gap = column - cursor[0] if cursor and cursor[1] == row else None
                goto = b"\x1b[%d;%dH" % (row, column)
                if gap is not None and 0 < gap < len(goto) and state[2] == BLACK:
                    out += b" " * gap       # spaces are cheaper than a jump
                else:
                    out += goto
            byte, fg, bg = cell
            want = (fg > 7, fg % 8, bg)
            if byte == 0x20:
                want = (state[0], state[1], bg)   # a space shows only its background
            elif byte == FULL:
                want = (want[0], want[1], state[2])  # a full block hides it
            out += sgr(state, want)
            state = want
            out.append(byte)
            # After the last column the cursor waits to wrap: always jump.
            cursor = (column + 1, row) if column < COLUMNS else None
            column += 1
    out += b"\x1b[23;1H\x1b[0m"
    return bytes(out)


def check_stream(stream):
    assert stream.startswith(b"\x1b[0;37;40m\x1b[2J")
    assert stream.endswith(b"\x1b[23;1H\x1b[0m")
    assert b"\r" not in stream and b"\n" not in stream
    rest = re.sub(rb"\x1b\[(?:[0-9]+(?:;[0-9]+)*m|[0-9]+;[0-9]+H|2J)", b"", stream)
    assert b"\x1b" not in rest, "an escape sequence the picture may not use"
    for params in re.findall(rb"\x1b\[([0-9;]*)m", stream):
        for p in params.split(b";"):
            n = int(p)
            assert n in (0, 1) or 30 <= n <= 37 or 40 <= n <= 47, n


# --------------------------------------------------------------- output

def cpp_literal(data):
    """C++ string literals for bytes, one source line of about 72 columns each.

    A \\x escape takes every hex digit that follows it, so a literal is
    closed after any \\x escape that a hex digit would follow."""
    lines, line = [], '"'
    for i, byte in enumerate(data):
        if 0x20 <= byte < 0x7F and byte not in (0x22, 0x5C):
            piece = chr(byte)
        elif byte == 0x22 or byte == 0x5C:
            piece = "\\" + chr(byte)
        else:
            piece = "\\x%02x" % byte
            following = data[i + 1:i + 2]
            if following and chr(following[0]) in "0123456789abcdefABCDEF":
                piece += '" "'
        line += piece
        if len(line) >= 70 and i + 1 < len(data):
            lines.append(line + '"')
            line = '"'
    lines.append(line + '"')
    return lines


BEGIN = "// --- picture begins: written by tools/title_picture.py, do not edit by hand\n"
END = "// --- picture ends\n"


def generated_block(stream):
    chunks = [stream[i:i + CHUNK] for i in range(0, len(stream), CHUNK)]
    out = [BEGIN,
           "// %d bytes in %d chunks.\n" % (len(stream), len(chunks)),
           "constinit const Text<117> titlePicture[] = {\n"]
    for chunk in chunks:
        literal = cpp_literal(chunk)
        for j, line in enumerate(literal):
            out.append("    " + line + ("," if j == len(literal) - 1 else "") + "\n")
    out += ["};\n", END]
    return "".join(out)


def preview(stream):
    """The stream as a UTF-8 terminal shows code page 437."""
    shown = bytearray()
    for byte in stream:
        shown += bytes([byte]).decode("cp437").encode("utf-8") if byte >= 0x80 else bytes([byte])
    sys.stdout.buffer.write(bytes(shown) + b"\n\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="fail if wall/title.cpp does not hold this picture")
    parser.add_argument("--preview", action="store_true",
                        help="show the picture on this (UTF-8) terminal")
    parser.add_argument("--raw", metavar="FILE", help="also write the raw stream to FILE")
    args = parser.parse_args()

    compose()
    check_screen_map()
    stream = encode()
    check_stream(stream)
    if args.raw:
        pathlib.Path(args.raw).write_bytes(stream)
    if args.preview:
        preview(stream)
        return 0

    source = pathlib.Path(__file__).resolve().parent.parent / "wall" / "title.cpp"
    text = source.read_text(encoding="ascii")
    begin, end = text.index(BEGIN), text.index(END) + len(END)
    updated = text[:begin] + generated_block(stream) + text[end:]
    if args.check:
        if updated != text:
            print("wall/title.cpp holds another picture: run tools/title_picture.py",
                  file=sys.stderr)
            return 1
        return 0
    source.write_text(updated, encoding="ascii")
    print("%d bytes in %d chunks" % (len(stream), -(-len(stream) // CHUNK)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
