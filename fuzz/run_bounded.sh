#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time from its inputs, failing on any finding but the open faults
# listed in fuzz/known_findings.txt.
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
# Open faults a bounded run may still meet: one check message per line. A target stopped by one
# of them is started again for the time it has left and the finding is counted as known; any
# other finding fails the run. Whoever mends a fault takes its line out.
known_list=fuzz/known_findings.txt
for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  mkdir -p "$corpus/$target"
  # The open target holds memory to the input's size: no input of a few kilobytes needs more.
  limit=()
  [ "$target" = open_fuzz ] && limit=(-malloc_limit_mb=64)
  # One process per corpus: no other process adds inputs to reload. The round trip takes the
  # plain power schedule: the entropic one updates a frequency for each of the thousands of
  # features a round trip touches after every run (fuzz/README.md).
  schedule=(-reload=0)
  [ "$target" = roundtrip_fuzz ] && schedule+=(-entropic=0)
  log="$findings/$target.log"
  : >"$log"
  deadline=$((SECONDS + seconds))
  known=0
  outcome=done
  while [ $((deadline - SECONDS)) -gt 0 ]; do
    if "$build/fuzz/$target" "$corpus/$target" "fuzz/inputs/$target" -dict=fuzz/pdf.dict \
        -max_total_time=$((deadline - SECONDS)) -timeout=10 -rss_limit_mb=2048 "${limit[@]}" \
        "${schedule[@]}" \
        -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$log.run" 2>&1; then
      cat "$log.run" >>"$log"
      break
    fi
    cat "$log.run" >>"$log"
    message=$(sed -n 's/^fuzz check failed: \([^(]*[^ (]\).*/\1/p' "$log.run" | head -1)
    if [ -n "$message" ] && [ -f "$known_list" ] && grep -qxF -- "$message" "$known_list"; then
      known=$((known + 1))
      echo "$target: known finding: $message"
      continue
    fi
    outcome=finding
    break
  done
  rm -f "$log.run"
  if [ $outcome = done ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{s += $1} END {print s + 0}')
    echo "$target: $runs runs, no new finding ($known known)"
  else
    failed=1
    echo "$target: FINDING"
    grep -E "fuzz check failed|ERROR: |SUMMARY: " "$log" | tail -5
  fi
done
exit $failed
