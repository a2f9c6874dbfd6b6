#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz-corpus/.

Run by hand when a target's input layout changes; the seeds are committed.
Each seed is laid out as FuzzedDataProvider reads it: strings of random
length from the front (a backslash doubled, a backslash and one more byte
ending the string), integers and flags from the back, the rest in between.
"""
import os
import sys

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz-corpus")


def text(value: bytes) -> bytes:
    """A string for ConsumeRandomLengthString: ended by a backslash and ';'."""
    return value.replace(b"\\", b"\\\\") + b"\\;"


def seed(front: bytes, tail: list) -> bytes:
    """`tail` lists the integers in the order they are consumed (from the end)."""
    return front + bytes(reversed(tail))


def crlf(lines) -> bytes:
    return b"".join(line + b"\r\n" for line in lines)


def door_sys(port: bytes, name: bytes, end=b"\r\n") -> bytes:
    lines = [port] + [b"0"] * 8 + [name, b"0"]
    return b"".join(line + end for line in lines)


def door32(comm_type: bytes, handle: bytes, real_name: bytes, alias: bytes, node: bytes, end=b"\r\n") -> bytes:
    lines = [comm_type, handle, b"38400", b"Some BBS", b"1", real_name, alias, b"100", b"60", b"1", node]
    return b"".join(line + end for line in lines)


def wall_lines():
    return [b"", b"hello wall", b"  two  spaces  ", b"x" * 42, b"\xb0\xb1\xb2 cp437 \xdb\xdc",
            b"The quick brown fox jumps over the lazy dog", b"a", b"ab", b"abc"] + [b"line %d" % k for k in range(8)]


def stats_line(count: int, name: bytes) -> bytes:
    if count <= 220:
        return bytes([count + 32, 32]) + name
    high = count // 220
    return bytes([32 + count - 220 * high, 32 + high]) + name


SEEDS = {
    "dropfile": {
        "com1": seed(text(b"1") + door_sys(b"COM1:", b"Test Caller"), [0, 0]),
        "local_lf": seed(text(b"0") + door_sys(b"COM0:", b"sysop", b"\n"), [0, 0]),
        "hex_node": seed(text(b"$ff") + door_sys(b"COM2", b"X"), [0, 0]),
        "short": seed(text(b"255") + b"COM", [0, 0]),
        "talvenor": seed(text(b"7") + text(b"/nonexistent/bbs/") + door_sys(b"COM0:", b"Y"), [1, 0]),
        "bad_node": seed(text(b"7a") + door_sys(b"COM1:", b"Z"), [0, 0]),
        "named_door_sys": seed(text(b"4") + door_sys(b"COM2:", b"Named"), [0, 1]),
        "door32_telnet": seed(text(b"7") + door32(b"2", b"5", b"Real Name", b"Handle", b"7"), [0, 2]),
        "door32_local_lf": seed(text(b"3") + door32(b"0", b"0", b"Sysop", b"", b"3", b"\n"), [0, 2]),
        "door32_bad_node": seed(text(b"3") + door32(b"1", b"9", b"Real", b"Alias", b"4"), [0, 2]),
        "door32_no_name": seed(text(b"1") + b"2\r\n5\r\n", [0, 2]),
    },
    "access": {
        "both": seed(text(b"Test Caller") + text(crlf([b"Sysop", b"TEST CALLER", b"x" * 60])) + crlf([b"Bad Guy"]),
                     [1, 1]),
        "notop_only": seed(text(b"bob") + text(crlf([b"alice", b"BOB"])), [1, 0]),
        "noadd_only": seed(text(b"bob") + text(b"") + b"BOB\nalice\n", [0, 1]),
        "empty_files": seed(text(b"") + text(b""), [1, 1]),
        "sixty": seed(text(b"name 55") + text(crlf([b"name %d" % k for k in range(60)])), [1, 0]),
    },
    "stats": {
        "three": seed(text(b"bob") + crlf([stats_line(5, b"alice"), stats_line(221, b"bob"), stats_line(1, b"carol")]),
                      [0, 1]),
        "new_writer": seed(text(b"dave") + crlf([stats_line(3, b"alice")]), [0, 1]),
        "hidden": seed(text(b"alice") + text(crlf([b"ALICE"])) + crlf([stats_line(32000, b"alice"),
                                                                      stats_line(32767, b"bob")]), [1, 1]),
        "none": seed(text(b"first"), [0, 0]),
        "twelve": seed(text(b"w7") + crlf([stats_line(k * 3 + 1, b"w%d" % k) for k in range(12)]), [0, 1]),
        "long_names": seed(text(b"A" * 30) + crlf([stats_line(9, b"A" * 30), stats_line(9, b"B" * 30)]), [0, 1]),
        # Once found faults: a damaged count counted up into byte 26, an own
        # count of six characters, a name's escape sequence on the screen.
        "regress_damaged": seed(text(b"Caller") + crlf([b"%\x20Before", b"\x19\x20Caller", b"!\x20After"]), [0, 1]),
        "regress_negative_own": seed(text(b"Caller") + crlf([b"\x20\xffCaller"]), [0, 1]),
        "regress_control_name": seed(text(b"x") + crlf([b"%\x20Bad\x1b[2J\x07name"]), [0, 1]),
        # A caller with no name is the writer of every line of two bytes or fewer.
        "regress_empty_name": seed(text(b"") + crlf([b"!\x20", b"", b"\x01", b"!\x20Named"]), [0, 1]),
    },
    "wall": {
        "style%d" % style: seed(crlf(wall_lines()), [style, 1]) for style in range(1, 16)
    },
    "editor": {
        "hello": seed(b"hello world", [1]),
        "backspaces": seed(b"abc\x08\x08d\x08\x08\x08\x08x", [1]),
        "too_long": seed(b"y" * 50, [1]),
        "controls": seed(b"\x00H\x1b[A\x7f\xfe\x01a", [1]),
        "todays_keys": seed(b"abc\x7f\x7f\x1b[D\x1b[3~\x1bOP\x1b[[A\x1b[1;5Cd\x00K\x1bx", [1]),
        "barred": seed(b"never posted", [0]),
        "empty": seed(b"", [1]),
    },
}
# The remote targets: the early bytes, then actions, each chosen by a byte
# from the back (kind % 8: 0-2 a turn, 3 noise, 4 a hang-up mid-turn, 5-6 a
# stall, 7 a signal). A turn's answer is Y when its flag byte is odd, else
# one of y N n CR space (index % 5); its typed line is the next string.
TURN, NOISE, HANG_UP, STALL, SIGNAL = 0, 3, 4, 5, 7
ANSWER_Y, ANSWER_y, ANSWER_N, ANSWER_n = [1], [0, 0], [0, 1], [0, 2]


def remote(early: bytes, actions: list) -> bytes:
    """`actions`: (kind, answer flags or count, typed or sent bytes)."""
    front = text(early)
    tail = []
    for kind, chosen, sent in actions:
        tail.append(kind)
        tail.extend(chosen)
        if sent is not None:
            front += text(sent)
    return seed(front, tail)


REMOTE = {
    "post": remote(b"", [(TURN, ANSWER_Y, b"hello from afar"), (TURN, ANSWER_N, b"")]),
    "two_posts": remote(b"", [(TURN, ANSWER_Y, b"first"), (TURN, ANSWER_y, b"abc\x08\x08second"),
                              (TURN, ANSWER_n, b"")]),
    "typed_ahead": remote(b"YYYjunk\r", [(TURN, ANSWER_Y, b"a line after the drain"), (TURN, ANSWER_n, b"")]),
    # Regression: a 1000-character paste lost its Enter in the full ring.
    "long_paste": remote(b"", [(TURN, ANSWER_Y, bytes(33 + i % 94 for i in range(1000))), (TURN, ANSWER_N, b"")]),
    # Regression: each backspace's echo is 15 bytes, while 15 more come in:
    # the ring overflowed and the Enter was lost (the caller is now held back).
    "backspace_paste": remote(b"", [(TURN, ANSWER_Y, b"ab\x08" * 300), (TURN, ANSWER_N, b"")]),
    "stall_mid_line": remote(b"", [(TURN, ANSWER_Y, b"x" * 200), (STALL, [59], None), (TURN, ANSWER_N, b"")]),
    "hang_up": remote(b"", [(HANG_UP, [], b"unfinished")]),
    "signal_at_prompt": remote(b"", [(TURN, ANSWER_Y, b"before the end"), (SIGNAL, [0], None)]),
    "noise": remote(b"", [(NOISE, [], b"Y\x1b[A\x1b[1;5Cok\rqq"), (TURN, ANSWER_N, b"")]),
    "enter_only": remote(b"", [(TURN, ANSWER_Y, b""), (TURN, ANSWER_N, b"")]),
}
SEEDS["remote"] = REMOTE
SEEDS["remote_telnet"] = dict(REMOTE, **{
    "negotiation": remote(b"\xff\xfb\x01\xff\xfd\x03",
                          [(NOISE, [], b"Y\xff\xfa\x18\x00ANSI\xff\xf0hi\xff\xff\r\x00"), (TURN, ANSWER_N, b"")]),
    "cr_lf": remote(b"", [(NOISE, [], b"Yline\r\n"), (TURN, ANSWER_N, b"")]),
    "open_command": remote(b"\xff", [(TURN, ANSWER_Y, b"after an open command"), (TURN, ANSWER_N, b"")]),
    # What real clients answer to the door's offers (inetutils-telnet, busybox).
    "inetutils_opening": remote(b"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00",
                                [(TURN, ANSWER_Y, b"hello"), (TURN, ANSWER_N, b"")]),
    "busybox_opening": remote(b"\xff\xfd\x01\xff\xfd\x03\xff\xfe\x03\xff\xfe\x00\xff\xfc\x00",
                              [(TURN, ANSWER_Y, b"hello"), (TURN, ANSWER_N, b"")]),
    "unasked_compression": remote(b"", [(NOISE, [], b"\xff\xfa\x56\xff\xf0x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15"),
                                        (TURN, ANSWER_Y, b"after"), (TURN, ANSWER_N, b"")]),
    "data_255": remote(b"", [(TURN, ANSWER_Y, b"\xff\xfe\xff"), (TURN, ANSWER_N, b"")]),
    # Regression (of the harness): compression started unasked and a deflate
    # stream that never ends takes every later byte, so nothing answers the
    # prompt and no new cycle comes; the caller waited for one for minutes
    # while the banner ran. He goes on after two banner frames, and hangs up.
    "compressed_forever": remote(b"", [(NOISE, [], b"\xff\xfa\x56\xff\xf0x\x9c\xcbHine\r\x00"),
                                       (TURN, ANSWER_Y, b"swallowed"), (TURN, ANSWER_N, b"")]),
})
SEEDS["wall"]["missing"] = seed(b"", [3, 0])
SEEDS["wall"]["long_line"] = seed(crlf([b"w" * 100, b"v" * 61, b"u" * 62]), [15, 1])
# A hand-edited wall whose control bytes once reached the caller's terminal:
# the escape sequence put the next character at row 99, column 99.
SEEDS["wall"]["regress_control_bytes"] = seed(crlf([b"\x1b[99;99Hgone", b"tab\there", b"\x08\x08\x08back", b"\x07\x01\x1f"]),
                                             [4, 1])



def le16(value: int) -> bytes:
    return value.to_bytes(2, "little")


def le32(value: int) -> bytes:
    return value.to_bytes(4, "little")


def stored_message(sender: bytes, date: bytes, attribute: int, body: bytes, to=b"All", subject=b"hi") -> bytes:
    """A stored message (n.msg): the 190-byte header, the text, its NUL."""
    header = sender.ljust(36, b"\0") + to.ljust(36, b"\0") + subject.ljust(72, b"\0") + date.ljust(20, b"\0")
    header += b"".join(le16(word) for word in (0, 0, 1, 0, 1, 0, 0, 21, 0, 0, 0, attribute, 0))
    return header + body + b"\0"


def jam_base(messages) -> tuple:
    """A JAM base's .jhr, .jdx and .jdt for (sender, msgid, attribute, text[, receiver, subject]) messages."""
    headers = b"JAM\0" + le32(0) + le32(0) + le32(len(messages)) + le32(0xFFFFFFFF) + le32(1)
    headers = headers.ljust(1024, b"\0")
    index = texts = b""
    for sender, msgid, attribute, body, *names in messages:
        receiver, subject = names if names else (b"All", b"hi")
        fields = b""
        for number, data in ((2, sender), (3, receiver), (6, subject), (4, msgid), (2000, b"CHRS: UTF-8 4")):
            fields += le16(number) + le16(0) + le32(len(data)) + data
        index += le32(0) + le32(len(headers))
        header = b"JAM\0" + le16(1) + le16(0) + le32(len(fields))
        for value in (0, 0, 0xFFFFFFFF, 0, 0, 0, 1798041597, 0, 0, 1, attribute, 0, len(texts), len(body), 0xFFFFFFFF, 0):
            header += le32(value)
        headers += header + fields
        texts += body
    return headers, index, texts


ECHO = b"\x01MSGID: 21:1/102 00000001\r\x01CHRS: UTF-8 4\rcaf\xc3\xa9 \x1b[31mred\r--- x\r * Origin: y (21:1/102)\r"
ONE_LINER = (b"\x01MSGID: 21:3/110 5f3a9b21\rAuthor: |15Alice\rSource: |09Far |15Away\rOneliner: |14hello " + b"y" * 60 +
             b"\rOneliner: \x1b[2Jsecond\r--- x\r * Origin: y (21:3/110)\r")
SEEDS["netmsg"] = {
    "post": stored_message(b"Red Fox", b"23 Dec 26  15:59:57", 0x0100, ECHO),
    "one_liner": stored_message(b"Alice", b"23 Dec 26  15:59:57", 0x0100, ONE_LINER, b"IBBS1LINE", b"InterBBS Oneliner"),
    "high_water": stored_message(b"CrashMailII", b"23 Dec 26  15:59:57", 0x0009, b""),
    "no_end": stored_message(b"Red Fox", b"23 Dec 26  15:59:57", 0, b"x" * 300)[:-1],
    "short": b"Red Fox\0" * 10,
}
TWO_POSTS = jam_base([(b"Red Fox", b"21:1/102 1", 0x01000000, ECHO), (b"Eve", b"21:1/103 2", 0x80000000, b"gone\r")])
JAM_ONE_LINER = jam_base([(b"Alice", b"21:3/110 3", 0x01000000, ONE_LINER, b"IBBS1LINE", b"InterBBS Oneliner")])
SEEDS["netjam"] = {
    "two_posts": text(TWO_POSTS[0]) + text(TWO_POSTS[1]) + TWO_POSTS[2],
    "one_liner": text(JAM_ONE_LINER[0]) + text(JAM_ONE_LINER[1]) + JAM_ONE_LINER[2],
    "empty": text(jam_base([])[0]) + text(b""),
}

# The whole sync: byte 0 chooses the store (bit 0: JAM) and the bar list
# (bit 1); then *.MSG messages, each its name's spelling and its bytes, or
# a JAM base's three files.
FUTURE = b"\x01MSGID: 21:1/104 00000009\r\x01VEXOGRAPH: 999999999999\rfrom the future\r"
BARRED = b"\x01MSGID: 21:1/103 00000001\rbuy cheap stuff\r"
ZONED = b"\x01MSGID: 21:1/105 00000002\r\x01TZUTC: -0700\rfrom los angeles\r"
OURS = b"\x01MSGID: 21:1/101 00000001\rclaims to be ours\r"
NOID = b"no msgid at all\r * Origin: somewhere (21:2/7)\r"
SEEDS["netimport"] = {
    "msg_hostile": b"\x02" + b"".join(
        bytes([spelling]) + text(stored_message(sender, date, 0x0008, body))
        for spelling, sender, date, body in (
            (0, b"Red Fox", b"23 Dec 26  15:59:57", ECHO),
            (1, b"Time Lord", b"31 Dec 79  23:59:59", FUTURE),
            (2, b"Spam Bot", b"23 Dec 26  16:00:00", BARRED),
            (3, b"West Coast", b"23 Dec 26  08:00:00", ZONED),
            (4, b"Impostor", b"23 Dec 26  16:00:01", OURS),
            (5, b"Someone", b"23 Dec 26  16:00:02", NOID),
        )),
    "msg_damaged": b"\x00" + bytes([0]) + text(stored_message(b"Red Fox", b"sometime", 0, ECHO))
                   + bytes([1]) + text(b"short") + bytes([2]) + text(stored_message(b"Cut", b"23 Dec 26  15:59:57", 0, b"x")[:-1]),
}
BASE = jam_base([(b"Red Fox", b"21:1/102 1", 0x01000000, ECHO), (b"Time Lord", b"21:1/104 9", 0x01000000, FUTURE),
                 (b"Spam Bot", b"21:1/103 1", 0x01000000, BARRED), (b"Eve", b"21:1/106 2", 0x80000000, b"gone\r")])
SEEDS["netimport"]["jam_hostile"] = b"\x03" + text(BASE[0]) + text(BASE[1] * 3) + BASE[2]


def main():
    for target, seeds in SEEDS.items():
        directory = os.path.join(TOP, target)
        os.makedirs(directory, exist_ok=True)
        for name, content in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
