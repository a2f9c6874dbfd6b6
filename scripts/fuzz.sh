#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs each one on its seed corpus.
#
#   scripts/fuzz.sh                 every target for 10 minutes
#   scripts/fuzz.sh 20              every target for 20 seconds (the test command's short run)
#   scripts/fuzz.sh 3600 stats wall two targets for an hour each
#
# Targets run side by side, one per core. New inputs collect in
# build/fuzz/corpus/<target> and are reused by the next run; a crash, a
# sanitizer report or a fault of the fuzz checks (a character outside the
# 80x24 screen, a changed file, a leaked descriptor) leaves its input in
# build/fuzz/artifacts and makes the script fail. Reproduce one with
#   build/fuzz/fuzz_<target> build/fuzz/artifacts/<target>-crash-...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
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

logs="$build/logs"
mkdir -p "$logs" "$build/artifacts"
run_one() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  "$build/fuzz_$name" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$top/tests/fuzz-corpus/$name" \
    >"$logs/$name.log" 2>&1
}
export -f run_one
export build seconds top logs
echo "Fuzzing ${targets[*]} for ${seconds} s each ..."
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}' || status=1

printf '%-10s %12s %10s  %s\n' target executions corpus result
for name in "${targets[@]}"; do
  log="$logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(ls "$build/corpus/$name" | wc -l)
  if grep -q 'ERROR: libFuzzer\|SUMMARY: \|fuzz fault' "$log"; then
    result="FAILED: $(grep -m1 'fuzz fault\|SUMMARY: ' "$log")"
    status=1
  elif [ -z "$runs" ]; then
    result="FAILED: ended without its final figures (killed?)"
    status=1
  else
    result="0 crashes"
  fi
  printf '%-10s %12s %10s  %s\n' "$name" "${runs:-?}" "$corpus" "$result"
done
[ $status -eq 0 ] || echo "Logs: $logs" >&2
exit $status
