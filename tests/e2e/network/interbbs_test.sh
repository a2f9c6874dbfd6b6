#!/usr/bin/env bash
# tests/e2e/network/interbbs_test.sh DOOR SYSOP_TOOL msg|jam
#
# A BBS on a data echo shared with other BBS packages, as fsxNet's FSX_DAT
# is: messages written as those packages write them (crashwrite makes the
# packets) and tossed by crashmail into the area, a *.MSG directory or a
# JAM base. The echo's other traffic (a one-liner without Source, last
# callers' data, a person's message) leaves the wall, the area and the
# sysop's screen alone; InterBBS one-liners reach the wall as clean text,
# two lines in order and a long one whole in lines of at most 42; a post in
# the form earlier versions of this wall sent is still taken in; and a
# caller's post goes out as a one-liner that a reader of the format, sharing
# no code with the tool, reads. The wall's settings are the network guide's
# for FSX_DAT (docs/network/fsxnet/VEXONET.CFG), its paths under the test's.
set -euo pipefail

door_program=$(realpath "$1")
sysop=$(realpath "$2")
format=$3
here=$(cd "$(dirname "$0")" && pwd)
# crashwrite dates a message by this machine's clock, without a zone.
export TZ=UTC

for tool in crashmail crashwrite python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/test.sh installs crashmail)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexograph-interbbs.XXXXXX")
trap 'if [ "${KEEP_NETWORK_TEST:-}" = "" ]; then rm -rf "$work"; else echo "left in $work"; fi' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

mkdir -p "$work"/{door,bbs/NODE1,inbound,outbound,tmp,packets,bad,toss,var/spool/ftn/msg}
cp "$door_program" "$work/door/vexograph"
area_type=MSG
[ "$format" = jam ] && area_type=JAM
area=$work/var/spool/ftn/msg/FSX_DAT
sed -e "s|/var/spool/ftn|$work/var/spool/ftn|" -e "s|^format  msg|format  $format|" \
  "$here/../../../docs/network/fsxnet/VEXONET.CFG" >"$work/door/VEXONET.CFG"
cat >"$work/crashmail.prefs" <<EOF
SYSOP "Sysop"
LOGFILE "$work/crashmail.log"
LOGLEVEL 3
STATSFILE "$work/crashmail.stats"
DUPEFILE "$work/crashmail.dupes" 200
DUPEMODE BAD
DEFAULTZONE 21
INBOUND "$work/inbound"
OUTBOUND "$work/outbound"
TEMPDIR "$work/tmp"
CREATEPKTDIR "$work/tmp"
PACKETDIR "$work/packets"
AKA 21:1/101
DOMAIN "fsxnet"
MSG_HIGHWATER
JAM_HIGHWATER
AREA "BAD" 21:1/101 MSG "$work/bad"
AREA "FSX_DAT" 21:1/101 $area_type "$area"
EOF

net() {   # the sysop's event, with the guide's VEXONET.CFG; its whole report goes to net.out
  "$sysop" -d "$work/door" net sync >"$work/net.out" 2>&1 || { cat "$work/net.out"; fail "net sync exited $?"; }
}
wall() { tr -d '\r' <"$work/door/VEXOGRAM.DAT"; }
area_sums() {
  if [ "$format" = msg ]; then (cd "$area" && sha256sum ./*.msg); else sha256sum "$area".j*; fi
}

# write N FROM FROMADDR TO SUBJECT TEXT: a packet of one echomail message
# with MSGID FROMADDR N, as another BBS's package writes it.
serial=0
write() {
  local from=$1 address=$2 to=$3 subject=$4 text=$5 dir
  serial=$((serial + 1))
  dir=$work/written/$serial
  mkdir -p "$dir"
  printf '\001MSGID: %s %08x\r%s' "$address" "$serial" "$text" >"$dir/text"
  crashwrite DIR "$dir" FROMNAME "$from" FROMADDR "$address" TOADDR 21:1/101 TONAME "$to" SUBJECT "$subject" \
    AREA FSX_DAT ORIGIN "Elsewhere" TEXT "$dir/text" NOMSGID >/dev/null
  # crashwrite names its packet by the second: each gets a name of its own.
  mv "$dir"/*.pkt "$work/toss/$(printf '%08x' "$serial").pkt"
}
toss() { crashmail TOSSDIR "$work/toss" NOSECURITY SETTINGS "$work/crashmail.prefs" >>"$work/crashmail.out" 2>&1 ||
  fail "crashmail TOSS"; }

step "joining"
net
wall_before=$(wall)

step "the echo's other traffic: no post, no report, nothing changed"
write "Alice Far" 21:3/110 IBBS1LINE "InterBBS Oneliner" $'Author: Alice Far\rOneliner: a line without Source\r'
write ibbslastcall 21:3/110 All ibbslastcall-data $'>>> BEGIN\rQWxpY2UgRmFyLEZhciBBd2F5LDIwMjcwMTAx\r>>> END\r'
write "Bob Near" 21:4/120 All "Anyone around?" $'Is anyone up for a game of chess tonight?\r'
toss
[ -n "$(ls "$area"* 2>/dev/null)" ] || fail "crashmail tossed nothing into the area"
sums=$(area_sums)
net
expected=$'imported 0 posts, left out 0\nexported 0 posts\nthe wall is unchanged'
[ "$(cat "$work/net.out")" = "$expected" ] || { cat "$work/net.out"; fail "the sync said more than its counts"; }
[ "$(wall)" = "$wall_before" ] || fail "the wall changed"
[ "$(area_sums)" = "$sums" ] || fail "the sync changed the area"

step "InterBBS one-liners and a post of an earlier version reach the wall clean"
write "Alice Far" 21:3/110 IBBS1LINE "InterBBS Oneliner" \
  $'Author: |15Alice |07Far\rSource: |09Far |15Away B\rOneliner: |14first of |07two \e[1;31mlines\rOneliner: |12and the second\r'
seventy="Seventy characters make this line far longer than any wall line holds!"
write "Zed" 21:4/120 IBBS1LINE "InterBBS Oneliner" \
  $'\001CHRS: UTF-8 4\rAuthor: J\303\274rgen\rSource: K\303\266ln\rOneliner: '"$seventy"$'\r'
write "Old Wall" 21:1/102 All "VEXoGRAPH one-liner" $'\001VEXOGRAPH: 1798041597\rsent before the upgrade\r'
toss
net
grep -q "^imported 3 posts, left out 0$" "$work/net.out" || { cat "$work/net.out"; fail "not three posts taken in"; }
newest=$(wall | tail -5)
# The earlier version's post is stamped before the others were written.
want=$'sent before the upgrade\nfirst of two lines\nand the second\nSeventy characters make this line far\nlonger than any wall line holds!'
[ "$newest" = "$want" ] || { wall; fail "the wall does not end with the one-liners in order"; }
if wall | LC_ALL=C grep -q $'[\x01-\x1f\x7f]'; then fail "the wall holds control bytes"; fi
if wall | grep -qE '\|[0-2][0-9]'; then fail "the wall holds pipe codes"; fi
awk 'length($0) > 42 { exit 1 }' <(wall) || fail "the wall holds a line longer than 42"
for writer in "Alice" "rgen" "Old Wall"; do
  if grep -qF "$writer" "$work/door/VEXOGRAM.LOG" "$work/door/VEXOGRAM.STS" 2>/dev/null; then
    fail "$writer, no caller here, is in the log or the statistics"
  fi
done

step "a caller's post goes out as an InterBBS one-liner"
# A second after the others were written, so that it is the newest post
# (posts of one second go by MSGID).
sleep 1
printf 'COM0:\r\n38400\r\n8\r\n1\r\nY\r\nY\r\nY\r\nY\r\nLoopback\r\nRed Fox\r\n' >"$work/bbs/NODE1/DOOR.SYS"
printf 'Yhello from the cyan ghost\rN' | TALVENOR="$work/bbs" timeout 60 "$work/door/vexograph" 1 >/dev/null 2>&1 ||
  fail "the door did not post"
net
grep -q "^exported 1 post$" "$work/net.out" || { cat "$work/net.out"; fail "the post was not sent"; }
if [ "$format" = msg ]; then
  read_area=(python3 "$here/ibbs_reader.py" msg "$area"/*.msg)
else
  read_area=(python3 "$here/ibbs_reader.py" jam "$area")
fi
"${read_area[@]}" >"$work/read.json"
python3 - "$work/read.json" <<'PY' || fail "the post is not the one-liner another reader expects"
import json, sys
messages = [json.loads(line) for line in open(sys.argv[1])]
ours = [m for m in messages if m["author"] == "Red Fox"]
assert len(ours) == 1, messages
post = ours[0]
assert post["from"] == "Red Fox", post
assert post["source"] == "The Cyan Ghost", post
assert post["oneliners"] == ["hello from the cyan ghost"], post
assert any(k.startswith("MSGID: 21:1/101 ") for k in post["kludges"]), post
assert any(k.startswith("VEXOGRAPH: ") for k in post["kludges"]), post
# The two one-liners of other packages are the area's others.
assert len(messages) == 3, messages
PY
[ "$(wall | tail -1)" = "hello from the cyan ghost" ] || fail "the caller's post is not the newest line"

echo "1 passed, 0 failed"
