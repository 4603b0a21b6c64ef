#!/bin/bash
# Installs the Debian package on a host without systemd and runs it there as a new user would,
# from cron or by hand: the machine's own system, on throw-away overlays, with systemd purged
# (no systemctl, no systemd-tmpfiles, no service manager running). The package must make the
# state directory itself; a run of the command then delivers the due events of the example
# rules to a stand-in event service and stores the state, and the status program shows it.
# Run inside a private mount namespace (unshare -m), as root.
# Usage: no-systemd-check.sh WORK_DIR PACKAGE
set -euo pipefail
T=$1 deb=$2
here=$(dirname "$(realpath "$0")")
# shellcheck source=scripts/lib/namespace.sh
source "$here/../../scripts/lib/namespace.sh"
fail() {
  echo "no-systemd-check: $*" >&2
  exit 1
}

ns_package_sandbox "$T"
ns_tmpfs /opt
ns_private_dev "$T/dev"

# The triggers of systemd's removal are left alone: nothing here needs them.
dpkg --purge --force-depends --no-triggers systemd-sysv systemd >"$T/dpkg.log" 2>&1 ||
  { cat "$T/dpkg.log"; fail "purging systemd"; }
for tool in systemctl systemd-tmpfiles; do
  ! command -v "$tool" >/dev/null || fail "$tool is still there"
done

dpkg -i "$deb" >>"$T/dpkg.log" 2>&1 || { cat "$T/dpkg.log"; fail "dpkg -i"; }
[ "$(stat -c '%a %U %G' "$ET_STATE_DIR" 2>&1)" = "750 root root" ] ||
  fail "$ET_STATE_DIR: $(stat -c '%a %U %G' "$ET_STATE_DIR" 2>&1)"

mkdir -p "$ET_HOOKS_DIR" "$ET_SOCKET_DIR"
cp /usr/share/doc/event-triggerer/examples/hooks.yaml "$ET_HOOKS"
# The event service: a line for each frame received, whether its length prefix is right first.
python3 "$here/sinks.py" event "$T/frames" &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S "$ET_EVENT_SOCKET" ] && break; sleep 0.1; done

# Without a system logger its lines would go to standard error; a healthy run writes none.
status=0
/usr/sbin/event-triggerer >"$T/run.txt" 2>&1 || status=$?
[ "$status" = 0 ] && [ ! -s "$T/run.txt" ] || { cat "$T/run.txt"; fail "the run ended with $status"; }
[ "$(grep -c '^True ' "$T/frames" 2>/dev/null)" = 3 ] || fail "frames: $(cat "$T/frames" 2>&1)"
[ "$(stat -c %a "$ET_STATE")" = 600 ] || fail "$ET_STATE: mode $(stat -c %a "$ET_STATE")"
event-triggerer-status >"$T/status.txt" 2>&1 || { cat "$T/status.txt"; fail "event-triggerer-status"; }
grep -q '^SCRIPT_BLOCKED  *ADMIN  *10m  *[0-9-]* [0-9:]* ' "$T/status.txt" ||
  { cat "$T/status.txt"; fail "event-triggerer-status shows no trigger of the run"; }
echo "installed without systemd: $ET_STATE_DIR made 0750 root; one run delivered 3 events and stored the state"
