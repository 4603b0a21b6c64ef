"""Splits one callgrind profile (callgrind.out) of a whole run into the parts that
bench/breakdown.sh reports, as one JSON object on standard output:

  total              every instruction of the run, all threads
  loader_start       the dynamic loader before the program's first instruction (_dl_start,
                     inclusive)
  lazy_calls         functions bound lazily during the run (calls of _dl_runtime_resolve*)
  lazy               their instructions, inclusive
  objects            {object file: its own instructions (self cost)}
  calls              {function: [calls, inclusive instructions]} for the functions named on
                     the command line (e.g. malloc yaml_parser_parse)

Usage: callgrind_split.py CALLGRIND_OUT [FUNCTION...]
"""

import collections
import json
import re
import sys


def split(path, wanted):
    names = {"ob": {}, "fn": {}, "fl": {}}

    def name(kind, value):
        # Compressed names: "(id) name" defines, "(id)" refers back.
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "?")

    ob = fn = cfn = None
    pending_calls = None
    objects = collections.Counter()
    calls = collections.Counter()
    inclusive = collections.Counter()
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line[0] == "#":
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name("ob", value)
            elif key == "fn":
                fn = name("fn", value)
            elif key == "cob":
                name("ob", value)
            elif key == "cfn":
                cfn = name("fn", value)
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name("fl", value)
            elif key == "calls":
                pending_calls = int(value.split()[0])
            elif line[0] in "0123456789+-*":
                parts = line.split()
                cost = int(parts[-1]) if len(parts) > 1 else 0
                if pending_calls is not None:
                    # The line after calls= is the callee's inclusive cost, not the caller's.
                    calls[cfn] += pending_calls
                    inclusive[cfn] += cost
                    pending_calls = None
                else:
                    objects[ob] += cost
    lazy = [f for f in calls if f and f.startswith("_dl_runtime_resolve")]
    return {
        "total": sum(objects.values()),
        "loader_start": inclusive["_dl_start"],
        "lazy_calls": sum(calls[f] for f in lazy),
        "lazy": sum(inclusive[f] for f in lazy),
        "objects": dict(objects.most_common()),
        "calls": {f: [calls[f], inclusive[f]] for f in wanted},
    }


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: callgrind_split.py CALLGRIND_OUT [FUNCTION...]")
    json.dump(split(sys.argv[1], sys.argv[2:]), sys.stdout, indent=1)
    print()
