#!/bin/bash
# Runs inside the booted test container, after the package was installed: the timer is enabled
# and running, one run of the service from systemd delivers its events and logs through
# /dev/log, the state lands with its modes and keeps a monitors' group set up as the status
# program's manual page says (snippet.sh, installed beside this), and, when a crashing stand-in
# of the command is there, crashes in the same sandbox are reported; with a receiver for the
# packaged command's DSN, the packaged service itself is crashed once while it waits for the
# state's lock and its report must arrive.
# Writes its findings to /out and powers off.
exec >/out/checks.log 2>&1
set -u
# The command's fixed paths (ET_EVENT_SOCKET, ET_STATE_DIR, ET_STATE), installed beside this.
# shellcheck source=scripts/lib/namespace.sh
source "$(dirname "$0")/namespace.sh"
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
equals() { [ "$1" = "$2" ] || { echo "  got '$1', expected '$2'"; false; }; }

check "timer enabled" equals "$(systemctl is-enabled event-triggerer.timer)" enabled
check "timer active" equals "$(systemctl is-active event-triggerer.timer)" active
# The rest starts the service by hand; the timer must not start it in between. The timer may
# have started a run already, at a minute's turn after boot: let none of it be counted.
systemctl stop event-triggerer.timer event-triggerer.service
cursor=$(journalctl -q -n 1 --show-cursor | sed -n 's/^-- cursor: //p')

systemctl start et-event-service.service
for _ in $(seq 50); do [ -S "$ET_EVENT_SOCKET" ] && break; sleep 0.1; done
systemctl start event-triggerer.service
check "run succeeded" equals "$(systemctl show -P Result event-triggerer.service)" success
check "both due pairs delivered, framed by their length" \
  equals "$(sort /out/frames 2>/dev/null | tr '\n' ' ')" "True REALTIME_MALWARE_FOUND True SCRIPT_BLOCKED "
check "debug lines reached the journal through /dev/log" \
  equals "$(journalctl -q --after-cursor="$cursor" -t event-triggerer _TRANSPORT=syslog -o cat | grep -c '^triggering event')" 2
check "state directory 0750 root" \
  equals "$(stat -c '%a %U' "$ET_STATE_DIR")" "750 root"
check "state file 0600 with both pairs" \
  equals "$(stat -c %a "$ET_STATE") $(grep -c ': [0-9]' "$ET_STATE")" "600 2"

# A state that a monitor may read (root:adm 0640): the service, root without capabilities and
# under its system call filter (a denied call kills it here), cannot give a new file that
# group, so the state is rewritten in place and keeps its owner, group, mode and inode.
chgrp adm "$ET_STATE" && chmod 0640 "$ET_STATE"
# A pair that fired long ago, written into the same file, so that the run stores a new time
# even within the second of the run before.
printf 'SCRIPT_BLOCKED:\n  ADMIN: 1700000000\n' >"$ET_STATE"
inode=$(stat -c %i "$ET_STATE")
before=$(cat "$ET_STATE")
systemctl start event-triggerer.service
check "run with a root:adm 0640 state succeeded" \
  equals "$(systemctl show -P Result event-triggerer.service)" success
check "the state kept root:adm 0640 and its inode, with the new content" \
  equals "$(stat -c '%a %U %G %i' "$ET_STATE") $([ "$(cat "$ET_STATE")" != "$before" ] && echo new)" \
  "640 root adm $inode new"
check "nothing left beside the state" equals "$(ls -A "$ET_STATE_DIR")" "last_trigger.yaml"

# The state readable by a monitors' group, as the status program's manual page sets it up: its
# tmpfiles.d entry in /etc, applied. The service, without CAP_CHOWN, then replaces the state by
# a rename that keeps the group (the folder is set-group-ID), and neither its start nor the
# boot's tmpfiles.d run undoes the choice.
man=/usr/share/man/man1/event-triggerer-status.1.gz
/usr/local/bin/snippet.sh "$man" group-tmpfiles >/etc/tmpfiles.d/event-triggerer.conf
systemd-tmpfiles --create event-triggerer.conf
printf 'SCRIPT_BLOCKED:\n  ADMIN: 1700000000\n' >"$ET_STATE"
inode=$(stat -c %i "$ET_STATE")
systemctl start event-triggerer.service
# What systemd-tmpfiles-setup.service runs at boot.
systemd-tmpfiles --create --remove --boot --exclude-prefix=/dev
check "run with the monitors' group succeeded" \
  equals "$(systemctl show -P Result event-triggerer.service)" success
check "the group's state replaced by a rename, the folder and the state kept the group" \
  equals "$(stat -c '%a %U %G' "$ET_STATE_DIR" "$ET_STATE" | tr '\n' ' ')$([ "$(stat -c %i "$ET_STATE")" != "$inode" ] && echo renamed)" \
  "2750 root adm 640 root adm renamed"

# The metrics timer starts only where node_exporter's textfile collector has its folder, which
# this system lacks; once the folder is there, the service writes the file, whole and readable
# by the collector's user, within the service's sandbox.
check "the metrics timer did not start without the collector's folder" \
  equals "$(systemctl is-active event-triggerer-metrics.timer)" inactive
mkdir -p /var/lib/prometheus/node-exporter
systemctl start event-triggerer-metrics.timer event-triggerer-metrics.service
check "the metrics timer runs once the folder is there" \
  equals "$(systemctl is-active event-triggerer-metrics.timer)" active
check "the metrics service wrote the file" \
  equals "$(systemctl show -P Result event-triggerer-metrics.service) $(stat -c %a /var/lib/prometheus/node-exporter/event-triggerer.prom) $(grep -c '^event_triggerer_file_read_success{file="hooks"} 1$' /var/lib/prometheus/node-exporter/event-triggerer.prom) $(ls -A /var/lib/prometheus/node-exporter | tr '\n' ' ')" \
  "success 644 1 event-triggerer.prom "

if [ -x /usr/local/bin/crasher ]; then
  systemctl start et-report-service.service
  sleep 1
  for mode in null runtime-error; do
    systemctl start "et-crash@$mode.service" 2>/dev/null # fails: the crash ends it
  done
  check "a null dereference ends with its own signal" \
    equals "$(systemctl show -P ExecMainStatus et-crash@null.service)" 11
  check "an uncaught exception ends with abort" \
    equals "$(systemctl show -P ExecMainStatus et-crash@runtime-error.service)" 6
  check "both crashes reported from the sandbox, with stacks" \
    equals "$(awk '$3 > 0 {print $1, $2}' /out/reports 2>/dev/null | sort | tr '\n' ' ')" \
    "/api/6/envelope/ SIGSEGV /api/6/envelope/ std::runtime_error "
fi

if [ -f /etc/systemd/system/et-packaged-report-service.service ]; then
  systemctl start et-packaged-report-service.service
  sleep 1
  # The state's lock, held by this shell as a stuck run would hold it, keeps the run waiting
  # between its tries (clock_nanosleep(2)) until it is signalled.
  exec 9<"$ET_STATE_DIR"
  flock 9
  systemctl start --no-block event-triggerer.service
  waiting=no
  for _ in $(seq 100); do
    pid=$(systemctl show -P MainPID event-triggerer.service)
    if [ "${pid:-0}" -gt 0 ] && [ "$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null)" = 230 ]; then
      waiting=yes
      break
    fi
    sleep 0.1
  done
  check "the packaged service waits for the state's lock" equals "$waiting" yes
  systemctl kill --kill-whom=main --signal=SIGSEGV event-triggerer.service
  for _ in $(seq 100); do
    [ "$(systemctl is-active event-triggerer.service)" = activating ] || break
    sleep 0.1
  done
  check "the signalled packaged service ends with its own signal" \
    equals "$(systemctl show -P ExecMainStatus event-triggerer.service)" 11
  exec 9<&-
  check "its report arrived over HTTPS from the sandbox: names, the sender's code, no address" \
    equals "$(cat /out/packaged-reports 2>/dev/null)" \
    "/api/6/envelope/ SIGSEGV $(awk '{print $3}' /out/packaged-reports 2>/dev/null) SI_USER no-fault-address named et"
fi

journalctl -q -u 'event-triggerer*' -u 'et-*' --no-pager >/out/journal.txt
echo "$failures" >/out/failures
systemctl poweroff
