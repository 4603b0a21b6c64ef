# shellcheck shell=bash
# The files that the benchmarks generate, written once for bench/run.sh and bench/status.sh.
# Sourced from the repository's root.

# bench_state_events N: a trigger state of N events of the two targets the command writes, in
# the layout it writes them, on standard output.
bench_state_events() {
  awk -v n="$1" 'BEGIN { for (e = 0; e < n; ++e)
                           printf "EVENT_%06d:\n  ADMIN: %d\n  SCRIPT: %d\n", e, 1700000000 + e,
                                  1700000000 + 7 * e }'
}
