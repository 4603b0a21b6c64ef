#!/usr/bin/env bash
# What event-triggerer-status costs beside the command's own run on the same files. Both are
# timed as whole processes, taking turns run by run, with bench/process_timer.c in a private
# mount namespace laid over the command's fixed paths (scripts/lib/namespace.sh; nothing on the
# host changes; needs root), from the shared build (build/, scripts/lib/build.sh) installed
# into build/stage/ as the package ships them:
#
#   small   the demo's hook rules (the package's example, packaging/doc/hooks.yaml) and a state
#           of its four pairs
#   N       hook rules of N events with two targets each, and a state of the same N events,
#           for N = 1,000 and 100,000; the events are not supported, so the command sends
#           nothing, and the four supported pairs wait for a period that has not elapsed
#
# For each case: the command (reads both files, walks the rules, rewrites the state), the status
# program's table, its JSON and its check (--check), each printed to /dev/null, and the ratios
# status / command of neighbouring runs (bench/table.py --compare).
# Usage: bench/status.sh [--short]    (--short: a few runs of each, for CI)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --short) small_runs=5 large_runs=2 ;;
  "") small_runs=500 large_runs=15 ;;
  *) echo "usage: bench/status.sh [--short]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
source scripts/lib/build.sh
source bench/lib/files.sh
et_configure
et_build event-triggerer event-triggerer-status process_timer >/dev/null
et_stage
command=$PWD/$ET_STAGE/usr/sbin/event-triggerer
status=$PWD/$ET_STAGE/usr/bin/event-triggerer-status
timer=$PWD/$ET_BUILD/bench/process_timer

priority=()
if chrt -f 10 true 2>/dev/null; then priority=(chrt -f 10); fi

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# The demo's rules, the package's example; every pair fired a moment ago, so nothing is due in
# any run. A run stores its reference time, five minutes behind the clock: a later time would lie
# ahead of the status program's, which its check warns of.
now=$(($(date +%s) - 300))
cp packaging/doc/hooks.yaml "$T/hooks-small.yaml"
waiting="REALTIME_MALWARE_FOUND:
  ADMIN: $now
  SCRIPT: $now
SCRIPT_BLOCKED:
  ADMIN: $now
  SCRIPT: $now"
echo "$waiting" > "$T/state-small.yaml"
for n in 1000 100000; do
  awk -v n="$n" 'BEGIN { print "rules:"
                         for (e = 0; e < n; ++e)
                           printf "  EVENT_%06d:\n    ADMIN: {period: 600}\n    SCRIPT: {period: 60}\n", e
                         print "  SCRIPT_BLOCKED: {ADMIN: {period: 600}, SCRIPT: {period: 600}}"
                         print "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 600}, SCRIPT: {period: 600}}" }' \
    > "$T/hooks-$n.yaml"
  bench_state_events "$n" >"$T/state-$n.yaml"
  echo "$waiting" >> "$T/state-$n.yaml"
done

# shellcheck disable=SC2016  # expanded by the shell in the namespace
"${priority[@]}" unshare -m --propagation private bash -e -c '
  lib=$1 T=$2 timer=$3 command=$4 status=$5 small_runs=$6 large_runs=$7
  source "$lib"
  ns_lay_over "$T"
  for n in small 1000 100000; do
    # The large rules name events that the command does not support: the check warns of them.
    runs=$large_runs check=1
    if [ "$n" = small ]; then runs=$small_runs check=0; fi
    cp "$T/hooks-$n.yaml" "$ET_HOOKS"
    "$timer" --runs "$runs" --warmup 1 --frames 0 --state "$T/state-$n.yaml" \
      --exit status_check=$check \
      -- command "$command" -- status "$status" -- status_json "$status" --json \
      -- status_check "$status" --check \
      > "$T/runs-$n.txt"
  done
' sh "$PWD/scripts/lib/namespace.sh" "$T" "$timer" "$command" "$status" "$small_runs" \
  "$large_runs"

for n in small 1000 100000; do
  case $n in
    small) echo "== the demo's rules, 4 pairs" ;;
    *) echo "== $n events of two targets each, in the rules and in the state" ;;
  esac
  python3 bench/table.py --compare "$T/runs-$n.txt" status command
  python3 bench/table.py --compare "$T/runs-$n.txt" status_json command | sed -n "1p;3p"
  python3 bench/table.py --compare "$T/runs-$n.txt" status_check command | sed -n "1p;3p"
done
