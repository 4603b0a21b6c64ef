#!/usr/bin/env bash
# What crash reporting costs a run that does not crash: builds the command twice (Release),
# with reporting and with it compiled out (ET_CRASH_REPORTING=OFF), and times both as whole
# processes on the same typical run (hooks read, nothing due, state rewritten, exit 0), taking
# turns run by run, with bench/process_timer.c from the shared build (build/). It prints each
# one's times and the ratio with / without: the median of the ratios of neighbouring runs, as
# in the README's table (bench/table.py). The runs happen in a private mount namespace laid
# over the command's fixed paths (scripts/lib/namespace.sh), so nothing on the host changes,
# and at a real-time priority when chrt is allowed, so that other work on a busy machine does
# not blur the comparison. Needs root.
# Usage: bench/reporter_overhead.sh [RUNS]    (default 1000 of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}

bash scripts/install-deps.sh
for variant in ON OFF; do
  dir=build-bench-reporting-$variant
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DET_CRASH_REPORTING=$variant \
        -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --target event-triggerer >/dev/null
done
with=$PWD/build-bench-reporting-ON/event-triggerer/event-triggerer
without=$PWD/build-bench-reporting-OFF/event-triggerer/event-triggerer
source scripts/lib/build.sh
et_configure
et_build process_timer >/dev/null
timer=$PWD/$ET_BUILD/bench/process_timer

priority=()
if chrt -f 10 true 2>/dev/null; then priority=(chrt -f 10); fi

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
# One supported, enabled pair that is never due: its period lies beyond the current Unix time.
cat > "$T/hooks.yaml" <<'YAML'
rules:
  SCRIPT_BLOCKED:
    ADMIN:
      period: 4294967295
YAML

# Inside the namespace: the command's paths laid over (the state folder on tmpfs, so that its
# rewrite is not bound by a disk flush, which would bury the difference under the disk's
# noise), then both binaries timed in one session. No frame is sent, no logger listens (a
# healthy run logs nothing, and connects to none), and each run rewrites the state that the one
# before it left.
# shellcheck disable=SC2016  # expanded by the shell in the namespace
"${priority[@]}" unshare -m --propagation private bash -e -c '
  lib=$1 T=$2 timer=$3 with=$4 without=$5 runs=$6
  source "$lib"
  ns_lay_over "$T"
  cp "$T/hooks.yaml" "$ET_HOOKS"
  "$timer" --runs "$runs" --warmup $((runs / 10 > 5 ? runs / 10 : 5)) --frames 0 --no-logger \
    -- with "$with" -- without "$without" > "$T/runs.txt"
' sh "$PWD/scripts/lib/namespace.sh" "$T" "$timer" "$with" "$without" "$runs"
python3 bench/table.py --compare "$T/runs.txt" with without
