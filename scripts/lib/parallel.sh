# shellcheck shell=bash
# Runs a shell function over a list of items, as many at a time as the machine has processors.
# Sourced by scripts/memcheck.sh and scripts/fuzz-smoke.sh.

# for_each_parallel FUNCTION ITEM...: FUNCTION ITEM for every item, `nproc` at a time; fails
# when any call failed. Each call's output is printed whole, in the order of the items, once
# the call has ended, so that the lines of two calls never mix.
for_each_parallel() {
  local fn=$1 failed=0 started=0 ended=0 slots dir item
  shift
  local -a pids=()
  slots=$(nproc)
  dir=$(mktemp -d)
  for item in "$@"; do
    if [ $((started - ended)) -ge "$slots" ]; then
      wait "${pids[ended]}" || failed=1
      cat "$dir/$ended"
      ended=$((ended + 1))
    fi
    "$fn" "$item" >"$dir/$started" 2>&1 &
    pids[started]=$!
    started=$((started + 1))
  done
  while [ "$ended" -lt "$started" ]; do
    wait "${pids[ended]}" || failed=1
    cat "$dir/$ended"
    ended=$((ended + 1))
  done
  rm -rf "$dir"
  return "$failed"
}
