#!/usr/bin/env bash
# What crash reporting costs a run that does not crash: builds the command twice (Release),
# with reporting and with it compiled out (ET_CRASH_REPORTING=OFF), and times both as whole
# processes with hyperfine, one after the other on the same typical run: hooks read, nothing
# due, state rewritten, exit 0. The runs happen in a private mount namespace laid over the
# command's fixed paths, so nothing on the host changes. Needs root for the namespace.
# Usage: bench/reporter_overhead.sh [RUNS]    (default 500)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
command -v hyperfine >/dev/null || { echo "needs hyperfine (scripts/install-deps.sh)" >&2; exit 2; }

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
  hyperfine -N --warmup 50 --runs "$runs" --export-csv "$T/times.csv" \
            -n "with crash reporting" "$with" -n "reporting compiled out" "$without"
' sh "$T" "$with" "$without" "$runs"

# Columns: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, 'NR == 2 { on = $4 } NR == 3 { off = $4 }
         END { printf "median with reporting %.1f us, without %.1f us, ratio %.3f\n",
                      on * 1e6, off * 1e6, on / off }' "$T/times.csv"
