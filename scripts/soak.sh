#!/usr/bin/env bash
# The soak's full run: 32 remote callers, each on a socket pair of its own,
# post on one data directory for SECONDS (60 by default) with hang-ups at
# random moments, then the files are checked and the figures printed: door
# runs, posts tried, posts found in the log, the statistics and on the
# wall, posts lost (must be 0) and doors left running (must be 0).
#
#   scripts/soak.sh        one minute
#   scripts/soak.sh 600    ten minutes
#
# The test command runs the same soak for a few seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$top/scripts/need-packages.sh" g++ cmake make pkg-config libgtest-dev libvterm-dev libcli11-dev nlohmann-json3-dev libtelnet-dev zlib1g-dev
cmake -S "$top" -B "$top/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build/test" -j"$(nproc)" --target vexograph e2e_soak_test >/dev/null
VEXOGRAPH_SOAK_SECONDS=$seconds "$top/build/test/tests/e2e_soak_test"
