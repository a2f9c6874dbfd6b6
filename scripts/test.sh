#!/usr/bin/env bash
# Installs what the tests need when it is missing, builds, and runs every test:
# the tests, the same tests again under the address and undefined-behaviour
# sanitizers (a tree of their own), the Debian package through lintian
# (scripts/package.sh), and a short run of every fuzz target
# (VEXOGRAPH_FUZZ_SECONDS each, 20 by default; scripts/fuzz.sh runs longer).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/need-packages.sh" g++ binutils cmake make pkg-config libgtest-dev libvterm-dev libcli11-dev nlohmann-json3-dev libtelnet-dev zlib1g-dev python3 \
  tmux socat inetutils-telnetd inetutils-telnet busybox telnet-ssl man-db \
  clang libclang-rt-14-dev binkd crashmail jamnntpd
jobs=$(nproc)
cmake -S "$top" -B "$top/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build/test" -j"$jobs"
ctest --test-dir "$top/build/test" --output-on-failure -j"$jobs"

cmake -S "$top" -B "$top/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
cmake --build "$top/build/sanitize" -j"$jobs"
ctest --test-dir "$top/build/sanitize" --output-on-failure -j"$jobs"

# The Debian package, built for release with the tests off, through lintian.
"$top/scripts/package.sh" >/dev/null

"$top/scripts/fuzz.sh" "${VEXOGRAPH_FUZZ_SECONDS:-20}"
