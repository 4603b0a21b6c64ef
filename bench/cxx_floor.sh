#!/usr/bin/env bash
# The packaged command beside the floor of a run for a C++ program linked as such a program must
# be for the C library of 2.34 (bench/cxx_floor.cpp, built here in the shared build, build/), on
# a typical run: 2 events x 2 targets, all due, a listening event service and a connected
# datagram logger (with --no-logger, none listens: the command searches every path in vain and
# the floor connects to none).
#
# The command is the one the package ships: the shared build's, stripped with its function names
# kept by packaging/strip-command.sh as the package build does, or, with --deb, taken out of a
# Debian package (scripts/build-package.sh's output). Both programs run whole in a private mount
# namespace laid over the command's fixed paths (scripts/lib/namespace.sh; nothing on the host
# changes; needs root), timed by bench/process_timer.c, at a real-time priority when chrt is
# allowed.
#
# One call of the timer runs PAIRS pairs, the two programs taking turns (which of them starts
# alternates from call to call); a call's ratio is the median of the ratios command / floor of
# its pairs, CPU (user and system, every thread) and wall. The script makes CALLS calls and
# prints each call's ratios, and their median with the least and the greatest, as Markdown.
#
# Usage: bench/cxx_floor.sh [--short] [--no-logger] [--deb FILE] [--calls N] [--pairs N]
#   --short    3 calls of 10 pairs, and the goal is not enforced (bench/run.sh --short, in CI)
#   default    5 calls of 30 pairs; fails when the median CPU ratio misses its goal (1.10x)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bench/cxx_floor.sh [--short] [--no-logger] [--deb FILE] [--calls N] [--pairs N]" >&2
  exit 2
}
short=0 logger=1 deb="" calls=5 pairs=30
while [ $# -gt 0 ]; do
  case $1 in
    --short) short=1 calls=3 pairs=10; shift ;;
    --no-logger) logger=0; shift ;;
    --deb) [ $# -ge 2 ] || usage; deb=$(realpath "$2"); shift 2 ;;
    --calls) [ $# -ge 2 ] || usage; calls=$2; shift 2 ;;
    --pairs) [ $# -ge 2 ] || usage; pairs=$2; shift 2 ;;
    *) usage ;;
  esac
done

bash scripts/install-deps.sh
source scripts/lib/build.sh
source bench/lib/files.sh
et_configure
et_build bench_cxx_floor process_timer >/dev/null
[ -n "$deb" ] || { et_build event-triggerer >/dev/null && et_stage; }
floor=$PWD/$ET_BUILD/bench/bench_cxx_floor
timer=$PWD/$ET_BUILD/bench/process_timer

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/out"
if [ -n "$deb" ]; then
  dpkg-deb -x "$deb" "$T/deb"
  command=$T/deb/usr/sbin/event-triggerer
else
  command=$T/event-triggerer
  bash packaging/strip-command.sh "$ET_STAGE/usr/sbin/event-triggerer" "$command" "$T/debug"
fi
bench_typical_hooks >"$T/hooks.yaml"
bench_typical_state >"$T/state.yaml"

priority=()
if chrt -f 10 true 2>/dev/null; then priority=(chrt -f 10); fi

# shellcheck disable=SC2016  # expanded by the shell in the namespace
"${priority[@]}" unshare -m --propagation private bash -e -c '
  lib=$1 T=$2 timer=$3 command=$4 floor=$5 calls=$6 pairs=$7 logger=$8
  source "$lib"
  ns_lay_over "$T"
  cp "$T/hooks.yaml" "$ET_HOOKS"
  options=() floor_options=()
  if [ "$logger" = 0 ]; then options=(--no-logger) floor_options=(--no-logger); fi
  for call in $(seq "$calls"); do
    order=(-- command "$command" -- floor "$floor" "${floor_options[@]}")
    [ $((call % 2)) = 1 ] || order=(-- floor "$floor" "${floor_options[@]}" -- command "$command")
    "$timer" --runs "$pairs" --warmup 3 --frames 4 --state "$T/state.yaml" "${options[@]}" \
      "${order[@]}" >"$T/out/call-$call.txt"
  done
' sh "$PWD/scripts/lib/namespace.sh" "$T" "$timer" "$command" "$floor" "$calls" "$pairs" "$logger"

enforce=--enforce
[ "$short" = 1 ] && enforce=''
python3 bench/table.py --calls command floor --goal 1.10 $enforce "$T"/out/call-*.txt
