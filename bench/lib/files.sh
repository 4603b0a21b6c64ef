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

# bench_typical_hooks: the hook rules of a typical run, 2 supported events x 2 targets, all
# enabled, with a period of 600 s, on standard output.
bench_typical_hooks() {
  cat <<'YAML'
rules:
  SCRIPT_BLOCKED:
    ADMIN: {period: 600, enabled: true}
    SCRIPT: {period: 600}
  REALTIME_MALWARE_FOUND:
    ADMIN: {period: 600}
    SCRIPT: {period: 600}
YAML
}

# bench_typical_state: the state of a typical run, on standard output: every pair of the typical
# rules last fired long ago, so that all four are due in every run.
bench_typical_state() {
  cat <<'YAML'
REALTIME_MALWARE_FOUND:
  ADMIN: 1700000000
  SCRIPT: 1700000000
SCRIPT_BLOCKED:
  ADMIN: 1700000000
  SCRIPT: 1700000000
YAML
}
