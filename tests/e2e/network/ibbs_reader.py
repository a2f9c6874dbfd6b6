#!/usr/bin/env python3
"""A reader of InterBBS one-liners as another package's wall reads them,
written from the message format alone and sharing no code with the tool.

    ibbs_reader.py msg FILE.msg...     stored messages (the 190-byte header, then the text)
    ibbs_reader.py jam BASE            a JAM base (BASE.jhr, BASE.jdx, BASE.jdt)

Prints one JSON object a line for each message To IBBS1LINE with the subject
"InterBBS Oneliner" that has an Author and a Source line: its sender,
receiver, subject, kludges, Author, Source and Oneliner texts (pipe codes
kept, as a reader that draws them would see them). Other messages are left
out, as those walls leave them out.
"""
import json
import struct
import sys


def cstring(field):
    return field.split(b"\0", 1)[0].decode("cp437")


def body_of(text):
    """Kludges and Author/Source/Oneliner lines of an echomail text."""
    kludges, author, source, oneliners = [], None, None, []
    for line in text.split(b"\r"):
        line = line.lstrip(b"\n")
        if line.startswith(b"\x01"):
            kludges.append(line[1:].decode("cp437"))
            continue
        words = line.decode("cp437")
        key, colon, value = words.partition(":")
        if not colon:
            continue
        value = value[1:] if value.startswith(" ") else value
        if key == "Author" and author is None:
            author = value
        elif key == "Source" and source is None:
            source = value
        elif key == "Oneliner":
            oneliners.append(value)
    return kludges, author, source, oneliners


def report(sender, receiver, subject, text, extra_kludges=()):
    if receiver.upper() != "IBBS1LINE" or subject.upper() != "INTERBBS ONELINER":
        return
    kludges, author, source, oneliners = body_of(text)
    if author is None or source is None:
        return
    print(json.dumps({"from": sender, "to": receiver, "subject": subject,
                      "kludges": list(extra_kludges) + kludges,
                      "author": author, "source": source, "oneliners": oneliners}))


def read_stored(path):
    with open(path, "rb") as f:
        data = f.read()
    # FTS-0001: fromUserName[36] toUserName[36] subject[72] DateTime[20],
    # then thirteen 16-bit words; the text runs to its NUL.
    sender, receiver, subject = cstring(data[0:36]), cstring(data[36:72]), cstring(data[72:144])
    report(sender, receiver, subject, data[190:].split(b"\0", 1)[0])


def read_jam(base):
    headers, index, texts = (open(base + e, "rb").read() for e in (".jhr", ".jdx", ".jdt"))
    for record in range(0, len(index) - 7, 8):
        offset = struct.unpack_from("<I", index, record + 4)[0]
        if offset == 0xFFFFFFFF or headers[offset:offset + 4] != b"JAM\0":
            continue
        subfield_length = struct.unpack_from("<I", headers, offset + 8)[0]
        attribute = struct.unpack_from("<I", headers, offset + 52)[0]
        if attribute & 0x80000000:   # deleted
            continue
        text_offset, text_length = struct.unpack_from("<II", headers, offset + 60)
        fields, at, end = {}, offset + 76, offset + 76 + subfield_length
        kludges = []
        while at + 8 <= end:
            lo_id, _hi_id, length = struct.unpack_from("<HHI", headers, at)
            value = headers[at + 8:at + 8 + length].decode("cp437")
            fields.setdefault(lo_id, value)
            if lo_id == 4:
                kludges.append("MSGID: " + value)
            elif lo_id == 2000:
                kludges.append(value)
            at += 8 + length
        report(fields.get(2, ""), fields.get(3, ""), fields.get(6, ""),
               texts[text_offset:text_offset + text_length], kludges)


def main():
    kind, names = sys.argv[1], sys.argv[2:]
    for name in names:
        read_stored(name) if kind == "msg" else read_jam(name)


if __name__ == "__main__":
    main()
