#!/usr/bin/env python3
"""completion_test.py STAGE: the status program's bash completion as the build installs it into
STAGE, driven through Debian's bash-completion the way a user meets it: an interactive bash on
a terminal, the completion loaded on demand when the program's name is first completed, and the
tab key. Each case types a line and a tab, and reads what readline did: the line it completed,
or the candidates it listed."""

import os
import pty
import re
import select
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
PROMPT = b"READY> "
PROGRAM = "event-triggerer-status"

# The line typed, then a tab: the line that readline leaves, or the candidates that it lists.
CASES = [
    ("--ho", {"line": "--hooks "}),
    ("--", {"list": ["--check", "--check-hooks", "--help", "--hooks", "--json", "--metrics",
                     "--overdue", "--state", "--version"]}),
    ("--check -", {"list": ["--critical", "--hooks", "--overdue", "--state", "--timeout",
                            "--verbose", "--warning", "-c", "-t", "-v", "-w"]}),
    ("--json --", {"list": ["--hooks", "--overdue", "--state"]}),
    ("--check-hooks --", {"line": "--check-hooks --hooks "}),
    # Files, a folder among them, in both forms of the option.
    ("--check-hooks --hooks ho", {"list": ["hooks.d/", "hooks.yaml", "hooks.yaml.new"]}),
    ("--check-hooks --hooks hooks.d/", {"line": "--check-hooks --hooks hooks.d/new.yaml "}),
    ("--state=st", {"line": "--state=state.yaml "}),
    # Durations: the units of a number, usual values, and the end of a range.
    ("--overdue 5", {"list": ["5h", "5m", "5s"]}),
    ("--overdue=1", {"list": ["1h", "1m", "1s"]}),
    ("--check -t ", {"list": ["10s", "1m", "30s", "5s"]}),
    ("--check -w 1m:3", {"list": ["3h", "3m", "3s"]}),
    ("--check -c 10m:2h --critical=9", {"list": ["9h", "9m", "9s"]}),
]


DONE = b"@@done@@\r\n"


def run(fd, keys, timeout=10.0):
    """Types `keys`, then a command that prints a mark, and returns all that the terminal showed
    up to the mark and the prompt after it; the mark is written split in the command, so that
    its echo is not taken for it."""
    os.write(fd, keys + b"printf '%s\\n' '@@''done@@'\n")
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(DONE + PROMPT):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no mark after {data!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise EOFError(f"bash ended after {data!r}")
            data += chunk
    return data.decode(errors="replace")


def main():
    stage = os.path.abspath(sys.argv[1])
    if not os.path.isfile(BASH_COMPLETION):
        print(f"completion_test: no {BASH_COMPLETION}: install Debian's bash-completion")
        return 1
    installed = os.path.join(stage, "usr/share/bash-completion/completions", PROGRAM)
    if not os.path.isfile(installed):
        print(f"completion_test: the build installs no {installed}")
        return 1
    with tempfile.TemporaryDirectory() as work:
        for name in ("hooks.yaml", "hooks.yaml.new", "state.yaml", "hooks.d/new.yaml"):
            os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
            open(os.path.join(work, name), "w").close()
        inputrc = os.path.join(work, ".inputrc")
        with open(inputrc, "w") as f:
            # Candidates listed at the first tab, all of them, one a line, without a pager.
            f.write("set show-all-if-ambiguous on\nset completion-query-items 0\n"
                    "set page-completions off\nset completion-display-width 0\n"
                    "set bell-style none\nset horizontal-scroll-mode on\n")
        env = {"TERM": "dumb", "HOME": work, "INPUTRC": inputrc, "HISTFILE": "/dev/null",
               "PS1": PROMPT.decode(), "PATH": os.path.join(stage, "usr/bin") + ":/usr/bin:/bin",
               # Where bash-completion looks for a command's completion, as under /usr.
               "XDG_DATA_DIRS": os.path.join(stage, "usr/share"), "LC_ALL": "C.UTF-8"}
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        failures = 0
        try:
            run(fd, f"source {BASH_COMPLETION}\n".encode())
            if "not yet loaded" not in run(
                    fd, f"complete -p {PROGRAM} >/dev/null 2>&1 || echo not yet loaded\n".encode()):
                print("completion_test: the completion was there before it was needed")
                failures += 1
            for typed, expected in CASES:
                line = f"{PROGRAM} {typed}"
                # The tab; then the line made a comment and entered, so that the history holds
                # what readline left of it, which fc prints.
                shown = run(fd, line.encode() + b"\t\x01#\nfc -ln -1\n")
                parts = shown.split("\r\n")
                listed = []
                for candidate in parts[1:]:
                    if candidate.startswith(PROMPT.decode()):
                        break
                    listed.append(candidate)
                found = re.search(r"\t #(.*)\r\n" + PROMPT.decode(), shown)
                if found is None:
                    print(f"completion_test: {line!r} + tab left no line in the history: {shown!r}")
                    failures += 1
                    continue
                completed = found.group(1).removeprefix(PROGRAM + " ")
                got = {"list": sorted(listed)} if "list" in expected else {"line": completed}
                want = {k: sorted(v) if k == "list" else v for k, v in expected.items()}
                if got != want:
                    print(f"completion_test: {line!r} + tab: got {got}, expected {want}")
                    failures += 1
        finally:
            os.write(fd, b"exit\n")
            os.waitpid(pid, 0)
    if failures:
        return 1
    print(f"completion_test: {len(CASES)} completions as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
