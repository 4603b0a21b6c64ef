#!/bin/bash
# clients-check.sh WORK_DIR PACKAGE CACHE: the monitoring wiring of event-triggerer-status(1)
# with Debian's own clients, each wired with the text of the installed manual page itself
# (snippet.sh), so that a snippet that no longer works as copied fails here. On throw-away
# overlays of the machine's own system, the package and the clients' packages (their files
# taken from CACHE, never from the network) are installed; then the real command makes each
# situation, and every client must give the verdict that the check gives:
#   NRPE (check_nrpe) and Nagios 4 through it, Icinga 2 alone and as a master with an agent,
#   each reading the state through sudo as the page's rule allows; the Zabbix agent, reading
#   it as a member of the state's group; node_exporter serving the metrics that the packaged
#   writer leaves in its folder, which promtool lints, Prometheus scraping it and judging them
#   with the example alerting rules, which promtool checks and tests too, and whose every name
#   a healthy host must serve.
# Run as root inside private mount and network namespaces (unshare -m -n): the daemons listen
# on that namespace's loopback alone. Once the packages are in, the script goes on in a PID
# namespace of its own, so that every daemon ends when it does.
set -euo pipefail
T=$1 deb=$2 cache=$3
here=$(dirname "$(realpath "$0")")
# shellcheck source=scripts/lib/namespace.sh
source "$here/../../../scripts/lib/namespace.sh"
sinks=$here/../sinks.py
client() { python3 "$here/clients.py" "$@"; }

fail() {
  echo "clients-check: $*" >&2
  exit 1
}
started=${CLIENTS_CHECK_STARTED:-$(date +%s)}
note() { printf '[%3ds] %s\n' $(($(date +%s) - started)) "$*"; }
page=/usr/share/man/man1/event-triggerer-status.1.gz

if [ -z "${CLIENTS_CHECK_STARTED:-}" ]; then
# --- the machine, on throw-away overlays ---------------------------------------------------
ns_package_sandbox "$T"
mkdir "$T/logs"
# The daemons' own /tmp. A checkout that lies in /tmp (the work folder, the package and these
# scripts are all in it) is bound back at its own path inside the new one.
checkout=$(realpath "$here/../../..")
if [[ $checkout/ == /tmp/* ]]; then
  held=$(mktemp -d -p /run)
  mount --rbind "$checkout" "$held"
  ns_tmpfs /tmp
  mkdir -p "$checkout"
  mount --rbind "$held" "$checkout"
else
  ns_tmpfs /tmp
fi
ns_tmpfs /opt
# No system logger: the daemons' syslog lines go nowhere rather than to the machine's.
ns_private_dev "$T/dev"
ip link set lo up
# Installing a package starts none of its services.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 0755 /usr/sbin/policy-rc.d
printf '127.0.0.1 web01 web02\n' >>/etc/hosts

dpkg -i "$deb" >"$T/logs/dpkg.log" 2>&1 || { cat "$T/logs/dpkg.log"; fail "dpkg -i"; }
read -ra packages <"$cache/packages"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --no-download \
  -o Dir::Cache::archives="$cache" "${packages[@]}" >"$T/logs/apt.log" 2>&1 ||
  { tail -20 "$T/logs/apt.log"; fail "installing the clients"; }
note "installed the package and ${packages[*]}"
# The rest in a PID namespace: its first process is this script again, whose end ends them all.
exec env CLIENTS_CHECK_STARTED="$started" unshare -p -f --kill-child -- "$0" "$@"
fi

snippet() { "$here/snippet.sh" "$page" "$1"; }
# names TEXT: whether the page's source holds TEXT. (Not `zcat | grep -q`, whose grep may end
# before zcat has written all, which pipefail then takes for a failure.)
names() { grep -qF -- "$1" <<<"$(zcat "$page")"; }
# place NAME FILE: the snippet NAME as the file the page puts it in, which the page must name.
place() {
  names "$2" || fail "the page no longer names $2 for the snippet $1"
  mkdir -p "$(dirname "$2")"
  snippet "$1" >"$2"
}

# --- the command's world: rules, the event service, a state --------------------------------
mkdir -p "$ET_HOOKS_DIR"
# Two pairs that a run triggers once an hour, so that after the first run none is due and the
# age of the last store alone makes the verdict.
cat >"$ET_HOOKS" <<'YAML'
rules:
  SCRIPT_BLOCKED:
    ADMIN: {period: 3600}
  REALTIME_MALWARE_FOUND:
    ADMIN: {period: 3600}
YAML
chmod 0644 "$ET_HOOKS"
good_hooks=$(cat "$ET_HOOKS")
sink=
start_sink() {
  python3 "$sinks" event "$T/logs/frames" &
  sink=$!
  for _ in $(seq 50); do [ -S "$ET_EVENT_SOCKET" ] && return; sleep 0.1; done
  fail "the event service did not start"
}
stop_sink() {
  kill "$sink"
  wait "$sink" 2>/dev/null || true
  rm -f "$ET_EVENT_SOCKET"
}
# A run as the packaged service makes it: root without any capability.
run_command() {
  setpriv --bounding-set=-all --inh-caps=-all -- env "$@" /usr/sbin/event-triggerer
}

# --- the access ways: the page's sudo rule, and the page's group for the state ------------
place sudoers /etc/sudoers.d/event-triggerer-status
chmod 0440 /etc/sudoers.d/event-triggerer-status
visudo -c -q -f /etc/sudoers.d/event-triggerer-status || fail "visudo rejects the page's rule"

start_sink
# The first run stores both pairs half an hour back, so that no later step makes one due.
run_command DELAY_COLLECTING_EVENTS=30m || fail "the first run failed"
place group-tmpfiles /etc/tmpfiles.d/event-triggerer.conf
(cd / && snippet group-commands | sh -e) || fail "the page's commands for the group failed"
[ "$(stat -c '%a %U %G' "$ET_STATE_DIR") $(stat -c '%a %U %G' "$ET_STATE")" = \
  "2750 root adm 640 root adm" ] ||
  fail "after the group's commands: $(stat -c '%a %U %G' "$ET_STATE_DIR" "$ET_STATE" | tr '\n' ' ')"
# The state stays the group's through a run without CAP_CHOWN, replaced by a rename...
inode=$(stat -c %i "$ET_STATE")
run_command DELAY_COLLECTING_EVENTS=30m || fail "a run with the group's state failed"
[ "$(stat -c '%a %U %G' "$ET_STATE")" = "640 root adm" ] && [ "$(stat -c %i "$ET_STATE")" != "$inode" ] ||
  fail "the run did not replace the state by a rename with its group: $(stat -c '%a %U %G %i' "$ET_STATE")"
# ... and through an upgrade of the package, whose postinst applies the tmpfiles entry again.
dpkg -i "$deb" >>"$T/logs/dpkg.log" 2>&1 || { cat "$T/logs/dpkg.log"; fail "dpkg -i again"; }
[ "$(stat -c '%a %U %G' "$ET_STATE_DIR")" = "2750 root adm" ] ||
  fail "the upgrade changed $ET_STATE_DIR to $(stat -c '%a %U %G' "$ET_STATE_DIR")"
note "the group's way kept through a run without capabilities (a rename) and an upgrade"

# --- the clients, wired by the page ----------------------------------------------------------
# NRPE, and Nagios 4 asking it; status and results every second instead of every ten.
place nrpe /etc/nagios/nrpe.d/event-triggerer.cfg
place nagios /etc/nagios4/conf.d/event-triggerer.cfg
for host in web01 web02; do
  printf 'define host {\n    use        linux-server\n    host_name  %s\n    address    127.0.0.1\n}\n' \
    "$host"
done >/etc/nagios4/conf.d/test-hosts.cfg
sed -i -e 's/^status_update_interval=.*/status_update_interval=1/' \
  -e 's/^check_result_reaper_frequency=.*/check_result_reaper_frequency=1/' /etc/nagios4/nagios.cfg
nagios4 -v /etc/nagios4/nagios.cfg >"$T/logs/nagios-verify.log" 2>&1 ||
  { cat "$T/logs/nagios-verify.log"; fail "nagios4 -v rejects the page's objects"; }
mkdir -p /run/nagios /run/nagios4
chown nagios /run/nagios /run/nagios4
/usr/sbin/nrpe -c /etc/nagios/nrpe.cfg -f >"$T/logs/nrpe.log" 2>&1 &
nagios4 /etc/nagios4/nagios.cfg >"$T/logs/nagios.log" 2>&1 &

# Icinga 2, each instance in a mount namespace of its own over copies of the installed folders.
icinga_dirs='etc/icinga2 var/lib/icinga2 var/cache/icinga2 var/log/icinga2 run/icinga2'
icinga_prepare() {
  local d=$T/icinga/$1 p
  for p in $icinga_dirs; do
    mkdir -p "$d/$p" "/$p"
    cp -a "/$p/." "$d/$p/"
  done
  mkdir -p "$d/run/icinga2/cmd"
  chown -R nagios:nagios "$d/run/icinga2"
}
icinga_in() {
  local d=$T/icinga/$1
  shift
  unshare -m --propagation private bash -c '
    d=$1; shift
    for p in '"$icinga_dirs"'; do mount --bind "$d/$p" "/$p"; done
    exec "$@"' icinga_in "$d" "$@"
}
# Alone: the page's local check in Debian's conf.d, the API on 5667 for the test's questions.
icinga_prepare local
L=$T/icinga/local
(cd / && snippet icinga-local) >"$L/etc/icinga2/conf.d/event-triggerer.conf"
icinga_in local icinga2 api setup >"$T/logs/icinga-local.log" 2>&1 || fail "icinga2 api setup"
sed -i 's|^object ApiListener "api" {|&\n  bind_port = 5667|' "$L/etc/icinga2/features-available/api.conf"
local_password=$(sed -n 's/^ *password = "\(.*\)"/\1/p' "$L/etc/icinga2/conf.d/api-users.conf")
# A master and an agent with certificates of the master's CA: the page's command in the global
# zone and its service in the master's zone; the agent, which runs the check, accepts both.
icinga_prepare master
icinga_prepare agent
M=$T/icinga/master A=$T/icinga/agent
icinga_in master bash -ec '
  cd /var/lib/icinga2 && mkdir -p certs && chown nagios:nagios certs && cd certs
  icinga2 pki new-ca
  for cn in master agent01; do
    icinga2 pki new-cert --cn $cn --key $PWD/$cn.key --csr $PWD/$cn.csr
    icinga2 pki sign-csr --csr $PWD/$cn.csr --cert $PWD/$cn.crt
  done
  cp /var/lib/icinga2/ca/ca.crt .' >>"$T/logs/icinga-pki.log" 2>&1 ||
  { cat "$T/logs/icinga-pki.log"; fail "the Icinga 2 certificates"; }
mkdir -p "$A/var/lib/icinga2/certs"
mv "$M"/var/lib/icinga2/certs/agent01.* "$A/var/lib/icinga2/certs/"
cp "$M/var/lib/icinga2/certs/ca.crt" "$A/var/lib/icinga2/certs/"
chown -R nagios:nagios "$A/var/lib/icinga2/certs"
zones() {
  printf 'object Endpoint "master" { %s }\n' "$1"
  printf 'object Zone "master" { endpoints = [ "master" ] }\n'
  printf 'object Endpoint "agent01" { %s }\n' "$2"
  printf 'object Zone "agent01" { endpoints = [ "agent01" ]; parent = "master" }\n'
  printf 'object Zone "global-templates" { global = true }\n'
}
zones '' 'host = "127.0.0.1"; port = 5668' >"$M/etc/icinga2/zones.conf"
zones 'host = "127.0.0.1"; port = 5665' '' >"$A/etc/icinga2/zones.conf"
for node in master agent01; do
  d=$M
  [ $node = master ] || d=$A
  sed -i -e "s|^//const NodeName = .*|const NodeName = \"$node\"|" \
    -e "s|^const ZoneName = .*|const ZoneName = \"$node\"|" "$d/etc/icinga2/constants.conf"
  sed -i 's|^include_recursive "conf.d"|// &|' "$d/etc/icinga2/icinga2.conf"
done
printf 'object ApiListener "api" { }\nobject ApiUser "root" { password = "test"; permissions = [ "*" ] }\n' \
  >"$M/etc/icinga2/features-enabled/api.conf"
printf 'object ApiListener "api" { bind_port = 5668; accept_config = true; accept_commands = true }\n' \
  >"$A/etc/icinga2/features-enabled/api.conf"
mkdir -p "$M/etc/icinga2/zones.d/global-templates" "$M/etc/icinga2/zones.d/master"
names /etc/icinga2/zones.d/global-templates/event-triggerer.conf &&
  names /etc/icinga2/zones.d/master/event-triggerer.conf ||
  fail "the page no longer names the zones' files"
snippet icinga-global >"$M/etc/icinga2/zones.d/global-templates/event-triggerer.conf"
snippet icinga-master >"$M/etc/icinga2/zones.d/master/event-triggerer.conf"
printf 'object Host "agent01" { check_command = "dummy"; vars.event_triggerer = true }\n' \
  >"$M/etc/icinga2/zones.d/master/hosts.conf"
for instance in local master agent; do
  icinga_in $instance icinga2 daemon -C >"$T/logs/icinga-$instance-verify.log" 2>&1 ||
    { grep -E 'critical|warning' "$T/logs/icinga-$instance-verify.log"; fail "icinga2 daemon -C ($instance)"; }
  icinga_in $instance icinga2 daemon >"$T/logs/icinga-$instance.log" 2>&1 &
done

# The Zabbix agent, whose user reads the state as a member of its group.
place zabbix /etc/zabbix/zabbix_agentd.conf.d/event-triggerer.conf
snippet zabbix-triggers >"$T/zabbix-triggers"
mkdir -p /run/zabbix
chown zabbix /run/zabbix
zabbix_agentd -f -c /etc/zabbix/zabbix_agentd.conf >"$T/logs/zabbix.log" 2>&1 &

# node_exporter with Debian's defaults (the textfile collector's folder among them), and
# Prometheus with the page's scrape and rules, scraping and judging every second.
cp /usr/share/doc/event-triggerer/examples/event-triggerer.rules.yml /etc/prometheus/
{ printf 'global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n'; snippet prometheus; } \
  >/etc/prometheus/prometheus.yml
promtool check config /etc/prometheus/prometheus.yml >"$T/logs/promtool.log" 2>&1 ||
  { cat "$T/logs/promtool.log"; fail "promtool check config"; }
mkdir "$T/rules"
cp /usr/share/doc/event-triggerer/examples/event-triggerer.rules.yml "$here/rules_test.yml" "$T/rules/"
(cd "$T/rules" && promtool test rules rules_test.yml) >>"$T/logs/promtool.log" 2>&1 ||
  { cat "$T/logs/promtool.log"; fail "promtool test rules"; }
setpriv --reuid prometheus --regid prometheus --init-groups -- prometheus-node-exporter \
  >"$T/logs/node-exporter.log" 2>&1 &
setpriv --reuid prometheus --regid prometheus --init-groups -- prometheus \
  --config.file=/etc/prometheus/prometheus.yml --storage.tsdb.path=/var/lib/prometheus/metrics2 \
  --web.listen-address=127.0.0.1:9090 >"$T/logs/prometheus.log" 2>&1 &
# wait_for WHAT COMMAND...: until COMMAND succeeds, for 30 seconds at most.
wait_for() {
  local what=$1 i
  shift
  for i in $(seq 150); do
    "$@" >/dev/null 2>&1 && return
    sleep 0.2
  done
  fail "$what: not ready after 30 seconds"
}
wait_for "NRPE" /usr/lib/nagios/plugins/check_nrpe -H 127.0.0.1
wait_for "Nagios's command file" test -p /var/lib/nagios4/rw/nagios.cmd
wait_for "the Icinga 2 agent" client icinga-connected 5665 test agent01
note "clients started"

# --- the situations ------------------------------------------------------------------------
# verdicts: what each client holds after a fresh check, one line each.
nagios_last=0
names=(OK WARNING CRITICAL UNKNOWN)
verdicts() {
  local out status=0
  out=$(check_nrpe -H 127.0.0.1 -c check_event_triggerer) || status=$?
  echo "nrpe ${names[status]:-status-$status} $out"
  printf '[%s] SCHEDULE_FORCED_SVC_CHECK;web01;event-triggerer;%s\n' "$(date +%s)" "$(date +%s)" \
    >/var/lib/nagios4/rw/nagios.cmd
  echo "nagios $(client nagios /var/lib/nagios4/status.dat web01 event-triggerer "$nagios_last")"
  nagios_last=$(date +%s)
  echo "icinga-local $(client icinga 5667 "$local_password" event-triggerer)"
  echo "icinga-agent $(client icinga 5665 test event-triggerer agent01)"
  out=$(client zabbix event-triggerer.check)
  echo "zabbix $out"
  echo "zabbix-triggers $(client zabbix-triggers "$T/zabbix-triggers" "${out#* }") fire"
}
PATH=$PATH:/usr/lib/nagios/plugins
# situation NAME EXPECTED...: EXPECTED is "CLIENT VERDICT" for each client.
failures=0
situation() {
  local name=$1 line client verdict
  shift
  echo "== $name"
  # Nagios's status file counts whole seconds.
  sleep 1
  verdicts >"$T/verdicts" || { cat "$T/verdicts"; fail "$name: a client did not answer"; }
  sed 's/^/   /' "$T/verdicts"
  for line in "$@"; do
    read -r client verdict <<<"$line"
    grep -q "^$client $verdict " "$T/verdicts" ||
      { echo "   FAILED: $client should say $verdict"; failures=$((failures + 1)); }
  done
}
# The Zabbix triggers that fire: 1 CRITICAL, 2 WARNING, 3 UNKNOWN or no verdict.
triggers() { echo "zabbix-triggers $1"; }

# prometheus_sees ALERT...: once the packaged writer has put this moment's metrics in the
# collector's folder, Prometheus raises each ALERT ("NAME STATE INSTANCE"), or none at all.
prometheus_sees() {
  local i alert missing written
  written=$(date +%s)
  setpriv --bounding-set=-all --inh-caps=-all -- /usr/libexec/event-triggerer/write-metrics \
    /var/lib/prometheus/node-exporter || fail "write-metrics failed"
  # Scraped from both targets once the file is this one, then judged by two evaluations.
  for i in $(seq 60); do
    [ "$(client prometheus "count(node_textfile_mtime_seconds{file=~\".*event-triggerer.prom\"} >= $written)" |
      awk '{print $NF}')" = 2 ] && break
    sleep 0.5
  done
  [ "$i" -lt 60 ] || fail "Prometheus has not scraped the new metrics file"
  sleep 2
  for i in $(seq 60); do
    client alerts >"$T/alerts" 2>/dev/null || true
    missing=0
    for alert; do grep -qxF "$alert" "$T/alerts" || missing=1; done
    if [ $missing = 0 ] && { [ $# -gt 0 ] || [ ! -s "$T/alerts" ]; }; then
      sed 's/^/   prometheus alert: /' "$T/alerts"
      return
    fi
    sleep 0.5
  done
  echo "   FAILED: Prometheus's alerts are '$(tr '\n' ';' <"$T/alerts")', not '$*'"
  failures=$((failures + 1))
}

situation "OK: a run stored the state a moment ago" \
  "nrpe OK" "nagios OK" "icinga-local OK" "icinga-agent OK" "zabbix OK" "$(triggers none)"
prometheus_sees
# What node_exporter served of the file that the writer left, as Prometheus holds it.
client prometheus '{__name__=~"event_triggerer_.*", instance="web01:9100"}' >"$T/scraped"
sed 's/^/   prometheus: /' "$T/scraped"
grep -q '^__name__=event_triggerer_file_read_success,file=hooks,instance=web01:9100,job=node 1$' \
  "$T/scraped" || { echo "   FAILED: the hooks' metric"; failures=$((failures + 1)); }
# The file as written passes Prometheus's own lint, and every name that the example rules use
# is one that a healthy host serves, so that a family renamed on either side fails here rather
# than leave an alert that can never fire.
promtool check metrics </var/lib/prometheus/node-exporter/event-triggerer.prom >"$T/lint" 2>&1 ||
  { sed 's/^/   /' "$T/lint"; echo "   FAILED: promtool check metrics"; failures=$((failures + 1)); }
for name in $(grep -oE '\b(event_triggerer|node_textfile)_[a-z_]+' /etc/prometheus/event-triggerer.rules.yml | sort -u); do
  [ -n "$(client prometheus "$name{instance=\"web01:9100\"}")" ] ||
    { echo "   FAILED: the rules use $name, which is not served"; failures=$((failures + 1)); }
done

touch -d '-5 minutes' "$ET_STATE"
situation "WARNING: no run has stored the state for 5 minutes" \
  "nrpe WARNING" "nagios WARNING" "icinga-local WARNING" "icinga-agent WARNING" "zabbix WARNING" \
  "$(triggers 2)"
prometheus_sees

# A pair due every minute, and runs that cannot reach the event service for 20 minutes.
sed -i '/SCRIPT_BLOCKED/{n;s/3600/60/}' "$ET_HOOKS"
stop_sink
touch -d '-20 minutes' "$ET_STATE"
run_command 2>/dev/null && fail "a run without the event service succeeded"
situation "CRITICAL: a pair overdue, and runs failing for 20 minutes" \
  "nrpe CRITICAL" "nagios CRITICAL" "icinga-local CRITICAL" "icinga-agent CRITICAL" \
  "zabbix CRITICAL" "$(triggers 1)"
prometheus_sees "EventTriggererStoreTooOld firing web01:9100" \
  "EventTriggererPairOverdue firing web01:9100" "EventTriggererPairOverdue firing web02:9100"

echo "rules: [" >"$ET_HOOKS"
situation "UNKNOWN: the hook rules cannot be decoded" \
  "nrpe UNKNOWN" "nagios UNKNOWN" "icinga-local UNKNOWN" "icinga-agent UNKNOWN" "zabbix UNKNOWN" \
  "$(triggers 3)"
prometheus_sees "EventTriggererFileUnreadable pending web01:9100" \
  "EventTriggererFileUnreadable pending web02:9100"

# Without the sudo rule the agents that use it say why, in the page's own words; the one that
# reads the state as a member of its group is not concerned.
printf '%s\n' "$good_hooks" >"$ET_HOOKS"
start_sink
run_command || fail "a run failed"
rm /etc/sudoers.d/event-triggerer-status
unknown_line=$(snippet unknown-line)
situation "UNKNOWN: no sudo rule" \
  "nrpe UNKNOWN" "nagios UNKNOWN" "icinga-local UNKNOWN" "icinga-agent UNKNOWN" "zabbix OK" \
  "$(triggers none)"
for client in nrpe nagios icinga-local icinga-agent; do
  grep -qxF "$client UNKNOWN $unknown_line" "$T/verdicts" ||
    { echo "   FAILED: $client does not show the page's line: $unknown_line"; failures=$((failures + 1)); }
done

note "done"
[ $failures -eq 0 ] || fail "$failures checks failed"
echo "clients-check: every client gave the check's verdict in every situation"
