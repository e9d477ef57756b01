#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time from its inputs, failing on the first finding of any.
#
#   fuzz/run_bounded.sh [SECONDS_PER_TARGET] [BUILD_DIR]      (defaults: 30, build-fuzz)
#
# A finding is kept as build-fuzz/findings/<target>-crash-... (or -leak-, -timeout-, -oom-);
# add it to fuzz/inputs/<target>/ as fault-<what>.pdf once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}
cc=${CC:-clang-14}
cxx=${CXX:-clang++-14}

CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDOCSEAL_BUILD_FUZZ=ON -DDOCSEAL_BUILD_TESTS=OFF -DDOCSEAL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

findings="$build/findings"
mkdir -p "$findings"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
failed=0
for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  mkdir -p "$corpus/$target"
  # The open target holds memory to the input's size: no input of a few kilobytes needs more.
  limit=()
  [ "$target" = open_fuzz ] && limit=(-malloc_limit_mb=64)
  if "$build/fuzz/$target" "$corpus/$target" "fuzz/inputs/$target" -dict=fuzz/pdf.dict \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${limit[@]}" \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$findings/$target.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$findings/$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$findings/$target.log")
    echo "$target: $runs runs, $rate per second, no finding"
  else
    failed=1
    echo "$target: FINDING"
    grep -E "fuzz check failed|ERROR: |SUMMARY: " "$findings/$target.log" | head -5
  fi
done
exit $failed
