#!/usr/bin/env bash
# Builds the Debian package as a sysop would (a release build with the tests
# off), and holds it to Debian's rules: lintian must report no error and no
# warning. Also checks that such a build made no benchmark program. Prints
# the package's path on standard output. VEXOGRAPH_JOBS caps the build's
# parallel jobs (default: every core), for a machine shared with other work.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/need-packages.sh" g++ cmake make libcli11-dev nlohmann-json3-dev libtelnet-dev zlib1g-dev dpkg-dev lintian
build="$top/build/package"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXOGRAPH_TESTS=OFF >/dev/null
jobs=${VEXOGRAPH_JOBS:-$(nproc)}
case $jobs in
  ''|*[!0-9]*|0) echo "package.sh: VEXOGRAPH_JOBS=$jobs is no number of jobs (1 or more)" >&2; exit 2 ;;
esac
cmake --build "$build" -j"$jobs" >/dev/null
benches=$(find "$build" -name 'vexobench_*' -type f | head -5)
if [ -n "$benches" ]; then
  echo "package.sh: a release build with the tests off built benchmark programs:" >&2
  echo "$benches" >&2
  exit 1
fi
rm -f "$build"/vexograph_*.deb
(cd "$build" && cpack >/dev/null)
deb=$(ls "$build"/vexograph_*.deb)
# lintian warns that it runs as root (CI does); that is no finding on the package.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >&2; then
  echo "package.sh: lintian finds errors or warnings in $deb" >&2
  exit 1
fi
echo "$deb"
