#!/usr/bin/env bash
# Valgrind's memcheck over the optimised build that ships (build/, scripts/lib/build.sh): whole
# runs of the installed command, driven by the end-to-end tests with the command started under
# valgrind, and the unit test programs themselves. It finds what the ASan build cannot: reads
# of uninitialised memory, in code built the way it ships. Fails on any error, and on memory
# definitely or indirectly lost.
#
# The programs come from CTest, so that a new one is never left out: the unit test programs are
# those of the tests labelled unit, the end-to-end ones those of the tests that need the staged
# install (fixture "installed"), which are the ones that run the installed command.
# Usage: scripts/memcheck.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/lib/build.sh
source scripts/lib/parallel.sh

# ctest_programs unit|installed|unbuilt: the test programs CTest knows, one path a line. A
# gtest program whose cases CTest cannot list yet, because it was never built, stands there as
# the single test NAME_NOT_BUILT; "unbuilt" prints those names, which are the programs' targets.
ctest_programs() {
  ctest --test-dir "$ET_BUILD" --show-only=json-v1 | python3 -c '
import json, sys
which = sys.argv[1]
found = []
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if which == "unbuilt":
        if test["name"].endswith("_NOT_BUILT"):
            found.append(test["name"][: -len("_NOT_BUILT")])
    elif which == "unit" and "unit" in props.get("LABELS", []) or \
         which == "installed" and "installed" in props.get("FIXTURES_REQUIRED", []):
        found.append(test["command"][0])
for program in dict.fromkeys(found):
    print(program)
' "$1"
}

et_configure
mapfile -t unbuilt < <(ctest_programs unbuilt)
et_build event-triggerer "${unbuilt[@]}"
mapfile -t unit_tests < <(ctest_programs unit)
mapfile -t e2e_tests < <(ctest_programs installed)
if [ ${#unit_tests[@]} -eq 0 ] || [ ${#e2e_tests[@]} -eq 0 ]; then
  echo "memcheck: CTest lists no unit or no end-to-end test program" >&2
  exit 1
fi
# Programs that were built before are brought up to date.
targets=()
for t in "${unit_tests[@]}" "${e2e_tests[@]}"; do targets+=("$(basename "$t")"); done
et_build "${targets[@]}"
et_stage

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"
# Some tests run the status program as another user, a reader of the state: the wrappers below
# are theirs to start, and the logs' folder theirs to write.
chmod 0711 "$work"
chmod 1777 "$work/logs"
# Only memory that nothing points to counts as lost: the crash reporter's worker thread is
# never joined by design, and its thread block stays reachable only from inside itself.
# shellcheck disable=SC2054  # the commas belong to valgrind's options
memcheck=(valgrind --quiet --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect
          --errors-for-leak-kinds=definite,indirect)

# The end-to-end tests start the command through this wrapper, inside their namespaces; each
# run leaves a log, empty when valgrind found nothing.
cat >"$work/event-triggerer" <<EOF
#!/bin/sh
exec ${memcheck[*]} --log-file=$work/logs/run.%p $PWD/$ET_STAGE/usr/sbin/event-triggerer "\$@"
EOF
chmod 0755 "$work/event-triggerer"
# ... and the status program beside it, through its own.
cat >"$work/event-triggerer-status" <<EOF
#!/bin/sh
exec ${memcheck[*]} --log-file=$work/logs/run.%p $PWD/$ET_STAGE/usr/bin/event-triggerer-status "\$@"
EOF
chmod 0755 "$work/event-triggerer-status"

# Left out: killing runs at random points or at each system call, failing each system call,
# twenty runs at once and a run that waits a minute for a lock, whose subject is not memory;
# the hostile cases whose inputs take minutes under valgrind; one whose subject is how long a
# stalled system logger holds a run up, which valgrind's pace would decide; and runs started
# with standard descriptors closed, whose first free number valgrind's own log would take.
# Also runs that a stop signal ends once the run lets it through: valgrind delivers a signal
# that a program unblocks at a point of its own choosing, which may come after the program's
# exit, so the exit status there is valgrind's pace, not the program's.
skip='FaultTest.*:HostileTest.DeepNesting*:HostileTest.DeepButAllowed*:HostileTest.HundredThousand*:HostileTest.LongMergeChain*:HostTest.StalledSystemLogger:HostTest.ClosedStandardDescriptors:StoreTest.StopSignalsWaitForTheStore:StoreTest.EverySignalThatWouldEndTheRunWaitsForTheStore'
# The same reason, in the unit tests.
unit_skip='StopSignals.HeldUntilReleasedThenTheyEndTheProcess:StopSignals.AHeldQuitDumpsItsCoreOnceLetThrough'
# Each end-to-end program runs as `shards` shares of its cases (PROGRAM:SHARD), side by side,
# so that a long one does not keep a processor to itself. (The unit programs are short enough
# to run whole.)
shards=$(nproc)
shares() {
  local t i
  for t in "$@"; do
    for ((i = 0; i < shards; ++i)); do echo "$t:$i"; done
  done
}
e2e_under_memcheck() {
  local program=${1%:*} shard=${1##*:} name
  name=$(basename "$program").$shard
  if ! GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard ET_INSTALLED_BINARY="$work/event-triggerer" \
    ET_INSTALLED_STATUS_BINARY="$work/event-triggerer-status" "$program" --gtest_brief=1 \
    --gtest_filter="-$skip" >"$work/$name.out" 2>&1; then
    echo "memcheck $name: FAILED"
    tail -40 "$work/$name.out"
    return 1
  fi
}
unit_under_memcheck() {
  local name
  name=$(basename "$1")
  if ! "${memcheck[@]}" --log-file="$work/logs/$name" "$1" --gtest_brief=1 \
    --gtest_filter="-$unit_skip" >"$work/$name.out" 2>&1; then
    echo "memcheck $name: FAILED"
    tail -20 "$work/$name.out"
    cat "$work/logs/$name"
    return 1
  fi
  echo "memcheck $name: $(grep -Eo '[0-9]+ tests? from [0-9]+ test suites? ran' "$work/$name.out" | head -1), no error"
}

failed=0
start=$SECONDS
mapfile -t e2e_shares < <(shares "${e2e_tests[@]}")
for_each_parallel e2e_under_memcheck "${e2e_shares[@]}" || failed=1
runs=$(find "$work/logs" -name 'run.*' | wc -l)
for log in "$work"/logs/run.*; do
  if [ -s "$log" ]; then
    failed=1
    echo "memcheck: errors in a run of the command:"
    cat "$log"
  fi
done
echo "memcheck: $runs whole runs of the command and the status program in $((SECONDS - start)) s"
start=$SECONDS

for_each_parallel unit_under_memcheck "${unit_tests[@]}" || failed=1
echo "memcheck: unit tests in $((SECONDS - start)) s"
exit "$failed"
