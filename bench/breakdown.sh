#!/usr/bin/env bash
# Where a typical run's cost goes, for the command as the package ships it and for the floor of
# a C++ program linked as it must be (bench/cxx_floor.cpp), side by side: the typical run of
# bench/cxx_floor.sh (2 events x 2 targets, all due, a listening event service and a connected
# datagram logger; with --no-logger, none listens), in the same private mount namespace, each
# program started by bench/process_timer.c, which checks the frames of every run. Prints, as
# Markdown:
#
#   - instructions (callgrind, every thread): the dynamic loader before the program starts, the
#     functions bound lazily during the run and their instructions, libyaml's parser and
#     emitter, the program's own code, the C library and its allocator;
#   - the undefined dynamic symbols of the program, and the relocations the loader processed
#     (LD_DEBUG=statistics);
#   - system calls (strace -f), with a second table of their counts by name;
#   - page faults and context switches (the medians of 20 runs, from wait4).
#
# The command is the shared build's (build/, scripts/lib/build.sh), stripped as the package
# build strips it (packaging/strip-command.sh). Needs root, valgrind and strace.
# Usage: bench/breakdown.sh [--no-logger]
set -euo pipefail
cd "$(dirname "$0")/.."
logger=1
case "${1:-}" in
  --no-logger) logger=0 ;;
  "") ;;
  *) echo "usage: bench/breakdown.sh [--no-logger]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
source scripts/lib/build.sh
source bench/lib/files.sh
et_configure
et_build event-triggerer bench_cxx_floor process_timer >/dev/null
et_stage
floor=$PWD/$ET_BUILD/bench/bench_cxx_floor
timer=$PWD/$ET_BUILD/bench/process_timer

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/out"
command=$T/event-triggerer
bash packaging/strip-command.sh "$ET_STAGE/usr/sbin/event-triggerer" "$command" "$T/debug"
bench_typical_hooks >"$T/hooks.yaml"
bench_typical_state >"$T/state.yaml"

# shellcheck disable=SC2016  # expanded by the shell in the namespace
unshare -m --propagation private bash -e -c '
  lib=$1 T=$2 timer=$3 command=$4 floor=$5 logger=$6
  source "$lib"
  ns_lay_over "$T"
  cp "$T/hooks.yaml" "$ET_HOOKS"
  options=() floor_options=()
  if [ "$logger" = 0 ]; then options=(--no-logger) floor_options=(--no-logger); fi
  once() {
    "$timer" --runs 1 --warmup 0 --frames 4 --state "$T/state.yaml" "${options[@]}" -- "$@" \
      >/dev/null
  }
  for name in command floor; do
    if [ $name = command ]; then program=("$command"); else program=("$floor" "${floor_options[@]}"); fi
    once $name /usr/bin/valgrind -q --tool=callgrind --callgrind-out-file="$T/out/$name.callgrind" \
      "${program[@]}"
    once $name /usr/bin/strace -f -c -o "$T/out/$name.strace" "${program[@]}"
    once $name /usr/bin/env LD_DEBUG=statistics LD_DEBUG_OUTPUT="$T/out/$name.ld" "${program[@]}"
  done
  "$timer" --runs 20 --warmup 3 --frames 4 --state "$T/state.yaml" "${options[@]}" \
    -- command "$command" -- floor "$floor" "${floor_options[@]}" >"$T/out/runs.txt"
' sh "$PWD/scripts/lib/namespace.sh" "$T" "$timer" "$command" "$floor" "$logger"

for name in command floor; do
  program=$command
  [ $name = command ] || program=$floor
  python3 bench/callgrind_split.py "$T/out/$name.callgrind" yaml_parser_parse yaml_emitter_emit \
    malloc free realloc calloc >"$T/out/$name.json"
  nm --dynamic --undefined-only "$program" | wc -l >"$T/out/$name.undefined"
  echo "$program" >"$T/out/$name.path"
done
python3 - "$T/out" <<'PYTHON'
import glob
import json
import os
import re
import statistics
import sys

out = sys.argv[1]
names = ("command", "floor")


def read(name, suffix):
    with open(os.path.join(out, f"{name}.{suffix}")) as f:
        return f.read()


def syscalls(name):
    """{syscall: calls} from strace -c."""
    counts = {}
    for line in read(name, "strace").splitlines():
        fields = line.split()
        if len(fields) in (5, 6) and fields[0][0].isdigit() and fields[-1] != "total":
            counts[fields[-1]] = int(fields[3])
    return counts


def loader(name):
    """The first block of LD_DEBUG=statistics: the relocations done at start-up, then the final
    number of symbol relocations."""
    text = "".join(open(p).read() for p in glob.glob(os.path.join(out, f"{name}.ld.*")))
    first = re.search(r"number of relocations: (\d+)", text)
    relative = re.search(r"number of relative relocations: (\d+)", text)
    final = re.search(r"final number of relocations: (\d+)", text)
    return [int(m.group(1)) if m else 0 for m in (first, relative, final)]


runs = {}
with open(os.path.join(out, "runs.txt")) as f:
    for line in f:
        name, _wall, _cpu, _rss, faults, switches = line.split()
        runs.setdefault(name, []).append((int(faults), int(switches)))

rows = {n: [] for n in names}
for n in names:
    p = json.loads(read(n, "json"))
    program = read(n, "path").strip()
    calls = p["calls"]
    allocator = sum(calls[f][1] for f in ("malloc", "free", "realloc", "calloc"))
    allocations = sum(calls[f][0] for f in ("malloc", "calloc", "realloc"))
    libc = sum(v for k, v in p["objects"].items() if os.path.basename(k).startswith("libc.so"))
    own = sum(v for k, v in p["objects"].items() if k == program)
    start, relative, final = loader(n)
    sc = syscalls(n)
    rows[n] = [
        f"{p['total']:,}",
        f"{p['loader_start']:,}",
        f"{p['lazy_calls']} functions, {p['lazy']:,}",
        f"{calls['yaml_parser_parse'][1]:,} / {calls['yaml_emitter_emit'][1]:,}",
        f"{own:,}",
        f"{libc:,}",
        f"{allocator:,} ({allocations} allocations)",
        read(n, "undefined").strip(),
        f"{start} symbol, {relative} relative; {final} symbol in all",
        f"{sum(sc.values())}",
        f"{statistics.median(f for f, _ in runs[n]):.0f}",
        f"{statistics.median(s for _, s in runs[n]):.0f}",
    ]
titles = [
    "instructions, every thread (callgrind)",
    "… the dynamic loader before the program starts (`_dl_start`, inclusive)",
    "… bound lazily during the run (`_dl_runtime_resolve`, inclusive)",
    "… libyaml's parser / emitter (inclusive)",
    "… the program's own code (self)",
    "… the C library (self)",
    "… `malloc`, `free`, `realloc`, `calloc` (inclusive)",
    "undefined dynamic symbols (`nm -D`)",
    "relocations by the loader (`LD_DEBUG=statistics`): at start-up; with the lazy ones",
    "system calls, every thread (`strace -f`)",
    "page faults (median of 20 runs)",
    "context switches (median of 20 runs)",
]
print("| typical run | command as packaged | C++ floor |")
print("|---|---|---|")
for i, title in enumerate(titles):
    print(f"| {title} | {rows['command'][i]} | {rows['floor'][i]} |")

print()
print("| system call | command | floor |")
print("|---|---|---|")
a, b = syscalls("command"), syscalls("floor")
for call in sorted(set(a) | set(b), key=lambda c: (-(a.get(c, 0) - b.get(c, 0)), c)):
    print(f"| {call} | {a.get(call, 0)} | {b.get(call, 0)} |")
PYTHON
