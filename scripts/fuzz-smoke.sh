#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each for a bounded
# time (10 s by default; the targets run side by side, one a processor), seeded with fuzz/corpus/<target>/ and, for
# the two YAML readers, the YAML test suite. Every seed, past findings included, is run first.
# Fails on any finding: a crash, a sanitizer report, a leak, a failed check, an input that
# takes more than 10 s or 2 GiB. What a finding left is kept in build-fuzz/findings/; add the
# input to fuzz/corpus/<target>/ once it is fixed.
# Usage: scripts/fuzz-smoke.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/lib/parallel.sh

seconds=${1:-10}
build=build-fuzz
targets=(hooks_reader_fuzz last_trigger_reader_fuzz state_writer_fuzz journal_fuzz duration_fuzz
         dsn_fuzz event_frame_fuzz)

# libFuzzer's own advice for the optimisation, -O1; of the debug information, the line tables
# that a finding's stack names.
flags="-O1 -gline-tables-only -DNDEBUG"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
  -DET_FUZZ=ON -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/yaml"
find yaml/testdata/yaml-test-suite -name in.yaml | while read -r file; do
  cp "$file" "$work/yaml/$(echo "${file#yaml/testdata/yaml-test-suite/}" | tr / _)"
done
findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"

# fuzz_one TARGET: one target's bounded run; the targets run side by side, one a processor.
fuzz_one() {
  local target=$1 log runs
  local -a seeds
  mkdir "$work/$target"
  seeds=("fuzz/corpus/$target")
  case $target in
    hooks_reader_fuzz | last_trigger_reader_fuzz) seeds+=("$work/yaml") ;;
  esac
  log="$work/$target.log"
  # The first folder receives what the run finds new; the seeds stay untouched.
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work/$target" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: ${runs:-?} runs, no finding"
  else
    cp "$log" "$findings/$target.log"
    echo "fuzz $target: FINDING (log and input in $findings/)"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    return 1
  fi
}
for_each_parallel fuzz_one "${targets[@]}"
