#!/usr/bin/env bash
# Valgrind's memcheck over the optimised build that ships (build/, scripts/lib/build.sh): whole
# runs of the installed command, driven by the end-to-end tests with the command started under
# valgrind, and the unit test programs themselves. It finds what the ASan build cannot: reads
# of uninitialised memory, in code built the way it ships. Fails on any error, and on memory
# definitely or indirectly lost.
# Usage: scripts/memcheck.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/lib/build.sh
build=$ET_BUILD
e2e_tests=(run_e2e_test refusals_e2e_test hostile_e2e_test syslog_e2e_test)
unit_tests=(base/base_test yaml/yaml_test event-triggerer/et_schedule_test
            event-triggerer/et_state_test event-triggerer/et_delivery_test
            event-triggerer/et_logging_test event-triggerer/et_run_test reporter/reporter_test)
targets=(event-triggerer "${e2e_tests[@]}")
for t in "${unit_tests[@]}"; do targets+=("$(basename "$t")"); done

et_configure
et_build "${targets[@]}"
et_stage

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"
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

failed=0
# Left out: killing runs at random points, and twenty runs at once, whose subject is not
# memory; the hostile cases whose inputs take minutes under valgrind.
skip='FaultTest.*:HostileTest.DeepNesting*:HostileTest.DeepButAllowed*:HostileTest.HundredThousand*:HostileTest.LongMergeChain*'
start=$SECONDS
for t in "${e2e_tests[@]}"; do
  if ! ET_INSTALLED_BINARY="$work/event-triggerer" "$build/tests/$t" --gtest_brief=1 \
    --gtest_filter="-$skip" >"$work/$t.out" 2>&1; then
    failed=1
    echo "memcheck $t: FAILED"
    tail -40 "$work/$t.out"
  fi
done
runs=$(find "$work/logs" -name 'run.*' | wc -l)
for log in "$work"/logs/run.*; do
  if [ -s "$log" ]; then
    failed=1
    echo "memcheck: errors in a run of the command:"
    cat "$log"
  fi
done
echo "memcheck: $runs whole runs of the command in $((SECONDS - start)) s"
start=$SECONDS

for t in "${unit_tests[@]}"; do
  name=$(basename "$t")
  if ! "${memcheck[@]}" --log-file="$work/logs/$name" "$build/$t" --gtest_brief=1 \
    >"$work/$name.out" 2>&1; then
    failed=1
    echo "memcheck $name: FAILED"
    tail -20 "$work/$name.out"
    cat "$work/logs/$name"
  else
    echo "memcheck $name: $(grep -Eo '[0-9]+ tests? from [0-9]+ test suites? ran' "$work/$name.out" | head -1), no error"
  fi
done
echo "memcheck: unit tests in $((SECONDS - start)) s"
exit "$failed"
