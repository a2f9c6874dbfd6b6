#!/usr/bin/env python3
"""Every file the repository tracks has its line in CODE-MAP.md, and every
line names files that are there.

A row's first cell names its files in backticks: a path; `dir/name.h/.cpp`
for a header and its source; a bare name after a path for another file in
the same folder; a folder ending in '/' or a '*' pattern for files alike.
Run from the test suite with the top directory; without a git checkout
there is nothing to compare against and the test is skipped (77).
"""
import fnmatch
import re
import subprocess
import sys


def named_patterns(cell):
    patterns = []
    folder = ""
    for item in re.findall(r"`([^`]+)`", cell):
        if "/" not in item and folder:
            item = folder + item
        pair = re.fullmatch(r"(.*)\.(\w+)/\.(\w+)", item)
        if pair:
            patterns += [pair.group(1) + "." + pair.group(2), pair.group(1) + "." + pair.group(3)]
        elif item.endswith("/"):
            patterns.append(item + "*")
        else:
            patterns.append(item)
        folder = item[: item.rfind("/") + 1] if "/" in item else folder
    return patterns


def main():
    top = sys.argv[1]
    try:
        tracked = subprocess.run(["git", "-C", top, "ls-files"], check=True, capture_output=True,
                                 text=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        print("not a git checkout: no tracked files to hold CODE-MAP.md to")
        return 77
    tracked = [path for path in tracked if path]
    with open(top + "/CODE-MAP.md", encoding="utf-8") as code_map:
        rows = [line for line in code_map if line.startswith("| `")]
    covered = set()
    faults = []
    for row in rows:
        for pattern in named_patterns(row.split("|")[1]):
            matched = [path for path in tracked if fnmatch.fnmatchcase(path, pattern)]
            if not matched:
                faults.append("CODE-MAP.md names %s, which the repository does not hold" % pattern)
            covered.update(matched)
    faults += ["%s has no line in CODE-MAP.md" % path for path in tracked if path not in covered]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
