#!/usr/bin/env bash
# The performance table of the README: builds the command and the floors in the shared
# optimised build (build/, scripts/lib/build.sh: Release with Debian's package flags, as the
# package ships it), installs the command into build/stage/, and measures it side by side with
# its floors, printing the table as Markdown.
#
#   1. a typical run (2 events x 2 targets, all due, a listening event service, a connected
#      datagram logger) beside bench/floor.c making the same system calls, statically linked;
#   2. start-up alone: a run with empty rules beside the floor making only its file calls;
#   3. reading and rewriting a state of 1,000 / 10,000 / 100,000 events beside libyaml's bare
#      parse and emit of the same bytes (bench/state_codec_bench.cpp), and the cost per event;
#   4. peak resident size of the typical run and of a run with a 100,000-event state;
#   5. the typical run of the command as the package ships it beside the floor of a C++ program
#      linked as such a program must be for the C library of 2.34 (bench/cxx_floor.sh), printed
#      after the table.
#
# Whole processes are timed by bench/process_timer.c in a private mount namespace laid over the
# command's fixed paths (scripts/lib/namespace.sh), so nothing on the host changes (needs
# root). Each figure is the median of many runs, with their minimum and maximum. The commands
# compared take turns, run by run, and a ratio of whole processes is the median of the ratios
# of such neighbouring runs, which share the load of the machine; the codec's repetitions are
# short and interleaved at random.
# When chrt is allowed, everything runs at a real-time priority, so that the rest of a busy
# machine blurs the comparison less.
#
# Usage: bench/run.sh [--short]
#   --short  a few runs of each, for CI: checks that everything still builds and runs; the goals
#            are not enforced. Without it the script fails when a figure misses its goal.
set -euo pipefail
cd "$(dirname "$0")/.."

short=0
case "${1:-}" in
  --short) short=1 ;;
  "") ;;
  *) echo "usage: bench/run.sh [--short]" >&2; exit 2 ;;
esac
if [ "$short" = 1 ]; then
  runs=5 warmup=1 large_runs=2 repetitions=2 min_time=0.01
else
  runs=1000 warmup=20 large_runs=15 repetitions=40 min_time=0.05
fi

bash scripts/install-deps.sh
source scripts/lib/build.sh
source bench/lib/files.sh
build=$ET_BUILD
et_configure
et_build event-triggerer bench_floor bench_empty process_timer state_codec_bench >/dev/null
et_stage
command=$PWD/$ET_STAGE/usr/sbin/event-triggerer
floor=$PWD/$build/bench/bench_floor
empty=$PWD/$build/bench/bench_empty
timer=$PWD/$build/bench/process_timer

priority=()
if chrt -f 10 true 2>/dev/null; then priority=(chrt -f 10); fi

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/out"

bench_typical_hooks > "$T/typical.yaml"
echo 'rules: {}' > "$T/no-rules.yaml"
typical_state=$(bench_typical_state)
echo "$typical_state" > "$T/state-typical.yaml"
# A large state: N events of the two targets the command writes, then the typical pairs.
for n in 1000 10000 100000; do
  bench_state_events "$n" >"$T/state-$n.yaml"
  echo "$typical_state" >> "$T/state-$n.yaml"
done

# Inside the namespace: the command's paths laid over (no T/state or T/opt_lib: the state
# folder and the socket's folder are on tmpfs, so that the state's flushes cost the same for
# both sides and do not wait on a disk), then each comparison in turn.
# shellcheck disable=SC2016  # expanded by the shell in the namespace
"${priority[@]}" unshare -m --propagation private bash -e -c '
  lib=$1 T=$2 command=$3 floor=$4 empty=$5 timer=$6 runs=$7 warmup=$8 large_runs=$9
  source "$lib"
  ns_lay_over "$T"

  cp "$T/typical.yaml" "$ET_HOOKS"
  "$timer" --runs "$runs" --warmup "$warmup" --frames 4 --state "$T/state-typical.yaml" \
    -- command "$command" -- floor "$floor" typical > "$T/out/typical.txt"
  cp "$T/no-rules.yaml" "$ET_HOOKS"
  "$timer" --runs "$runs" --warmup "$warmup" --frames 0 --state "$T/state-typical.yaml" \
    -- command "$command" -- floor "$floor" startup -- empty "$empty" > "$T/out/startup.txt"
  cp "$T/typical.yaml" "$ET_HOOKS"
  for n in 1000 10000 100000; do
    "$timer" --runs "$large_runs" --warmup 1 --frames 4 --state "$T/state-$n.yaml" \
      -- command "$command" > "$T/out/state-$n.txt"
  done
' sh "$PWD/scripts/lib/namespace.sh" "$T" "$command" "$floor" "$empty" "$timer" "$runs" \
  "$warmup" "$large_runs"

"${priority[@]}" "$build/bench/state_codec_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$T/out/codec.json" >/dev/null

# The raw figures stay in the build folder: python3 bench/table.py BUILD/bench/results
rm -rf "$build/bench/results" && cp -r "$T/out" "$build/bench/results"
enforce=--enforce floor_calls=()
[ "$short" = 1 ] && enforce='' floor_calls=(--short)
status=0
python3 bench/table.py $enforce "$build/bench/results" || status=$?
echo
echo "The typical run as packaged beside a C++ program's floor (bench/cxx_floor.sh):"
echo
bash bench/cxx_floor.sh "${floor_calls[@]}" || status=$?
exit "$status"
