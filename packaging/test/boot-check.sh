#!/bin/bash
# Boots the machine's own system, on a throw-away overlay of its root with the package
# installed, as a container, and lets packaging/test/container-checks.sh check one run of the
# service under a real systemd. Run inside a private mount namespace (unshare -m), as root.
# With DSN, the DSN built into the packaged command, the packaged service is crashed too: inside
# the container (whose network is its own loopback alone) the DSN's host is 127.0.0.1 and a
# certificate made here for it is trusted, so the report reaches a receiver there over HTTPS.
# Usage: boot-check.sh WORK_DIR PACKAGE [CRASHER CRASHER_PORT [DSN]]
set -euo pipefail
T=$1 deb=$2 crasher=${3:-} port=${4:-} dsn=${5:-}
here=$(dirname "$(realpath "$0")")
lib=$here/../../scripts/lib/namespace.sh
# shellcheck source=scripts/lib/namespace.sh
source "$lib"
# shellcheck source=packaging/test/test_dsn.sh
source "$here/test_dsn.sh"

# The container's root: an overlay of / whose changes go to a tmpfs.
ns_tmpfs "$T"
mkdir "$T/root" "$T/out"
ns_overlay "$T/root" "$T/up" /
R=$T/root

cp "$deb" "$R/tmp/event-triggerer.deb"
# man-db's index of every manual page, which its trigger would rebuild, is not needed here.
rm -f "$R/var/lib/man-db/auto-update"
chroot "$R" dpkg -i /tmp/event-triggerer.deb >"$T/out/dpkg.log" 2>&1 ||
  { cat "$T/out/dpkg.log"; exit 1; }

mkdir -p "$R$ET_HOOKS_DIR"
cat >"$R$ET_HOOKS" <<'YAML'
rules:
  SCRIPT_BLOCKED:
    ADMIN: {period: 600}
    SCRIPT: {period: 600, enabled: false}
  REALTIME_MALWARE_FOUND:
    SCRIPT:
YAML

# The service as packaged, with debug lines on and every system call outside its filter
# ending the process (instead of failing with EPERM), so that the run shows both.
units=$R/etc/systemd/system
mkdir -p "$units/event-triggerer.service.d"
printf '[Service]\nEnvironment=DEBUG=1\nSystemCallErrorNumber=kill\n' \
  >"$units/event-triggerer.service.d/test.conf"

install -m 0755 "$here/sinks.py" "$here/container-checks.sh" "$here/monitors/snippet.sh" \
  "$R/usr/local/bin/"
# The checks take the command's paths from the same library.
install -m 0644 "$lib" "$R/usr/local/bin/namespace.sh"
printf '[Service]\nExecStart=/usr/bin/python3 /usr/local/bin/sinks.py event\n' \
  >"$units/et-event-service.service"
if [ -n "$crasher" ]; then
  # The crashing stand-in runs in exactly the packaged sandbox.
  install -m 0755 "$crasher" "$R/usr/local/bin/crasher"
  sed -e 's|^ExecStart=.*|ExecStart=/usr/local/bin/crasher %i|' \
    "$R/usr/lib/systemd/system/event-triggerer.service" >"$units/et-crash@.service"
  printf 'SystemCallErrorNumber=kill\n' >>"$units/et-crash@.service"
  printf '[Service]\nExecStart=/usr/bin/python3 /usr/local/bin/sinks.py reports %s\n' "$port" \
    >"$units/et-report-service.service"
fi
if [ -n "$dsn" ]; then
  dsn_parts "$dsn"
  mkdir -p "$R/usr/local/etc/et-report"
  dsn_trust "$dsn_host" "$R/usr/local/etc/et-report" "$R/etc"
  printf '[Service]\nExecStart=/usr/bin/python3 /usr/local/bin/sinks.py packaged-reports %s %s %s\n' \
    "$dsn_port" /usr/local/etc/et-report/cert.pem /usr/local/etc/et-report/key.pem \
    >"$units/et-packaged-report-service.service"
fi
printf '[Unit]\nAfter=multi-user.target\n[Service]\nType=oneshot\nExecStart=%s\n' \
  /usr/local/bin/container-checks.sh >"$units/et-checks.service"
ln -s ../et-checks.service "$units/multi-user.target.wants/et-checks.service"
: >"$R/etc/machine-id"

status=0
timeout 180 systemd-nspawn --quiet --register=no --keep-unit --private-network \
  --directory="$R" --bind="$T/out:/out" --boot >"$T/out/boot.log" 2>&1 || status=$?
cat "$T/out/checks.log" 2>/dev/null || { tail -30 "$T/out/boot.log"; exit 1; }
if [ "$(cat "$T/out/failures" 2>/dev/null)" != 0 ]; then
  cat "$T/out/journal.txt" 2>/dev/null || true
  echo "container exit status $status"
  exit 1
fi
