#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs each one on its seed corpus.
#
#   scripts/fuzz.sh                 every target for an hour (the long run)
#   scripts/fuzz.sh 20              every target for 20 seconds (the test command's short run)
#   scripts/fuzz.sh 600 stats wall  two targets for ten minutes each
#
# Targets run side by side, one per core. A remote caller's visit is the
# slowest input by far (a few hundred a second, where the file targets run
# thousands), so the cores left over go to the remote targets: each runs as
# several processes on one corpus, and its executions are their sum.
# VEXOGRAPH_FUZZ_CORES sets how many cores to use (all of them by default).
# New inputs collect in
# build/fuzz/corpus/<target> and are reused by the next run; a crash, a
# sanitizer report or a fault of the fuzz checks (a character outside the
# 80x24 screen, a changed file, a leaked descriptor) leaves its input in
# build/fuzz/artifacts and makes the script fail. Reproduce one with
#   build/fuzz/fuzz_<target> build/fuzz/artifacts/<target>-crash-...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
shift || true
"$top/scripts/need-packages.sh" clang libclang-rt-14-dev cmake make pkg-config libvterm-dev libtelnet-dev zlib1g-dev

build="$top/build/fuzz"
CXX=${FUZZ_CXX:-clang++} cmake -S "$top/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for program in "$build"/fuzz_*; do
    targets+=("${program##*/fuzz_}")
  done
fi

# Processes per target: one each, and the cores beyond one per target shared
# among the remote targets chosen.
cores=${VEXOGRAPH_FUZZ_CORES:-$(nproc)}
remotes=0
for name in "${targets[@]}"; do
  case $name in remote*) remotes=$((remotes + 1)) ;; esac
done
spare=$((cores - ${#targets[@]}))
[ $spare -gt 0 ] || spare=0
runs_list=()
for name in "${targets[@]}"; do
  processes=1
  case $name in remote*) [ $remotes -gt 0 ] && processes=$((1 + spare / remotes)) ;; esac
  for ((k = 1; k <= processes; k++)); do runs_list+=("$name $k"); done
done

logs="$build/logs"
rm -f "$logs"/*.log
mkdir -p "$logs" "$build/artifacts"
run_one() {
  local name=$1 k=$2
  mkdir -p "$build/corpus/$name"
  "$build/fuzz_$name" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$top/tests/fuzz-corpus/$name" \
    >"$logs/$name.$k.log" 2>&1
}
export -f run_one
export build seconds top logs
echo "Fuzzing ${targets[*]} for ${seconds} s each (${#runs_list[@]} processes) ..."
status=0
printf '%s\n' "${runs_list[@]}" | xargs -P "$cores" -L1 bash -c 'run_one "$0" "$1"' || status=1

printf '%-14s %12s %10s %10s  %s\n' target executions "exec/s" corpus result
for name in "${targets[@]}"; do
  runs=0
  result="0 crashes"
  for log in "$logs/$name".*.log; do
    these=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if grep -q 'ERROR: libFuzzer\|SUMMARY: \|fuzz fault' "$log"; then
      result="FAILED: $(grep -m1 'fuzz fault\|SUMMARY: ' "$log") ($log)"
      status=1
    elif [ -z "$these" ]; then
      result="FAILED: ended without its final figures (killed?) ($log)"
      status=1
    fi
    runs=$((runs + ${these:-0}))
  done
  corpus=$(ls "$build/corpus/$name" | wc -l)
  printf '%-14s %12s %10s %10s  %s\n' "$name" "$runs" "$((runs / seconds))" "$corpus" "$result"
done
[ $status -eq 0 ] || echo "Logs: $logs" >&2
exit $status
