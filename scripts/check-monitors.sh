#!/usr/bin/env bash
# Checks the monitoring wiring of event-triggerer-status(1) with Debian's real clients: NRPE and
# Nagios 4, Icinga 2 (alone, and a master with an agent), the Zabbix agent, node_exporter and
# Prometheus, each wired with the text of the built manual page, against the real command in
# every situation of the check (packaging/test/monitors/clients-check.sh). The clients'
# packages are downloaded here, beside the build, and installed only on throw-away overlays of
# the machine in private mount, network and PID namespaces: no service of the machine starts,
# no port of the machine is taken, and nothing is left running. Needs root.
# Usage: scripts/check-monitors.sh [--download]
#   --download   only fetch the clients' packages (CI starts this early, beside the build)
set -euo pipefail
cd "$(dirname "$0")/.."

# The Nagios daemon comes as nagios4-core: the nagios4 package adds only its web interface.
packages=(nagios4-core nagios-nrpe-server nagios-nrpe-plugin icinga2 zabbix-agent
  prometheus-node-exporter prometheus sudo monitoring-plugins-basic)

source scripts/lib/build.sh
cache=$ET_BUILD/monitors-debs

download() {
  mkdir -p "$cache"
  local apt=(apt-get install --download-only -y -qq --no-install-recommends
    -o Dir::Cache::archives="$(realpath "$cache")" "${packages[@]}")
  # The lists may name versions that the archive has since dropped: read them again once.
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive "${apt[@]}" >/dev/null; }
  echo "${packages[*]}" >"$cache/packages"
}

if [ "${1:-}" = --download ]; then
  download
  exit
fi

bash scripts/install-deps.sh
start=$SECONDS
# Again even when the cache was filled beside the build: apt fetches only what the machine has
# not installed, and the machine may have lost a package since; what is there already is only
# checked, in about a second.
download
echo "== the clients' packages: $(du -sh "$cache" | cut -f1) in $cache ($((SECONDS - start)) s)"
et_configure
deb=$(et_deb)

# In the build folder; the check covers /tmp with a tmpfs of its own, and keeps a checkout
# that lies in /tmp reachable.
work=$(mktemp -d -p "$PWD/$ET_BUILD")
trap 'rm -rf "$work"' EXIT
unshare -m -n --propagation private packaging/test/monitors/clients-check.sh "$work" "$deb" "$(realpath "$cache")"
