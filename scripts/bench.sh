#!/usr/bin/env bash
# Builds the door and its benchmarks for release, runs them all and prints
# one table of figures under this machine's details. Installs what it needs
# when it is missing. Takes a few minutes; progress goes to standard error.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/need-packages.sh" g++ cmake make libcli11-dev nlohmann-json3-dev libtelnet-dev zlib1g-dev libbenchmark-dev strace

build="$top/build/bench"
echo "Building for release in $build ..." >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXOGRAPH_TESTS=OFF -DVEXOGRAPH_BENCH=ON >/dev/null
cmake --build "$build" --target vexograph vexobench_screens vexobench_topten vexobench_one_byte vexobench_door_calls \
  vexobench_frame_loop vexobench_blocking_poll vexobench_memory_parent vexobench_door vexobench_posting vexobench_signal vexobench_stuck_writer vexograph-sysop vexobench_sysop vexobench_net \
  -j"$(nproc)" >/dev/null

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
echo "Measuring ..." >&2
"$build/bench/vexobench_screens" >>"$rows"
"$build/bench/vexobench_topten" --benchmark_min_time=0.3 >>"$rows"
"$build/bench/vexobench_door" "$build/vexograph" "$build/bench" >>"$rows"
"$build/bench/vexobench_signal" "$build/vexograph" "$build/bench/vexobench_stuck_writer" >>"$rows"
"$build/bench/vexobench_posting" >>"$rows"
"$build/bench/vexobench_sysop" "$build/sysop/vexograph-sysop" "$build/vexograph" >>"$rows"
"$build/bench/vexobench_net" "$build/sysop/vexograph-sysop" "$build/vexograph" >>"$rows"

cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo
echo "VEXoGRAPH benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "CPU:        ${cpu:-unknown}"
echo "Cores:      $(nproc) online ($(getconf _NPROCESSORS_CONF) configured)"
echo "Kernel:     $(uname -sr) $(uname -m)"
echo "Compiler:   $("$cxx" --version | head -n 1)"
echo "Build type: $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
echo
awk -F '\t' '
  $1 == "row" { n++; for (c = 2; c <= 7; c++) { cell[n, c] = $c; if (length($c) > width[c]) width[c] = length($c) } }
  $1 == "note" { notes[++m] = $2 }
  function padded(text, size) { return sprintf("%-" size "s  ", text) }
  END {
    split("Figure|Measured|Floor (same run)|Ratio|Goal|Verdict", head, "|")
    for (c = 2; c <= 7; c++) if (length(head[c - 1]) > width[c]) width[c] = length(head[c - 1])
    line = ""; rule = ""
    for (c = 2; c <= 7; c++) {
      line = line padded(head[c - 1], width[c])
      dashes = ""; for (k = 0; k < width[c]; k++) dashes = dashes "-"
      rule = rule dashes "  "
    }
    sub(/ +$/, "", line); sub(/ +$/, "", rule)
    print line; print rule
    for (r = 1; r <= n; r++) {
      line = ""
      for (c = 2; c <= 7; c++) line = line padded(cell[r, c], width[c])
      sub(/ +$/, "", line); print line
    }
    if (m > 0) print ""
    for (k = 1; k <= m; k++) print notes[k]
  }' "$rows"
