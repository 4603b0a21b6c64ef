"""Turns the measurements of bench/run.sh into the Markdown table of the README.

Reads, from the folder given:
  typical.txt, startup.txt, state-N.txt
      process_timer's lines "NAME WALL_NS CPU_NS MAXRSS_KIB FAULTS SWITCHES", in the order run
  codec.json
      Google Benchmark's output of state_codec_bench
With --enforce, exits with status 1 when a figure misses its goal.

  table.py --compare FILE NAME_A NAME_B
      compares two commands that took turns in one file of process_timer's lines
      (bench/reporter_overhead.sh): each one's wall and CPU times, and the ratios A / B of
      neighbouring runs

  table.py --calls NAME_A NAME_B [--goal RATIO] [--enforce] FILE...
      one file of process_timer's lines for each call of it in which A and B took turns
      (bench/cxx_floor.sh): each call's medians of the ratios A / B of neighbouring runs, CPU
      and wall, and the median, least and greatest of them over the calls; with --goal, whether
      the median CPU ratio is at most RATIO, and with --enforce exit status 1 when it is not
"""

import json
import os
import statistics
import sys

SIZES = (1000, 10000, 100000)
MIB = 1024.0


def runs(path):
    """NAME -> list of (wall_ns, maxrss_kib), in the order run."""
    out = {}
    with open(path) as f:
        for line in f:
            name, wall, _cpu, rss = line.split()[:4]
            out.setdefault(name, []).append((int(wall), int(rss)))
    return out


def ms(median, low, high):
    return f"{median / 1e6:.2f} ({low / 1e6:.2f}–{high / 1e6:.2f}) ms"


def walls(samples):
    """'median (min–max) ms' of the wall times of `samples`."""
    values = [wall for wall, _ in samples]
    return ms(statistics.median(values), min(values), max(values))


def paired_ratio(ours, floor):
    """The median of the ratios of runs made one right after the other: the load of the
    machine changes slowly beside one run, so each pair shares it."""
    return statistics.median(a[0] / b[0] for a, b in zip(ours, floor))


def compare(path, a, b):
    times = {}
    with open(path) as f:
        for line in f:
            name, wall, cpu = line.split()[:3]
            times.setdefault(name, []).append((int(wall), int(cpu)))
    for name in (a, b):
        if name not in times:
            sys.exit(f"{path}: no runs of {name}")
        t = times[name]
        cpu = statistics.median(c for _, c in t)
        print(f"{name}: wall {walls(t)}, CPU median {cpu / 1e6:.2f} ms ({len(t)} runs)")
    pairs = list(zip(times[a], times[b]))
    wall_ratio = statistics.median(x[0] / y[0] for x, y in pairs)
    cpu_ratio = statistics.median(x[1] / y[1] for x, y in pairs if y[1] > 0)
    print(f"{a} / {b}: wall {wall_ratio:.3f}, CPU {cpu_ratio:.3f} "
          "(medians of the ratios of neighbouring runs)")


def samples(path):
    """NAME -> list of (wall_ns, cpu_ns, faults, switches), in the order run."""
    out = {}
    with open(path) as f:
        for line in f:
            name, *figures = line.split()
            wall, cpu, _rss, faults, switches = (int(x) for x in figures)
            out.setdefault(name, []).append((wall, cpu, faults, switches))
    return out


def spread(values, unit=""):
    """'median (min–max)' of `values`."""
    return (f"{statistics.median(values):.2f}{unit} "
            f"({min(values):.2f}{unit}–{max(values):.2f}{unit})")


def calls(args):
    enforce = "--enforce" in args
    args = [a for a in args if a != "--enforce"]
    goal = None
    if "--goal" in args:
        at = args.index("--goal")
        goal = float(args[at + 1])
        del args[at:at + 2]
    a, b, paths = args[0], args[1], args[2:]
    # call-N.txt in the order of N
    paths.sort(key=lambda p: (len(p), p))
    print(f"| call | {a} CPU | {b} CPU | CPU {a} / {b} "
          f"| wall {a} / {b} | page faults {a} / {b} | context switches {a} / {b} |")
    print("|---|---|---|---|---|---|---|")
    cpu_ratios, wall_ratios = [], []
    for number, path in enumerate(paths, 1):
        t = samples(path)
        for name in (a, b):
            if name not in t:
                sys.exit(f"{path}: no runs of {name}")
        pairs = list(zip(t[a], t[b]))
        cpu = statistics.median(x[1] / y[1] for x, y in pairs if y[1] > 0)
        wall = statistics.median(x[0] / y[0] for x, y in pairs)
        cpu_ratios.append(cpu)
        wall_ratios.append(wall)

        def median(name, field):
            return statistics.median(sample[field] for sample in t[name])

        print(f"| {number} ({len(pairs)} pairs) | {median(a, 1) / 1e6:.3f} ms "
              f"| {median(b, 1) / 1e6:.3f} ms | {cpu:.3f}× | {wall:.3f}× "
              f"| {median(a, 2):.0f} / {median(b, 2):.0f} | {median(a, 3):.0f} / {median(b, 3):.0f} |")
    print(f"| {len(paths)} calls: median (min–max) | | | {spread(cpu_ratios, '×')} "
          f"| {spread(wall_ratios, '×')} | | |")
    if goal is not None:
        met = statistics.median(cpu_ratios) <= goal
        print(f"\ngoal: CPU {a} / {b} at most {goal:.2f}×: {'met' if met else 'missed'}")
        if enforce and not met:
            sys.exit(1)


def codec(path):
    """(benchmark, events) -> {'median': ns, 'min': ns, 'max': ns} of CPU time per iteration."""
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        name, events = b["run_name"].split("/")
        out.setdefault((name, int(events)), {})[b["aggregate_name"]] = (
            b["cpu_time"] * scale[b["time_unit"]])
    return out


def main():
    args = sys.argv[1:]
    if args[:1] == ["--compare"] and len(args) == 4:
        compare(*args[1:])
        return
    if args[:1] == ["--calls"] and len(args) >= 4:
        calls(args[1:])
        return
    enforce = "--enforce" in args
    folder = [a for a in args if a != "--enforce"][0]
    rows = []
    missed = []

    def goal(ok, text, what):
        if not ok:
            missed.append(what)
        return f"{text} {'met' if ok else '**missed**'}"

    for case, title, floor_what in (
        ("typical", "typical run: 2 events × 2 targets due, event service, logger",
         "same system calls, static C"),
        ("startup", "start-up: empty rules", "its file calls, static C"),
    ):
        r = runs(os.path.join(folder, f"{case}.txt"))
        ratio = paired_ratio(r["command"], r["floor"])
        rows.append((title, walls(r["command"]), f"{walls(r['floor'])} ({floor_what})",
                     f"{ratio:.2f}×", goal(ratio <= 1.6, "≤ 1.6×", case)))
        if "empty" in r:
            rows.append(("for reference: an empty C program, dynamically linked",
                         walls(r["empty"]), "as above",
                         f"{paired_ratio(r['empty'], r['floor']):.2f}×", ""))

    c = codec(os.path.join(folder, "codec.json"))
    for n in SIZES:
        ours, bare = c[("BM_ReadRewrite", n)], c[("BM_BareParseEmit", n)]
        ratio = ours["median"] / bare["median"]
        rows.append((f"read and rewrite a state of {n:,} events",
                     ms(ours["median"], ours["min"], ours["max"]),
                     f"{ms(bare['median'], bare['min'], bare['max'])} (libyaml parse + emit)",
                     f"{ratio:.2f}×", goal(ratio <= 3, "≤ 3×", f"codec {n}")))

    # Least squares over the three sizes: the cost of one more event.
    ys = [c[("BM_ReadRewrite", n)]["median"] for n in SIZES]
    mx, my = sum(SIZES) / len(SIZES), sum(ys) / len(ys)
    slope = (sum((x - mx) * (y - my) for x, y in zip(SIZES, ys)) /
             sum((x - mx) ** 2 for x in SIZES))
    per_event = [y / n for y, n in zip(ys, SIZES)]
    bare = [c[("BM_BareParseEmit", n)]["median"] / n for n in SIZES]
    growth = per_event[-1] / per_event[0]
    rows.append(("cost per event at 1,000 → 10,000 → 100,000 events",
                 " → ".join(f"{p / 1e3:.2f}" for p in per_event) +
                 f" µs; slope {slope / 1e3:.2f} µs per event",
                 " → ".join(f"{b / 1e3:.2f}" for b in bare) + " µs",
                 f"{growth:.2f}× (100,000 / 1,000)",
                 goal(growth <= 1.25, "flat (≤ 1.25×)", "slope")))

    typical = runs(os.path.join(folder, "typical.txt"))
    rss = max(k for _, k in typical["command"]) / MIB
    floor_rss = max(k for _, k in typical["floor"]) / MIB
    rows.append(("peak resident size, typical run", f"{rss:.2f} MiB",
                 f"{floor_rss:.2f} MiB (floor)", "", goal(rss < 4, "< 4 MiB", "rss typical")))
    for n in SIZES:
        r = runs(os.path.join(folder, f"state-{n}.txt"))["command"]
        peak = max(k for _, k in r) / MIB
        rows.append((f"typical run with a state of {n:,} more events",
                     f"{walls(r)}, {peak:.1f} MiB peak", "", "",
                     goal(peak < 64, "< 64 MiB", "rss large") if n == SIZES[-1] else ""))

    print("| measured | event-triggerer: median (min–max) | floor: median (min–max) | ratio "
          "| goal |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if missed:
        print(f"\nmissed: {', '.join(missed)}", file=sys.stderr)
        if enforce:
            sys.exit(1)


if __name__ == "__main__":
    main()
