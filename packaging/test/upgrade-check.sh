#!/bin/bash
# One upgrade as a server of a fleet takes it, on a throw-away overlay of a minimal Debian
# system (scripts/lib/debian-system.sh): booted as a container (systemd), or as a host without
# systemd, which is purged (none). The server takes its packages from a signed apt repository
# that this script publishes into, bound at /srv/repo: first the previous release alone, which
# it installs and runs so that a state is stored; with `journal`, a second run of it is killed
# once its journal of a rewrite in place is complete but before the start of the state is
# rewritten, so that the new release must finish it. Then the new package is published and
# `apt-get update` and `apt-get upgrade` take it without a prompt or a warning; the timers are
# as the operator left them (the metrics timer disabled, the other enabled and restarted with
# the new units), the state is kept and read, and the next run sends each due pair once: the
# pair of period 600 never again, the one of period 0 with a window that joins the last one. A
# downgrade is refused, as apt refuses one by default. On `forged`, a repository signed with
# another key is published first, and apt must refuse its index. The event service is a
# stand-in on this side (sinks.py), whose socket is bound into the system.
# Run inside a private mount namespace (unshare -m), as root.
# Usage: upgrade-check.sh WORK_DIR ROOT systemd|none REPOS OLD_VERSION NEW_VERSION [journal]
#        [forged]
#   REPOS holds the signed repositories old/ (the previous release), new/ (both) and forged/
#   (both, signed with another key), and key.gpg, the key that the server trusts
set -euo pipefail
T=$1 lower=$2 init=$3 repos=$4 old=$5 new=$6
shift 6
journal= forged=
for option; do
  case $option in
    journal) journal=1 ;;
    forged) forged=1 ;;
  esac
done
here=$(dirname "$(realpath "$0")")
# shellcheck source=scripts/lib/namespace.sh
source "$here/../../scripts/lib/namespace.sh"
name="Debian $(cut -d. -f1 "$lower/etc/debian_version"), $init"
fail() {
  echo "upgrade-check ($name): $*" >&2
  exit 1
}
say() { echo "$name: $*"; }

mount --make-rprivate /
ns_tmpfs "$T/fs"
mkdir "$T/fs/root" "$T/sock" "$T/repo"
ns_overlay "$T/fs/root" "$T/fs/up" "$lower"
R=$T/fs/root
chmod 0755 "$T/repo" "$T/sock"

# The stand-in event service on this side, its socket bound at the command's socket folder.
python3 "$here/sinks.py" windows "$T/sock/event.sock" "$T/frames" &
sink=$!
nspawn=
trap 'kill "$sink" ${nspawn:+"$nspawn"} 2>/dev/null || true' EXIT
ns_bind "$T/sock" "$R$ET_SOCKET_DIR"
mkdir -p "$R/srv/repo"
mount --bind "$T/repo" "$R/srv/repo"
for _ in $(seq 50); do [ -S "$T/sock/event.sock" ] && break; sleep 0.1; done

# publish NAME: the repository NAME is what the server's source now serves.
publish() {
  find "$T/repo" -mindepth 1 -delete
  cp -a "$repos/$1/." "$T/repo/"
  chmod -R a+rX "$T/repo"
}
publish old

# The server's sources: the local repository alone (its dependencies are installed already),
# signed by the key it trusts.
rm -f "$R/etc/apt/sources.list" "$R"/etc/apt/sources.list.d/*
install -m 0644 "$repos/key.gpg" "$R/usr/share/keyrings/event-triggerer-check.gpg"
echo 'deb [signed-by=/usr/share/keyrings/event-triggerer-check.gpg] file:/srv/repo stable main' \
  >"$R/etc/apt/sources.list.d/event-triggerer.list"
mkdir -p "$R$ET_HOOKS_DIR"
cat >"$R$ET_HOOKS" <<'YAML'
rules:
  SCRIPT_BLOCKED:
    ADMIN: {period: 600}
  REALTIME_MALWARE_FOUND:
    SCRIPT: {period: 0}
YAML
# man-db's index of every manual page, which its trigger would rebuild, is not needed here.
rm -f "$R/var/lib/man-db/auto-update"

if [ "$init" = systemd ]; then
  # Services start as on any server, and node_exporter's folder is there for the metrics timer.
  rm -f "$R/usr/sbin/policy-rc.d"
  mkdir -p "$R/var/lib/prometheus/node-exporter"
  : >"$R/etc/machine-id"
  timeout 300 systemd-nspawn --quiet --register=no --keep-unit --private-network \
    --directory="$R" --bind-ro="$T/repo:/srv/repo" --bind="$T/sock:$ET_SOCKET_DIR" --boot \
    >"$T/boot.log" 2>&1 &
  nspawn=$!
  # The container's PID 1: the first process below systemd-nspawn in a PID namespace of its own.
  leader=
  for _ in $(seq 100); do
    pids=$nspawn
    while [ -n "$pids" ] && [ -z "$leader" ]; do
      next=
      for pid in $pids; do
        if [ -e "/proc/$pid/ns/pid" ] && ! [ "/proc/$pid/ns/pid" -ef /proc/self/ns/pid ]; then
          leader=$pid
          break
        fi
        next+=" $(cat /proc/"$pid"/task/*/children 2>/dev/null || true)"
      done
      pids=$next
    done
    [ -n "$leader" ] && break
    sleep 0.1
  done
  [ -n "$leader" ] || { cat "$T/boot.log"; fail "the container did not start"; }
  guest() {
    nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/ \
      env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  }
  # Until its manager answers, then until it has started up.
  for _ in $(seq 100); do
    state=$(guest systemctl is-system-running --wait 2>&1 || true)
    case $state in
      running | degraded) break ;;
    esac
    sleep 0.2
  done
  case $state in
    running | degraded) ;;
    *) cat "$T/boot.log"; fail "the container's system is $state" ;;
  esac
else
  mount -t proc proc "$R/proc"
  mount --rbind /dev "$R/dev"
  guest() {
    chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@"
  }
  guest dpkg --purge --force-depends --force-remove-protected --no-triggers systemd-sysv systemd \
    >"$T/purge.log" 2>&1 || { cat "$T/purge.log"; fail "purging systemd"; }
  ! guest sh -c 'command -v systemctl' >/dev/null || fail "systemctl is still there"
fi

# quiet WHAT COMMAND...: COMMAND in the system, which must succeed without a warning, a notice
# or a question; its output is kept in $T/WHAT.log.
quiet() {
  local what=$1 status=0
  shift
  guest "$@" </dev/null >"$T/$what.log" 2>&1 || status=$?
  [ $status -eq 0 ] || { cat "$T/$what.log"; fail "$what failed ($status)"; }
  if grep -Ei '^(W|N|E):|warning|\[Y/n\]|configuration file' "$T/$what.log"; then
    fail "$what did not pass quietly"
  fi
}
installed() { guest dpkg-query -W -f='${Version}' event-triggerer; }
# run_command: one run of the installed command, as the system starts it.
run_command() {
  if [ "$init" = systemd ]; then
    guest systemctl start event-triggerer.service ||
      { guest journalctl -q -u event-triggerer.service | tail; fail "the service failed"; }
  else
    local out status=0
    out=$(guest /usr/sbin/event-triggerer 2>&1) || status=$?
    [ $status -eq 0 ] && [ -z "$out" ] || fail "a run ended with $status: $out"
  fi
}
# frames EVENT: the windows "START END" that the event service received for EVENT, in order.
frames() { awk -v e="$1" '$1 == e {print $3, $4}' "$T/frames" 2>/dev/null; }
state_file=$R$ET_STATE

quiet "apt-get update" apt-get update
grep -q 'file:/srv/repo stable InRelease' "$T/apt-get update.log" || fail "no signed index read"
quiet "install" apt-get install -y --no-install-recommends event-triggerer
[ "$(installed)" = "$old" ] || fail "installed $(installed), not $old"
run_command
# The timer may have run the service once more at the turn of a minute: period 0 sends again.
[ "$(frames SCRIPT_BLOCKED | wc -l)" = 1 ] && [ "$(frames REALTIME_MALWARE_FOUND | wc -l)" -ge 1 ] ||
  fail "the previous release's run sent: $(cat "$T/frames")"
say "$old installed from the signed repository, and its run stored a state"

if [ -n "$journal" ]; then
  # Another hard link makes the store rewrite the state in place. The second flush of the run's
  # store is its commit's, after the journal's end line: the run is held there and killed.
  ln "$state_file" "$R$ET_STATE_DIR/state.link"
  strace -f -qq -o /dev/null -e trace=fdatasync -e inject=fdatasync:delay_exit=20000000:when=2 \
    chroot "$R" env -i PATH=/usr/sbin:/usr/bin /usr/sbin/event-triggerer 2>/dev/null &
  tracer=$!
  for _ in $(seq 100); do
    tail -n 1 "$state_file" | grep -q '^# event-triggerer journal [0-9]* end: ' && break
    sleep 0.1
  done
  kill -KILL $(cat /proc/"$tracer"/task/*/children) 2>/dev/null || true
  { wait "$tracer" || true; } 2>/dev/null
  tail -n 1 "$state_file" | grep -q '^# event-triggerer journal [0-9]* end: ' ||
    { cat "$state_file"; fail "no complete journal"; }
  read -r _ first_end < <(frames REALTIME_MALWARE_FOUND | head -1)
  awk '/^# event-triggerer journal/ {exit} {print}' "$state_file" |
    grep -qx "  SCRIPT: $first_end" || { cat "$state_file"; fail "the killed run rewrote the start"; }
  say "a run of $old killed with its journal complete and the start of the state not rewritten"
fi

if [ "$init" = systemd ]; then
  # The operator turns the metrics timer off; the command's timer stays as the package set it.
  guest systemctl disable --now event-triggerer-metrics.timer 2>/dev/null
  before=$(guest systemctl show -P ActiveEnterTimestampMonotonic event-triggerer.timer)
fi
wants=$(ls "$R/etc/systemd/system/timers.target.wants")
# Under systemd the timer may store the state again at any minute, so it is the pair of period
# 600 that shows it kept; without, nothing but the upgrade could change a byte of it.
kept=$(sha256sum <"$state_file")
read -r _ a_end < <(frames SCRIPT_BLOCKED)

if [ -n "$forged" ]; then
  publish forged
  guest apt-get update >"$T/forged.log" 2>&1 || true
  grep -q 'NO_PUBKEY' "$T/forged.log" ||
    { cat "$T/forged.log"; fail "apt took an index signed by another key"; }
  [ "$(guest apt-cache policy event-triggerer | sed -n 's/^  Candidate: //p')" = "$old" ] ||
    fail "a forged index changed the candidate"
  say "an index signed by another key refused: NO_PUBKEY, the candidate still $old"
fi

publish new
quiet "apt-get update again" apt-get update
quiet "upgrade" apt-get upgrade -y
grep -q "Unpacking event-triggerer ($new) over ($old)" "$T/upgrade.log" ||
  { cat "$T/upgrade.log"; fail "the upgrade did not take $new"; }
[ "$(installed)" = "$new" ] || fail "installed $(installed) after the upgrade, not $new"
say "apt-get upgrade: $old to $new, without a prompt or a warning"

now=$(ls "$R/etc/systemd/system/timers.target.wants")
[ "$now" = "$wants" ] || fail "the upgrade changed which timers are enabled:" \
  "$(diff <(echo "$wants") <(echo "$now") | sed -n 's/^< /-/p; s/^> /+/p' | tr '\n' ' ')"
if [ "$init" = systemd ]; then
  for unit in event-triggerer.timer event-triggerer-metrics.timer event-triggerer.service \
    event-triggerer-metrics.service; do
    [ "$(guest systemctl show -P NeedDaemonReload "$unit")" = no ] ||
      fail "$unit: systemd has not read its new unit"
  done
  # unit_state UNIT: whether UNIT is enabled, and whether it is active.
  unit_state() { echo "$(guest systemctl is-enabled "$1") $(guest systemctl is-active "$1")"; }
  [ "$(unit_state event-triggerer.timer)" = "enabled active" ] ||
    fail "event-triggerer.timer: $(unit_state event-triggerer.timer), not enabled and active"
  after=$(guest systemctl show -P ActiveEnterTimestampMonotonic event-triggerer.timer)
  [ "$after" -gt "$before" ] || fail "event-triggerer.timer was not restarted"
  [ "$(unit_state event-triggerer-metrics.timer)" = "disabled inactive" ] ||
    fail "event-triggerer-metrics.timer: $(unit_state event-triggerer-metrics.timer), not left off"
  say "timers as the operator left them: event-triggerer.timer enabled and restarted," \
    "the metrics timer disabled and stopped"
fi

if [ "$init" = systemd ]; then
  grep -qx "  ADMIN: $a_end" "$state_file" || { cat "$state_file"; fail "the upgrade lost the state"; }
else
  [ "$(sha256sum <"$state_file")" = "$kept" ] || fail "the upgrade changed the state"
fi
# The new status program reads the state as the runs stored it (the journal's, when there is
# one): the time of period 600's one send, and the end of one of period 0's windows, the last
# one without a timer.
guest event-triggerer-status --json >"$T/status.json" || fail "event-triggerer-status failed"
python3 - "$T/status.json" "$a_end" "$init" $(frames REALTIME_MALWARE_FOUND | cut -d' ' -f2) \
  <<'PY' || fail "the status read: $(cat "$T/status.json")"
import json, sys
pairs = {(p["event"], p["target"]): p for p in json.load(open(sys.argv[1]))["pairs"]}
a_end, init, ends = int(sys.argv[2]), sys.argv[3], [int(e) for e in sys.argv[4:]]
assert pairs[("SCRIPT_BLOCKED", "ADMIN")]["last"] == a_end
assert pairs[("SCRIPT_BLOCKED", "ADMIN")]["status"] == "waiting"
last = pairs[("REALTIME_MALWARE_FOUND", "SCRIPT")]["last"]
assert last in ends if init == "systemd" else last == ends[-1]
PY
say "the state kept, and read by the new status program${journal:+ from the journal}"

sent=$(frames REALTIME_MALWARE_FOUND | wc -l)
run_command
[ "$(frames SCRIPT_BLOCKED | wc -l)" = 1 ] || fail "the pair of period 600 was sent again"
frames REALTIME_MALWARE_FOUND | awk 'NR > 1 && $1 != end + 1 {bad = 1} {end = $2} END {exit bad}' ||
  fail "windows that do not join: $(frames REALTIME_MALWARE_FOUND | tr '\n' ' ')"
[ "$(frames REALTIME_MALWARE_FOUND | wc -l)" -gt "$sent" ] || fail "the new release's run sent nothing"
if [ -n "$journal" ]; then
  ! grep -q '^# event-triggerer journal' "$state_file" || fail "the journal was not finished"
  [ "$state_file" -ef "$R$ET_STATE_DIR/state.link" ] || fail "the state lost its other link"
fi
say "the next run sent each due pair once$([ -z "$journal" ] || echo ', and finished the journal')"

[ "$(guest event-triggerer-status --version | head -1)" = "event-triggerer-status $new" ] ||
  fail "event-triggerer-status --version: $(guest event-triggerer-status --version)"
status=0
guest apt-get install -y event-triggerer="$old" </dev/null >"$T/downgrade.log" 2>&1 || status=$?
[ $status -ne 0 ] && grep -q 'downgraded' "$T/downgrade.log" && [ "$(installed)" = "$new" ] ||
  { cat "$T/downgrade.log"; fail "a downgrade was not refused"; }
say "a downgrade to $old refused: $(grep -m1 '^E:' "$T/downgrade.log")"

if [ "$init" = systemd ]; then
  kill -s SIGRTMIN+4 "$leader"
  wait "$nspawn" || true
  nspawn=
fi
