#!/usr/bin/env bash
# Renders the README's pictures of the door's screen into docs/images/:
# the title picture, and the wall with a full top ten in a word style, a
# sweep style and the wave.
#
# The door directory is made the way a BBS fills it: a history of posts in
# the log, then the 17 lines of the wall posted by running the built door
# once per caller (keys on a pipe), then the statistics rebuilt from the
# log by the sysop tool. The tool's `screen` command draws the door's screen
# through the door's own code, in the style asked for; ansilove turns the
# code page 437 ANSI into PNG.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/need-packages.sh" g++ cmake make libcli11-dev nlohmann-json3-dev libtelnet-dev zlib1g-dev ansilove
build="$top/build/pictures"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXOGRAPH_TESTS=OFF >/dev/null
cmake --build "$build" --target vexograph vexograph-sysop -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
door="$work/door"
mkdir -p "$door" "$work/bbs/NODE1"
cp "$build/vexograph" "$door/vexograph"
sysop() { "$build/sysop/vexograph-sysop" -d "$door" "$@"; }
export LANG=C LC_ALL=C TALVENOR="$work/bbs"

# Earlier posts, so that the top ten has counts to rank.
writers=("Neon Hex" "Blue Static" "Vortex" "Cyan Ghost" "Lord Modem" "ZeroCool99"
         "Phosphor" "Dial Tone" "Night Owl" "Byte Bandit" "Carrier Lost" "ANSi Kid")
counts=(412 297 251 188 143 120 97 64 41 28 12 5)
for i in "${!writers[@]}"; do
  for ((n = 1; n <= counts[i]; n++)); do
    printf '%s: an older line, number %d\r\n' "${writers[i]}" "$n"
  done
done >"$door/VEXOGRAM.LOG"

# The wall as callers wrote it, oldest first: each line posted by the door.
post() {
  printf 'COM0:\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n%s\r\n0\r\n' "$1" >"$work/bbs/NODE1/DOOR.SYS"
  printf 'Y%s\rN' "$2" | "$door/vexograph" 1 >/dev/null
}
post "Vortex"       "first!"
post "Lord Modem"   "who still runs a 2400 baud modem?"
post "Cyan Ghost"   "me. and proud of it"
post "Neon Hex"     "new ANSI pack drops friday"
post "Phosphor"     "green screens forever"
post "Blue Static"  "anyone up for a game tonight?"
post "Night Owl"    "3am and the node is still busy"
post "Dial Tone"    "BRB, mom needs the phone line"
post "Vortex"       "the file area is looking good, sysop"
post "ZeroCool99"   "greetz to all the night crew"
post "Byte Bandit"  "upload ratio 1:3, be nice"
post "Neon Hex"     "\\o/ 412 lines and counting \\o/"
post "Blue Static"  "who ate my message base?"
post "Carrier Lost" "NO CARRIER"
post "Cyan Ghost"   "keep the wall clean, people"
post "ANSi Kid"     "just learned to draw with block chars"
post "Lord Modem"   "see you all on the other side"
sysop rebuild-stats >/dev/null

images="$top/docs/images"
mkdir -p "$images"
render() {   # name, then the tool's screen options
  local name=$1
  shift
  sysop screen "$@" >"$work/$name.ans"
  ansilove -q -o "$images/$name.png" "$work/$name.ans" >/dev/null
  echo "docs/images/$name.png"
}
render title --title
render wall-word --style 5 --caller "Cyan Ghost"
render wall-sweep --style 11 --caller "Cyan Ghost"
render wall-wave --style 15 --caller "Cyan Ghost"
