#!/usr/bin/env bash
# tests/e2e/network/network_test.sh DOOR SYSOP_TOOL msg|jam
#
# One wall across three BBSes on this machine, carried by the real engine:
# a hub and two leaves, each with its own door directory, crashmail (the
# tosser) and binkd (the mailer; the hub listens on 127.0.0.1 on a free port,
# the leaves poll it and quit). Callers post through the running door on
# every system, in bursts that cross before any sync; the sysops run their
# events; then every wall must show the same lines in the same order, each
# post once, and a hostile foreign post (escape sequences, 300 characters)
# must arrive as clean text of at most 42 characters. A second cycle with
# nothing new changes no file; a sync killed with SIGKILL at random points
# loses nothing and sends nothing twice; no foreign writer ever enters a
# BBS's log or statistics.
set -euo pipefail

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
hub_binkd=""
cleanup() {
  if [ -n "$hub_binkd" ]; then kill "$hub_binkd" 2>/dev/null || true; wait "$hub_binkd" 2>/dev/null || true; fi
  if [ "${KEEP_NETWORK_TEST:-}" = "" ]; then rm -rf "$work"; else echo "left in $work"; fi
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

systems=(hub leafa leafb)
declare -A address=([hub]=99:1/1 [leafa]=99:1/2 [leafb]=99:1/3)
declare -A node=([hub]=00010001 [leafa]=00010002 [leafb]=00010003)

# ------------------------------------------------------------ the systems

make_system() {
  local s=$1 root=$work/$1
  mkdir -p "$root"/{door,bbs/NODE1,inbound,insecure,outbound,tmp,packets,bad,msgbase}
  cp "$door_program" "$root/door/vexograph"
  local area_type=MSG
  [ "$format" = jam ] && area_type=JAM
  local peers=() p
  for p in "${systems[@]}"; do
    [ "$p" = "$s" ] && continue
    if [ "$s" = hub ] || [ "$p" = hub ]; then peers+=("$p"); fi
  done
  {
    echo "SYSOP \"Sysop of $s\""
    echo "LOGFILE \"$root/crashmail.log\""
    echo "LOGLEVEL 3"
    echo "STATSFILE \"$root/crashmail.stats\""
    echo "DUPEFILE \"$root/crashmail.dupes\" 200"
    echo "DUPEMODE BAD"
    echo "DEFAULTZONE 99"
    echo "INBOUND \"$root/inbound\""
    echo "OUTBOUND \"$root/outbound\""
    echo "TEMPDIR \"$root/tmp\""
    echo "CREATEPKTDIR \"$root/tmp\""
    echo "PACKETDIR \"$root/packets\""
    echo "AKA ${address[$s]}"
    echo "DOMAIN \"wallnet\""
    for p in "${peers[@]}"; do echo "NODE ${address[$p]} \"\" \"\""; done
    echo "MSG_HIGHWATER"
    echo "JAM_HIGHWATER"
    echo "AREA \"BAD\" ${address[$s]} MSG \"$root/bad\""
    echo "AREA \"VEXOGRAPH\" ${address[$s]} $area_type \"$root/msgbase/VEXOGRAPH\""
    echo -n "EXPORT"
    for p in "${peers[@]}"; do echo -n " ${address[$p]}"; done
    echo
  } >"$root/crashmail.prefs"
  {
    echo "domain wallnet $root/outbound 99"
    echo "address ${address[$s]}@wallnet"
    echo "sysname \"$s\""
    echo "sysop \"Sysop of $s\""
    echo "location \"loopback\""
    echo "nodeinfo 115200,TCP,BINKP"
    echo "inbound $root/inbound"
    echo "inbound-nonsecure $root/insecure"
    echo "temp-inbound $root/tmp"
    echo "log $root/binkd.log"
    echo "loglevel 4"
    echo "conlog 0"
    if [ "$s" = hub ]; then
      echo "iport $port"
      echo "node 99:1/2@wallnet - secret"
      echo "node 99:1/3@wallnet - secret"
    else
      echo "node 99:1/1@wallnet 127.0.0.1:$port secret"
    fi
  } >"$root/binkd.cfg"
}

for s in "${systems[@]}"; do make_system "$s"; done

area() { echo "$work/$1/msgbase/VEXOGRAPH"; }
net() {   # net SYSTEM COMMAND: the sysop's net command on that system
  "$sysop" -d "$work/$1/door" net "$2" --area "$(area "$1")" --address "${address[$1]}" --format "$format" \
    --origin "The $1 BBS" >>"$work/$1/net.out" 2>&1 || { cat "$work/$1/net.out"; fail "net $2 on $1"; }
}
# crashmail names its packets by the second: runs on one system close
# together can reuse the name of a packet not yet sent and overwrite it,
# which a real event schedule, minutes apart, never does. Each run starts in
# a later second than the one the last run on its system ended in, so every
# packet it makes is named after every packet of the last; a tenth of a
# second into it, as crashmail's clock (time(), a coarse clock) may lag the
# one date reads by a tick.
declare -A last_crash=()
crash() {
  while [ "$(date +%s%N)" -lt $(((${last_crash[$1]:-0} + 1) * 1000000000 + 100000000)) ]; do sleep 0.02; done
  # shellcheck disable=SC2086 # the command's words
  crashmail $2 SETTINGS "$work/$1/crashmail.prefs" >>"$work/$1/crashmail.out" 2>&1 || fail "crashmail $2 on $1"
  last_crash[$1]=$(date +%s)
}
poll() {  # a leaf calls the hub and hangs up when the mail is across
  timeout 60 "$binkd" -p -P 99:1/1@wallnet "$work/$1/binkd.cfg" >>"$work/$1/binkd.out" 2>&1 || fail "binkd poll from $1"
}
start_hub() {
  "$binkd" -s "$work/hub/binkd.cfg" >>"$work/hub/binkd.out" 2>&1 &
  hub_binkd=$!
  for _ in $(seq 100); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the hub's binkd does not listen on port $port"
}
stop_hub() { kill "$hub_binkd"; wait "$hub_binkd" 2>/dev/null || true; hub_binkd=""; }

# The sysops' events, in the order the README gives them.
cycle() {
  local s
  for s in "${systems[@]}"; do net "$s" sync; crash "$s" SCAN; done
  start_hub
  poll leafa; poll leafb
  crash hub TOSS; net hub sync; crash hub SCAN
  poll leafa; poll leafb
  for s in leafa leafb; do crash "$s" TOSS; net "$s" sync; done
  stop_hub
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
  printf '%s' "$keys" | TALVENOR="$work/$s/bbs" timeout 60 "$work/$s/door/vexograph" "$n" >/dev/null 2>&1 ||
    fail "the door on $s did not post for $caller"
}

wall() { tr -d '\r' <"$work/$1/door/VEXOGRAM.DAT"; }

# ------------------------------------------------------------- the test

step "joining: every sysop's first sync"
for s in "${systems[@]}"; do net "$s" sync; done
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

step "a hostile post from another node's message reader, and one in UTF-8"
hostile=$'\e[2J\e[1;31mEvil \e]0;pwned\a'"$(printf 'x%.0s' $(seq 300))"
printf '%s\r' "$hostile" >"$work/hostile.txt"
mkdir -p "$work/hostile"
crashwrite DIR "$work/hostile" FROMNAME "Mallory" FROMADDR 99:1/4 TOADDR 99:1/1 TONAME All SUBJECT hi \
  AREA VEXOGRAPH ORIGIN "Somewhere else (99:1/4)" TEXT "$work/hostile.txt" >/dev/null
# and a German sysop's greeting in UTF-8, which every wall shows in code page 437
printf '\001CHRS: UTF-8 4\rGr\303\274\303\237e aus K\303\266ln\r' >"$work/utf8.txt"
sleep 1   # crashwrite names its packet by the second too
crashwrite DIR "$work/hostile" FROMNAME "Jens" FROMADDR 99:1/5 TOADDR 99:1/1 TONAME All SUBJECT hallo \
  AREA VEXOGRAPH ORIGIN "Koeln (99:1/5)" TEXT "$work/utf8.txt" >/dev/null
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
    (cd "$work/$s" && find door msgbase -type f ! -name '*.LCK' -print0 | sort -z | xargs -0 sha256sum)
    (cd "$work/$s" && find door msgbase -printf '%p %T@\n' | sort)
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
  "$sysop" -d "$work/leafa/door" net sync --area "$(area leafa)" --address 99:1/2 --format "$format" >/dev/null 2>&1 &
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
count_in_area() {
  if [ "$format" = msg ]; then
    cat "$(area leafa)"/*.msg | tr '\0\r' '\n\n' | grep -cxF -- "$1" || true
  else
    # Only messages the index names: a killed write may leave text that no
    # message holds.
    python3 - "$(area leafa)" "$1" <<'PY'
import struct, sys
base, wanted = sys.argv[1], sys.argv[2].encode()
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
# binkd and crashmail left nothing running.
[ -z "$hub_binkd" ] || fail "the hub's binkd is still running"

echo "1 passed, 0 failed"
