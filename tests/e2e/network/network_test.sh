#!/usr/bin/env bash
# tests/e2e/network/network_test.sh DOOR SYSOP_TOOL msg|jam
#
# One wall across three BBSes on this machine, carried by the real engine
# and set up exactly as docs/NETWORK.md says, with its files: a hub and two
# leaves, each with its own door directory, crashmail (the tosser) and binkd
# (the mailer; the hub's listens on 127.0.0.1 on a free port, the leaves'
# events call it), each event the guide's wall-event script. The leaves'
# clocks are in Tokyo and Los Angeles. Callers post through the running door on
# every system, in bursts that cross before any sync; the sysops run their
# events; then every wall must show the same lines in the same order, each
# post once, every area must hold them as InterBBS one-liners that a reader
# of the format reads, and a hostile foreign post in the form earlier
# versions of the wall sent (escape sequences, 300 characters) must arrive
# as clean text of at most 42 characters. A second cycle with
# nothing new changes no file; a sync killed with SIGKILL at random points
# loses nothing and sends nothing twice; no foreign writer ever enters a
# BBS's log or statistics.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
door_program=$(realpath "$1")
sysop=$(realpath "$2")
format=$3

for tool in binkd crashmail crashwrite python3; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "SKIP: $tool is not installed (scripts/test.sh installs binkd and crashmail)"
    exit 77
  fi
done
binkd=$(command -v binkd || echo /usr/sbin/binkd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vexograph-network.XXXXXX")
chmod 755 "$work"
hub_binkd=""
# Run as root where Debian's binkd made its ftn user, the systems work as the
# guide sets them up: the BBS's user (one made for this run) in the group
# ftn, the spool the group's, the hub's binkd as ftn, every event, post and
# toss as the BBS's user. Elsewhere everything runs as the one user.
bbs_user=""
if [ "$(id -u)" -eq 0 ] && getent passwd ftn >/dev/null && getent group ftn >/dev/null; then
  bbs_user="vxnet$$"
  useradd --no-create-home --user-group --shell /usr/sbin/nologin "$bbs_user"
  usermod -a -G ftn "$bbs_user"
else
  echo "   not root, or no ftn user (Debian's binkd makes it): all runs as $(id -un)"
fi
as_bbs() { if [ -n "$bbs_user" ]; then runuser -u "$bbs_user" -- "$@"; else "$@"; fi; }
as_ftn() { if [ -n "$bbs_user" ]; then runuser -u ftn -- "$@"; else "$@"; fi; }
cleanup() {
  if [ -n "$hub_binkd" ]; then kill "$hub_binkd" 2>/dev/null || true; wait "$hub_binkd" 2>/dev/null || true; fi
  if [ -n "$bbs_user" ]; then userdel "$bbs_user" 2>/dev/null || true; groupdel "$bbs_user" 2>/dev/null || true; fi
  if [ "${KEEP_NETWORK_TEST:-}" = "" ]; then rm -rf "$work"; else echo "left in $work"; fi
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# ------------------------------------------------------------ the systems

# The guide's files (docs/network/), as a sysop copies them: each system's
# root stands for /, so its paths move under it; the hub is on loopback at
# a free port; the second leaf is the first with its own address, password
# and name; and for the JAM run the area's store is JAM, as the guide says.
guide=$(cd "$(dirname "$0")/../../../docs/network" && pwd)
mkdir -p "$work/bin"
# A copy, not a link: the BBS's user runs it from the events, and the
# checkout it was built in may be one only root can enter.
cp "$sysop" "$work/bin/vexograph-sysop"
export PATH="$work/bin:$PATH:/usr/sbin"

systems=(hub leafa leafb)
declare -A address=([hub]=21:1/100 [leafa]=21:1/101 [leafb]=21:1/102)
declare -A kind=([hub]=hub [leafa]=leaf [leafb]=leaf)
# The leaves keep their clocks in zones 17 hours apart: the post made last
# is the newest on every wall all the same.
declare -A zone=([hub]=UTC [leafa]=Asia/Tokyo [leafb]=America/Los_Angeles)

place() {   # place SYSTEM FILE: the guide's file for that system's kind, with its paths under the root
  local s=$1 root=$work/$1
  sed -e "s|/var/spool/ftn|$root/var/spool/ftn|g" -e "s|/var/log/binkd|$root/var/log/binkd|g" \
      -e "s|/etc/binkd|$root/etc/binkd|g" -e "s|/etc/crashmail|$root/etc/crashmail|g" \
      -e "s|/srv/bbs/doors/vexograph|$root/door|g" \
      -e "s|hub.example.org:24554|127.0.0.1:$port|" -e "s|^iport 24554|iport $port|" \
      "$guide/${kind[$s]}/$2" |
    if [ "$s" = leafb ]; then
      sed -e 's|21:1/101|21:1/102|g' -e 's|WallPass101|WallPass102|' -e 's|The Cyan Ghost|The Red Fox|g'
    else cat; fi |
    if [ "$format" = jam ]; then
      sed -e 's|^\(AREA "VEXOGRAPH" [^ ]*\) MSG |\1 JAM |' -e 's|^format  msg|format  jam|'
    else cat; fi
}

make_system() {
  local s=$1 root=$work/$1
  mkdir -p "$root"/var/spool/ftn/{inb,outb,tmp,tmp-inb,insecure,packets,bad,msg} "$root"/var/log/binkd \
    "$root"/etc/{binkd,crashmail} "$root"/door "$root"/bbs/NODE1
  cp "$door_program" "$root/door/vexograph"
  place "$s" crashmail.prefs >"$root/etc/crashmail/crashmail.prefs"
  place "$s" binkd.cfg >"$root/etc/binkd/binkd.cfg"
  place "$s" VEXONET.CFG >"$root/door/VEXONET.CFG"
  cp "$guide/${kind[$s]}/wall-event" "$root/door/wall-event"   # as it stands: its paths are given below
  if [ -n "$bbs_user" ]; then
    # The guide's commands, under this system's root.
    chown -R ftn:ftn "$root/var/spool/ftn" && chmod 2775 "$root/var/spool/ftn"
    find "$root/var/spool/ftn" -mindepth 1 -type d -exec chmod 2770 {} +
    chown ftn:adm "$root/var/log/binkd" && chmod 750 "$root/var/log/binkd"
    chgrp ftn "$root/etc/crashmail" && chmod 2775 "$root/etc/crashmail"
    chgrp ftn "$root/etc/binkd/binkd.cfg" && chmod 640 "$root/etc/binkd/binkd.cfg"
    chown -R "$bbs_user:" "$root/door" "$root/bbs"
    chmod 755 "$root"
  fi
}

for s in "${systems[@]}"; do make_system "$s"; done

area() { echo "$work/$1/var/spool/ftn/msg/VEXOGRAPH"; }
prefs() { echo "$work/$1/etc/crashmail/crashmail.prefs"; }
net() {   # net SYSTEM COMMAND: the sysop's net command on that system, with its VEXONET.CFG
  TZ=${zone[$1]} vexograph-sysop -d "$work/$1/door" net "$2" >>"$work/$1/net.out" 2>&1 ||
    { cat "$work/$1/net.out"; fail "net $2 on $1"; }
}
# crashmail names its packets by the second: events on one system close
# together can reuse the name of a packet not yet sent and overwrite it,
# which a real schedule, minutes apart, never does. Each event starts in a
# later second than the one the last event on its system ended in (a tenth
# of a second into it, as crashmail's clock, time(), may lag the one date
# reads by a tick). Within an event the scripts keep their own gaps.
declare -A last_run=()
later_second() {
  while [ "$(date +%s%N)" -lt $(((${last_run[$1]:-0} + 1) * 1000000000 + 100000000)) ]; do sleep 0.02; done
}
event() {   # event SYSTEM: the guide's wall-event script, run as cron runs it for the BBS's user
  later_second "$1"
  as_bbs env PATH="$PATH" TZ="${zone[$1]}" DOOR="$work/$1/door" BINKD_CFG="$work/$1/etc/binkd/binkd.cfg" \
    CRASHMAIL_PREFS="$(prefs "$1")" timeout 120 sh "$work/$1/door/wall-event" >>"$work/$1/event.out" 2>&1 ||
    { tail -20 "$work/$1/event.out"; fail "the wall event on $1"; }
  last_run[$1]=$(date +%s)
}
crash() {   # crash SYSTEM COMMAND...: crashmail by hand, as a sysop tosses a packet dir
  later_second "$1"
  # shellcheck disable=SC2086 # the command's words
  as_bbs sh -c "umask 007; exec crashmail $2 SETTINGS $(prefs "$1")" >>"$work/$1/crashmail.out" 2>&1 ||
    fail "crashmail $2 on $1"
  last_run[$1]=$(date +%s)
}
start_hub() {   # the hub's binkd, as Debian's service runs it (as ftn, with the guide's umask)
  as_ftn sh -c "umask 007; exec $(command -v binkd) -s $work/hub/etc/binkd/binkd.cfg" >>"$work/hub/binkd.out" 2>&1 &
  hub_binkd=$!
  for _ in $(seq 100); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the hub's binkd does not listen on port $port"
}
stop_hub() { kill "$hub_binkd"; wait "$hub_binkd" 2>/dev/null || true; hub_binkd=""; }

# Every sysop's event once: the leaves hand the hub their posts, the hub
# tosses (forwarding each leaf's to the other) and scans its own, the
# leaves fetch what the hub has for them.
cycle() {
  event leafa; event leafb
  event hub
  event leafa; event leafb
}

# post SYSTEM NODE CALLER LINE...: a caller on that node posts the lines
# through the door.
post() {
  local s=$1 n=$2 caller=$3 keys="" line
  shift 3
  mkdir -p "$work/$s/bbs/NODE$n"
  printf 'COM0:\r\n38400\r\n8\r\n1\r\nY\r\nY\r\nY\r\nY\r\nLoopback\r\n%s\r\n' "$caller" >"$work/$s/bbs/NODE$n/DOOR.SYS"
  for line in "$@"; do keys+="Y$line"$'\r'; done
  keys+=N
  [ -z "$bbs_user" ] || chown -R "$bbs_user:" "$work/$s/bbs"
  printf '%s' "$keys" | as_bbs env TZ="${zone[$s]}" TALVENOR="$work/$s/bbs" timeout 60 "$work/$s/door/vexograph" "$n" \
    >/dev/null 2>&1 ||
    fail "the door on $s did not post for $caller"
}

wall() { tr -d '\r' <"$work/$1/door/VEXOGRAM.DAT"; }

# ------------------------------------------------------------- the test

step "joining: every sysop's first sync"
for s in "${systems[@]}"; do net "$s" sync; done
start_hub
post leafb 1 "Early Bird" "said before the network was quiet"
cycle

step "bursts on every system, crossing before any sync"
pids=()
post_burst() { post "$1" 1 "$2" "$3 one" "$3 two" "$3 three" "$3 four"; }
post_burst hub "Hub Caller" "hub says" & pids+=($!)
post_burst leafa "Cyan Ghost" "leaf a says" & pids+=($!)
post_burst leafb "Red Fox" "leaf b says" & pids+=($!)
post leafa 2 "Night Owl" "a second writer on leaf a" & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

step "a hostile post in the earlier versions' form, and another package's one-liner in UTF-8"
hostile=$'\e[2J\e[1;31mEvil \e]0;pwned\a'"$(printf 'x%.0s' $(seq 300))"
printf '%s\r' "$hostile" >"$work/hostile.txt"
mkdir -p "$work/hostile"
crashwrite DIR "$work/hostile" FROMNAME "Mallory" FROMADDR 21:1/4 TOADDR 21:1/100 TONAME All SUBJECT "VEXoGRAPH one-liner" \
  AREA VEXOGRAPH ORIGIN "Somewhere else (21:1/4)" TEXT "$work/hostile.txt" >/dev/null
# and a German sysop's greeting in UTF-8, which every wall shows in code page 437
printf '\001CHRS: UTF-8 4\rAuthor: |15Jens\rSource: |09K\303\266ln\rOneliner: |14Gr\303\274\303\237e aus K\303\266ln\r' \
  >"$work/utf8.txt"
sleep 1   # crashwrite names its packet by the second too
crashwrite DIR "$work/hostile" FROMNAME "Jens" FROMADDR 21:1/5 TOADDR 21:1/100 TONAME IBBS1LINE SUBJECT "InterBBS Oneliner" \
  AREA VEXOGRAPH ORIGIN "Koeln (21:1/5)" TEXT "$work/utf8.txt" >/dev/null
[ -z "$bbs_user" ] || chown -R "$bbs_user:" "$work/hostile"
crash hub "TOSSDIR $work/hostile NOSECURITY"

cycle
# The hub's sync in this cycle ran before the leaves' posts of the cycle's
# own export were tossed there only if they crossed; one more quiet cycle
# lets every post reach every wall.
cycle

step "every wall the same, each post once"
expected_posts=("said before the network was quiet"
  "hub says one" "hub says two" "hub says three" "hub says four"
  "leaf a says one" "leaf a says two" "leaf a says three" "leaf a says four"
  "leaf b says one" "leaf b says two" "leaf b says three" "leaf b says four"
  "a second writer on leaf a")
clean_hostile="Evil $(printf 'x%.0s' $(seq 37))"
greeting=$'Gr\x81\xe1e aus K\x94ln'   # ü, ß and ö in code page 437
for s in "${systems[@]}"; do
  [ "$(wall "$s" | wc -l)" -eq 17 ] || fail "$s's wall does not hold 17 lines"
  [ "$(wall "$s")" = "$(wall hub)" ] || { wall hub; echo ---; wall "$s"; fail "$s's wall differs from the hub's"; }
  for line in "${expected_posts[@]}" "$clean_hostile" "$greeting"; do
    n=$(wall "$s" | grep -cxF -- "$line" || true)
    [ "$n" -eq 1 ] || { wall "$s"; fail "$s's wall shows \"$line\" $n times"; }
  done
  if wall "$s" | LC_ALL=C grep -q $'[\x01-\x1f\x7f]'; then fail "$s's wall holds control bytes"; fi
  awk 'length($0) > 42 { exit 1 }' <(wall "$s") || fail "$s's wall holds a line longer than 42"
done
# Each system's own burst keeps its order.
for who in "hub says" "leaf a says" "leaf b says"; do
  [ "$(wall hub | grep -F "$who" | tr '\n' '|')" = "$who one|$who two|$who three|$who four|" ] ||
    fail "the order of \"$who\" is not kept"
done

step "every area holds the posts as InterBBS one-liners another reader reads"
for s in "${systems[@]}"; do
  if [ "$format" = msg ]; then
    python3 "$here/ibbs_reader.py" msg "$(area "$s")"/*.msg
  else
    python3 "$here/ibbs_reader.py" jam "$(area "$s")"
  fi >"$work/$s.read"
  python3 - "$work/$s.read" "${expected_posts[@]}" <<'PY' || fail "$s's area does not hold every post as a one-liner"
import json, sys
# Each BBS's name as its VEXONET.CFG gives it (bbsname), or its origin's text.
source = {"Hub Caller": "The Hub BBS", "Cyan Ghost": "The Cyan Ghost", "Night Owl": "The Cyan Ghost",
          "Early Bird": "The Red Fox", "Red Fox": "The Red Fox"}
posts = {}
for line in open(sys.argv[1]):
    message = json.loads(line)
    for text in message["oneliners"]:
        posts.setdefault(text, []).append(message)
for wanted in sys.argv[2:]:
    assert len(posts.get(wanted, [])) == 1, (wanted, posts.get(wanted))
    message = posts[wanted][0]
    assert message["to"] == "IBBS1LINE" and message["subject"] == "InterBBS Oneliner", message
    assert message["author"] == message["from"] and message["source"] == source[message["author"]], message
PY
done

step "foreign writers stay out of the logs and statistics"
declare -A own=([hub]="Hub Caller" [leafa]="Cyan Ghost|Night Owl" [leafb]="Early Bird|Red Fox")
for s in "${systems[@]}"; do
  for f in VEXOGRAM.LOG VEXOGRAM.STS; do
    for writer in "Hub Caller" "Cyan Ghost" "Night Owl" "Early Bird" "Red Fox" "Mallory" "Jens"; do
      if grep -qF "$writer" "$work/$s/door/$f"; then
        [[ "|${own[$s]}|" == *"|$writer|"* ]] || fail "$writer, not a caller of $s, is in $s's $f"
      fi
    done
  done
done

step "a quiet cycle changes no file"
snapshot() {
  local s
  for s in "${systems[@]}"; do
    (cd "$work/$s" && find door var/spool/ftn/msg -type f ! -name '*.LCK' ! -name '*.out' -print0 | sort -z |
      xargs -0 sha256sum)
    (cd "$work/$s" && find door var/spool/ftn/msg ! -name '*.out' -printf '%p %T@\n' | sort)
  done
}
before=$(snapshot)
cycle
after=$(snapshot)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") || true; fail "a quiet cycle changed files"; }

step "sync killed at random points, then run again"
kill_lines=()
killed=0
for round in $(seq 12); do
  kill_lines+=("round $round on leaf a")
  post leafa 1 "Cyan Ghost" "round $round on leaf a"
  TZ=${zone[leafa]} "$sysop" -d "$work/leafa/door" net sync >/dev/null 2>&1 &
  victim=$!
  # Kills from a quarter of a millisecond after the start on, doubling each
  # round: whatever a sync takes on this machine and under this load, some
  # land while it runs (before, between and after its writes).
  delay_us=$(((250 << (round - 1)) + RANDOM % 250))
  sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
  kill -9 "$victim" 2>/dev/null || true
  status=0
  wait "$victim" 2>/dev/null || status=$?
  [ "$status" -eq 137 ] && killed=$((killed + 1))
done
echo "   $killed of 12 syncs were killed before they ended"
[ "$killed" -gt 0 ] || fail "no sync was killed while it ran: the kill came too late every time"
net leafa sync
net leafa sync
# Every post is in the area exactly once, and on the wall once.
count_in_area() {   # the messages whose Oneliner line reads so
  if [ "$format" = msg ]; then
    cat "$(area leafa)"/*.msg | tr '\0\r' '\n\n' | grep -cxF -- "Oneliner: $1" || true
  else
    # Only messages the index names: a killed write may leave text that no
    # message holds.
    python3 - "$(area leafa)" "$1" <<'PY'
import struct, sys
base, wanted = sys.argv[1], b"Oneliner: " + sys.argv[2].encode()
headers, index, texts = (open(base + e, "rb").read() for e in (".jhr", ".jdx", ".jdt"))
count = 0
for record in range(0, len(index) - 7, 8):
    offset = struct.unpack_from("<I", index, record + 4)[0]
    if offset == 0xFFFFFFFF:
        continue
    text_offset, text_length = struct.unpack_from("<II", headers, offset + 60)
    count += texts[text_offset:text_offset + text_length].split(b"\r").count(wanted)
print(count)
PY
  fi
}
for line in "${kill_lines[@]}"; do
  n=$(count_in_area "$line")
  [ "$n" -eq 1 ] || fail "\"$line\" is in leaf a's area $n times after the killed syncs"
done
cycle
for s in "${systems[@]}"; do
  for line in "${kill_lines[@]}"; do
    n=$(wall "$s" | grep -cxF -- "$line" || true)
    [ "$n" -eq 1 ] || { wall "$s"; fail "$s's wall shows \"$line\" $n times after the killed syncs"; }
  done
  [ "$(wall "$s")" = "$(wall hub)" ] || fail "$s's wall differs from the hub's after the killed syncs"
done
step "the post made last, in Los Angeles, is the newest on every wall"
post leafa 1 "Cyan Ghost" "tokyo posts first"
cycle
post leafb 1 "Red Fox" "los angeles posts last"
cycle
for s in "${systems[@]}"; do
  [ "$(wall "$s" | tail -2 | tr '\n' '|')" = "tokyo posts first|los angeles posts last|" ] ||
    { wall "$s"; fail "$s's wall does not end with the last two posts in the order they were made"; }
done
stop_hub

if [ "$format" = jam ]; then
  step "a newsreader's view of leaf a's base through jamnntpd"
  if command -v jamnntpd >/dev/null 2>&1 || [ -x /usr/sbin/jamnntpd ]; then
    nntp_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$work/nntp/wide"
    # Debian's jamnntpd 1.3 for 64-bit machines takes each index record as 16
    # bytes where the format (and crashmail, and this system) has 8: it counts
    # a base's messages as half the index's length and looks up message n at
    # record 2(n-1), so it shows every other message of any base, crashmail's
    # own as well, and none of its settings changes that. So the base is
    # served twice: as it is, where the messages jamnntpd shows must be
    # exactly the ones at the records it reads, each as written; and as a copy
    # whose index gives each record a 16-byte slot, where every message must
    # show as written. A jamnntpd that reads 8-byte records shows the base as
    # it is in full, and then the copy is not needed.
    base=$(area leafa)
    cp "$base.jhr" "$base.jdt" "$base.jlr" "$work/nntp/wide/"
    python3 -c 'import sys; x = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b"".join(x[i:i + 8] + b"\xff" * 8 for i in range(0, len(x) - 7, 8)))' \
      "$base.jdx" "$work/nntp/wide/VEXOGRAPH.jdx"
    printf 'VEXOGRAPH A 21:1/101 %s\nWIDEINDEX A 21:1/101 %s\n' "$base" "$work/nntp/wide/VEXOGRAPH" >"$work/nntp/groups"
    printf '127.0.0.1 A A\n' >"$work/nntp/allow"
    : >"$work/nntp/users"
    # No character translation: the texts come as the base holds them.
    printf 'read * unknown-8bit\npost * ""\n' >"$work/nntp/xlat"
    (cd "$work/nntp" && exec "$(command -v jamnntpd || echo /usr/sbin/jamnntpd)" -p "$nntp_port" -g groups -a allow \
      -u users -x xlat -l nntp.log -noecholog) &
    nntpd=$!
    # Each post written here also still carries its order stamp after
    # crashmail's scans. Its date need not: crashmail reads the date's bytes as
    # signed characters and writes it back shifted (docs/NETWORK.md), which is
    # told.
    wall leafa >"$work/nntp/wall"
    python3 - "$nntp_port" "$base" "$work/nntp/wall" <<'PY' || { kill "$nntpd"; fail "jamnntpd does not show leaf a's base as written"; }
import email.utils, re, socket, struct, sys, time
port, base, wall_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]

# The base's messages by index record, read here by the format: None where a
# record names no message (or a deleted one), else the sender and the text.
headers, index, texts = (open(base + e, "rb").read() for e in (".jhr", ".jdx", ".jdt"))
def subfields(at, length):
    fields, end = [], at + length
    while at + 8 <= end:
        fid, size = struct.unpack_from("<H2xI", headers, at)
        fields.append((fid, headers[at + 8:at + 8 + size]))
        at += 8 + size
    return fields
messages = []
for record in range(0, len(index) - 7, 8):
    offset = struct.unpack_from("<I", index, record + 4)[0]
    attribute = struct.unpack_from("<I", headers, offset + 52)[0] if offset != 0xFFFFFFFF else 0x80000000
    if attribute & 0x80000000:
        messages.append(None)
        continue
    length, = struct.unpack_from("<I", headers, offset + 8)
    text_offset, text_length = struct.unpack_from("<II", headers, offset + 60)
    fields = subfields(offset + 76, length)
    sender = next((d for f, d in fields if f == 2), b"")
    utf8 = any(f == 2000 and d.startswith(b"CHRS: UTF-8") for f, d in fields)
    text = texts[text_offset:text_offset + text_length]
    messages.append({"sender": sender, "lines": [l for l in text.split(b"\r") if l], "utf8": utf8})
base_number, = struct.unpack_from("<I", headers, 20)
assert len(messages) > 17, "leaf a's base holds %d messages" % len(messages)

for _ in range(50):
    try:
        s = socket.create_connection(("127.0.0.1", port), 5)
        break
    except OSError:
        time.sleep(0.1)
f = s.makefile("rwb")
f.readline()
def command(line):
    f.write(line.encode() + b"\r\n"); f.flush()
    return f.readline().decode()
def article(number):
    """The article's head (as text) and its body lines, unflowed, as bytes."""
    if not command("ARTICLE %d" % number).startswith("220"):
        return None
    lines = []
    while (line := f.readline().rstrip(b"\r\n")) != b".":
        lines.append(line[1:] if line.startswith(b".") else line)
    head = [l.decode("latin-1") for l in lines[:lines.index(b"")]]
    body = []
    for line in lines[lines.index(b"") + 1:]:
        line = line[1:] if line.startswith(b" ") else line     # space-stuffed
        if body and body[-1].endswith(b" ") and body[-1] != b"-- ":
            body[-1] += line                                    # a soft break
        else:
            body.append(line)
    return head, body

def view(group, stride):
    """Every article of the group, checked against the message at the index
    record that jamnntpd reads for it (stride records apart); the articles."""
    reply = command("GROUP " + group).split()
    assert reply[0] == "211", reply
    count, first, last = int(reply[1]), int(reply[2]), int(reply[3])
    assert count == len(messages) // stride and first == base_number and last == first + count - 1, \
        "%s: %s articles of %d messages from number %d, reading every %s record" \
        % (group, reply[1:4], len(messages), base_number, stride)
    shown = []
    for number in range(first, last + 1):
        expected, got = messages[(number - first) * stride], article(number)
        if expected is None:
            assert got is None, "%s: article %d names no message in the base" % (group, number)
            continue
        assert got is not None, "%s: article %d is not shown" % (group, number)
        head, body = got
        sender = [h[12:] for h in head if h.startswith("X-JAM-From: ")]
        assert sender and sender[0].encode("latin-1").startswith(expected["sender"] + b" <"), \
            "%s: article %d is from %r, the message is %r's" % (group, number, sender, expected["sender"])
        assert body == expected["lines"], \
            "%s: article %d shows %r, the message holds %r" % (group, number, body, expected["lines"])
        shown.append((head, body, expected["utf8"]))
    return shown

# The base as it is: which records jamnntpd reads is told by its count.
reply = command("GROUP VEXOGRAPH").split()
stride = 1 if reply[0] == "211" and int(reply[1]) == len(messages) else 2
direct = view("VEXOGRAPH", stride)
every = direct if stride == 1 else view("WIDEINDEX", 1)
assert len(every) == sum(1 for m in messages if m)

# Every wall line is in a message shown; leaf a's own posts keep their stamps.
bodies = set()
checked, shifted = 0, []
for head, body, utf8 in every:
    # A one-liner's text as a wall shows it: the line after its key, without
    # pipe colour codes.
    for l in body:
        text = l.decode("utf-8" if utf8 else "cp437", "replace")
        bodies.add(text)
        if text.startswith("Oneliner: "):
            bodies.add(re.sub(r"\|(0[0-9]|1[0-9]|2[0-3])", "", text[len("Oneliner: "):]))
    stamp = [l.split(b": ")[1] for l in body if l.startswith(b"\x01VEXOGRAPH: ")]
    date = [h[6:] for h in head if h.startswith("Date: ")]
    if "X-JAM-Attributes: Local Sent TypeEcho" in head:
        assert stamp, "a post of leaf a's own lost its order stamp: %r" % body
        shifted.append(int(email.utils.parsedate_to_datetime(date[0]).timestamp() - int(stamp[0])))
        checked += 1
wall = [l for l in open(wall_file, encoding="cp437").read().split("\n") if l]
missing = [l for l in wall if l not in bodies]
assert not missing, "wall lines in no message jamnntpd shows: %r" % missing
assert checked > 0, "no post of leaf a's own was found"
print("   %d messages in the base; jamnntpd shows %d of them, each as written%s; every wall line; %d of leaf a's own"
      " posts with their stamps, %d of those dated off by crashmail's scan (by %s s)"
      % (len(messages), len(direct),
         "" if stride == 1 else " (those at the records it reads), and all %d with 16-byte index records" % len(every),
         checked, sum(1 for d in shifted if d), sorted(set(shifted))))
PY
    kill "$nntpd"; wait "$nntpd" 2>/dev/null || true
  else
    echo "   jamnntpd is not installed: the newsreader's view is not checked (Debian's package jamnntpd)"
  fi
fi

echo "1 passed, 0 failed"
