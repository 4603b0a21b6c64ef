#!/usr/bin/env bash
# What crash reporting costs a run that does not crash: builds the command twice (Release),
# with reporting and with it compiled out (ET_CRASH_REPORTING=OFF), and times both as whole
# processes on the same typical run (hooks read, nothing due, state rewritten, exit 0),
# alternating the two run by run (bench/alternate_runs.cpp). The runs happen in a private mount
# namespace laid over the command's fixed paths, so nothing on the host changes, and at a
# real-time priority, so that other work on a busy machine does not blur the comparison. Needs
# root. Usage: bench/reporter_overhead.sh [RUNS]    (default 1000 of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}

for variant in ON OFF; do
  dir=build-bench-reporting-$variant
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DET_CRASH_REPORTING=$variant \
        -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --target event-triggerer >/dev/null
done
with=$PWD/build-bench-reporting-ON/event-triggerer/event-triggerer
without=$PWD/build-bench-reporting-OFF/event-triggerer/event-triggerer

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
g++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$T/alternate_runs" bench/alternate_runs.cpp
mkdir -p "$T/etc_up/sysconfig/harvelin" "$T/etc_work" "$T/opt_lib"
# One supported, enabled pair that is never due: its period lies beyond the current Unix time.
cat > "$T/etc_up/sysconfig/harvelin/hooks.yaml" <<'YAML'
rules:
  SCRIPT_BLOCKED:
    ADMIN:
      period: 4294967295
YAML

# Inside the namespace: the command's paths laid over, then both binaries timed in one session.
unshare -m --propagation private sh -ec '
  T=$1; with=$2; without=$3; runs=$4
  mount --make-rprivate /
  mount -t overlay overlay -o lowerdir=/etc,upperdir=$T/etc_up,workdir=$T/etc_work /etc
  mount -t tmpfs tmpfs /opt && mkdir -p /opt/harvelin/lib && mount --bind $T/opt_lib /opt/harvelin/lib
  # The state on tmpfs: its rewrite is then not bound by a disk flush, which would bury the
  # difference under the disk'"'"'s noise.
  mount -t tmpfs tmpfs /var/lib && mkdir -p /var/lib/kestrova-notifier
  mount -t tmpfs tmpfs /run
  "$with" && "$without"   # both complete a run (exit 0) before they are timed
  chrt -f 10 "$T/alternate_runs" "$runs" "$with" "$without"
' sh "$T" "$with" "$without" "$runs"
