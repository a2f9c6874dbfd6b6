#!/usr/bin/env bash
# Builds the door and runs it in this terminal for a local caller, on a demo
# BBS home under out/demo: a DOOR.SYS for node 1 (COM0:, a demo caller) and
# a door directory with the program and its data files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The demo's caller sits at this terminal: without one no key would ever come
# and the door would wait at its prompt for good.
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "scripts/demo.sh: the demo runs the door for a caller at this terminal, but standard input or output" \
    "is not a terminal; run it in a terminal window of 80x25 (README: Hooking it to your BBS shows how a BBS starts the door)" >&2
  exit 1
fi
"$top/scripts/need-packages.sh" g++ cmake make libcli11-dev nlohmann-json3-dev libtelnet-dev zlib1g-dev
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DVEXOGRAPH_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target vexograph -j"$(nproc)" >/dev/null

demo="$top/out/demo"
mkdir -p "$demo/bbs/NODE1" "$demo/door"
# The data files live beside the program, so the demo gets a copy of its own.
cp "$top/build/release/vexograph" "$demo/door/vexograph"
[ -f "$demo/bbs/NODE1/DOOR.SYS" ] || cp "$top/demo/DOOR.SYS" "$demo/bbs/NODE1/DOOR.SYS"
[ -f "$demo/door/VEXOGRAM.DAT" ] || cp "$top/demo/VEXOGRAM.DAT" "$demo/door/VEXOGRAM.DAT"
TALVENOR="$demo/bbs" exec "$demo/door/vexograph" 1
