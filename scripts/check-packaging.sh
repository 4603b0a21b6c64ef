#!/usr/bin/env bash
# Builds the Debian package and the RPM and checks them as a server would receive them: lintian
# and rpmlint, their file lists against the ones README.md states, what the programs need of
# the C library (2.34 at most) and that each package depends on exactly that, and that the
# programs' debug file names the checkout's sources (packaging/test/debug-sources.sh). Then, in
# a private mount namespace whose /usr, /etc and /var are throw-away overlays, a real dpkg
# install: the units as installed pass `systemd-analyze verify` and stay within an exposure
# budget, the installed manual page renders without a warning, the timer is enabled and the
# state directory made, and removal and purge leave nothing behind; the same package on a host
# without systemd (packaging/test/no-systemd-check.sh). The RPM goes into an empty root with
# `rpm --root`, is verified there, and its scriptlets run with this machine's systemctl in
# another namespace. The command taken out of the RPM (the same bytes as the Debian package's)
# is crashed twice, as shipped, and its reports checked (packaging/test/packaged-crash.sh).
# Last, the machine's own system boots as a container on a throw-away copy of its root with the
# Debian package installed, and one run of the service under systemd is checked, with one crash
# of it (packaging/test/boot-check.sh). Nothing outside the namespaces changes. Needs root.
# The packages come from the shared optimised build (build/, scripts/lib/build.sh), which has
# Debian's default build flags; only the command and the crash-reporting tests' crashing
# stand-in of it are built here.
# Usage: scripts/check-packaging.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The highest `systemd-analyze security` exposure the service may reach (0 to 10).
max_exposure=2.5
# The oldest C library the programs run on: Enterprise Linux 9 and its rebuilds, Ubuntu 22.04
# (README.md, "Install on a server").
glibc_floor=2.34

bash scripts/install-deps.sh

fail() {
  echo "check-packaging: $*" >&2
  exit 1
}

source scripts/lib/build.sh
# The command's fixed paths (ET_STATE_DIR, ET_HOOKS_DIR, ...).
source scripts/lib/namespace.sh
build=$ET_BUILD
crasher=$build/reporter/reporter_crasher_loopback
et_configure
et_build event-triggerer "$(basename "$crasher")"
rm -f "$build"/event-triggerer*.deb "$build"/event-triggerer-*.rpm
(cd "$build" && cpack -G "DEB;RPM" >/dev/null)
# the_one GLOB: the path of the one file that GLOB names.
the_one() {
  local files
  mapfile -t files < <(compgen -G "$1")
  [ ${#files[@]} -eq 1 ] || fail "expected one package $1, found ${#files[@]}"
  realpath "${files[0]}"
}
deb=$(the_one "$build/event-triggerer_*.deb")
rpm=$(the_one "$build/event-triggerer-*.rpm")
echo "== packages $(basename "$deb"), $(basename "$rpm")"
dpkg-deb --field "$deb" Package Version Depends Recommends
# Both carry the build's version, the RPM with rpm's snapshot mark, and a history made from
# CHANGELOG.md whose first entry is this build's.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the Debian package is not $version"
[ "$(rpm -qp --queryformat '%{VERSION}-%{RELEASE}' "$rpm" 2>/dev/null)" = "${version/+/^}-1" ] ||
  fail "the RPM is not ${version/+/^}-1"
rpm -qp --changelog "$rpm" 2>/dev/null | head -1 | grep -qF " - ${version/+/^}-1" ||
  fail "the RPM's changelog does not begin with ${version/+/^}-1"
dsn=$(sed -n 's/^EVENT_TRIGGERER_SENTRY_DSN:[A-Z]*=//p' "$build/CMakeCache.txt")
build_id=$(readelf -n "$build/event-triggerer/event-triggerer" | sed -n 's/^ *Build ID: //p')
debug_file=$build/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
[ -s "$debug_file" ] || fail "no debug file $debug_file"
echo "debug file: $debug_file"

work=$(mktemp -d)
lintian_pid=
trap '[ -z "$lintian_pid" ] || kill "$lintian_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# lintian takes the longest of the checks that only read the packages, on one processor: it
# runs beside the next ones, and its findings are shown after them.
lintian --fail-on error,warning --display-info "$deb" >"$build/lintian.txt" 2>&1 &
lintian_pid=$!

echo "== rpmlint"
# Every finding fails but those that packaging/rpm/rpmlint.toml names, with their reasons.
rpmlint --strict --config packaging/rpm/rpmlint.toml "$rpm" >"$build/rpmlint.txt" 2>&1 ||
  { cat "$build/rpmlint.txt"; fail "rpmlint"; }
tail -n 1 "$build/rpmlint.txt"

# rpm_quiet ARG...: rpm, whose Debian build warns on every install that it is not dpkg; its
# output is shown when it fails.
rpm_quiet() {
  rpm --dbpath /var/lib/rpm "$@" >"$work/rpm.log" 2>&1 || { cat "$work/rpm.log"; return 1; }
}

echo "== file lists"
# stated_list END: the code block in README.md under the line that ends with END.
stated_list() {
  awk -v end="$1" 'substr($0, length($0) - length(end) + 1) == end {found = 1; next}
       found && /^```/ {if (open) exit; open = 1; next}
       open {print}' README.md | sort
}
stated_list "these files:" >"$work/stated"
[ -s "$work/stated" ] || fail "no file list of the Debian package found in README.md"
dpkg -x "$deb" "$work/root"
# Both histories are CHANGELOG.md's: its first item, rewrapped, is in each.
item=$(awk '/^- / {sub(/^- /, ""); gsub(/`/, ""); print $1, $2, $3, $4, $5, $6; exit}' CHANGELOG.md)
for history in "$(zcat "$work/root/usr/share/doc/event-triggerer/changelog.gz")" \
  "$(rpm -qp --changelog "$rpm" 2>/dev/null)"; do
  tr -s ' \n' ' ' <<<"$history" | grep -qF "$item" || fail "a changelog lacks \"$item\""
done
(cd "$work/root" && find . -mindepth 1 ! -type d | sed 's|^\.||' | sort) >"$work/shipped"
diff -u "$work/stated" "$work/shipped" ||
  fail "the Debian package's files differ from README.md (- stated, + shipped)"
# The RPM's folders, which it owns, end with a slash.
stated_list "these files and folders:" >"$work/rpm-stated"
[ -s "$work/rpm-stated" ] || fail "no file list of the RPM found in README.md"
rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null |
  awk '{print $2 (substr($1, 1, 1) == "d" ? "/" : "")}' | sort >"$work/rpm-shipped"
diff -u "$work/rpm-stated" "$work/rpm-shipped" ||
  fail "the RPM's files differ from README.md (- stated, + shipped)"

echo "== the RPM in an empty root, verified"
# The scriptlets need a shell, which an empty root lacks; they run in the namespace below.
rpm_root=$work/rpm-root
mkdir "$rpm_root"
rpm_quiet --root "$rpm_root" --install --nodeps --noscripts "$rpm" || fail "rpm --install"
rpm_quiet --root "$rpm_root" --verify --nodeps event-triggerer || fail "rpm --verify"
[ "$(stat -c '%a %U %G' "$rpm_root$ET_STATE_DIR")" = "750 root root" ] ||
  fail "the RPM's $ET_STATE_DIR: $(stat -c '%a %U %G' "$rpm_root$ET_STATE_DIR" 2>&1)"
[ ! -e "$rpm_root$ET_HOOKS_DIR" ] || fail "the RPM has $ET_HOOKS_DIR"
systemd-analyze security --offline=true --root="$rpm_root" --threshold="${max_exposure/./}" \
  --no-pager event-triggerer.service >"$work/security.txt" 2>&1 ||
  { cat "$work/security.txt"; fail "the RPM's service: exposure above $max_exposure"; }
grep 'Overall exposure level' "$work/security.txt"

echo "== what the programs need, and what the packages say"
packaging/test/check-needs.sh "$glibc_floor" "$deb" "$work/root" "$rpm" "$rpm_root"

echo "== the sources named in the debug file"
packaging/test/debug-sources.sh "$debug_file" "$build/packaging/sentry-cli"

echo "== lintian"
# Info tags are shown but do not fail the check; every warning or error does.
status=0
wait "$lintian_pid" || status=$?
lintian_pid=
grep -v '^running with root' "$build/lintian.txt" || true
[ $status -eq 0 ] || fail "lintian"

echo "== install, verify, remove and purge in a private namespace"
mkdir "$work/ns"
unshare -m --propagation private bash -s "$PWD/scripts/lib/namespace.sh" "$work/ns" "$deb" \
  "$max_exposure" <<'NAMESPACE'
set -euo pipefail
lib=$1 T=$2 deb=$3 max_exposure=$4
source "$lib"
fail() {
  echo "check-packaging: $*" >&2
  exit 1
}
# Throw-away overlays on the folders that an install changes. No service manager is reachable
# from here, so the maintainer scripts cannot start or stop anything on the machine itself.
ns_package_sandbox "$T"

units=/usr/lib/systemd/system
timer=$units/event-triggerer.timer
wants=/etc/systemd/system/timers.target.wants
state=$ET_STATE_DIR

dpkg -i "$deb" >"$T/dpkg.log" 2>&1 || { cat "$T/dpkg.log"; fail "dpkg -i"; }
[ -x /usr/sbin/event-triggerer ] || fail "no /usr/sbin/event-triggerer after install"
for t in event-triggerer.timer event-triggerer-metrics.timer; do
  [ -L "$wants/$t" ] || fail "$t is not enabled after install"
done
[ "$(stat -c '%a %U' "$state")" = "750 root" ] || fail "$state: $(stat -c '%a %U' "$state" 2>&1)"

# The units, as installed, with the programs and the manual pages where they name them.
out=$(systemd-analyze verify event-triggerer.service event-triggerer.timer \
  event-triggerer-metrics.service event-triggerer-metrics.timer 2>&1) ||
  { echo "$out"; fail "systemd-analyze verify"; }
[ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify has warnings"; }

for service in event-triggerer.service event-triggerer-metrics.service; do
  systemd-analyze security --offline=true --threshold="${max_exposure/./}" --no-pager \
    "$units/$service" >"$T/security.txt" 2>&1 ||
    { cat "$T/security.txt"; fail "$service: exposure above $max_exposure"; }
  echo "$service: $(grep 'Overall exposure level' "$T/security.txt")"
done

# Each page in the section of its program's folder, headed as Debian's pages are and naming the
# package and its version in the footer, and found by the index that man-db builds.
version=$(dpkg-query -W -f='${Version}' event-triggerer)
for page in 8:event-triggerer:"System Manager's Manual" 1:event-triggerer-status:"General Commands Manual"; do
  IFS=: read -r section name volume <<<"$page"
  man=/usr/share/man/man$section/$name.$section.gz
  out=$(mandoc -T lint -W warning "$man" 2>&1) || { echo "$out"; fail "mandoc -T lint $man"; }
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$out"; fail "man --warnings $man"; }
  [ "$(man -w "$name")" = "$man" ] || fail "man -w $name: $(man -w "$name" 2>&1)"
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man "$name" 2>/dev/null)
  head=$(head -n 1 <<<"$shown" | tr -s ' ')
  # The footer of a build between releases, whose version is long (0.1.0+18.g848e052), runs
  # into its date at 80 columns; a release's fits. It is read where it has room.
  foot=$(LC_ALL=C.UTF-8 MANWIDTH=120 man "$name" 2>/dev/null | tail -n 1 | tr -s ' ')
  [ "$head" = "${name^^}($section) $volume ${name^^}($section)" ] || fail "$man is headed: $head"
  [[ "$foot" == "event-triggerer $version "*" event-triggerer $version" ]] || fail "$man ends: $foot"
done
# The index brought up to date as man-db's trigger does after an install (the sandbox leaves the
# trigger out): the machine's own index, under the overlay, gains the package's pages.
mandb --quiet 2>/dev/null || fail "mandb"
# (apropos trims its lines to the terminal's width, 80 columns without a terminal)
found=$(COLUMNS=200 man -k event-triggerer | sed 's/  */ /g')
expected="event-triggerer (8) - send due notifier events to the local event service
event-triggerer-status (1) - show when each notifier event was last triggered and is triggered next"
[ "$found" = "$expected" ] || { echo "$found"; fail "man -k event-triggerer"; }

# The status program as packaged (stripped) reads the example rules and creates no state, and
# its check of them finds nothing.
example=/usr/share/doc/event-triggerer/examples/hooks.yaml
/usr/bin/event-triggerer-status --hooks "$example" \
  >"$T/status.txt" 2>&1 || { cat "$T/status.txt"; fail "event-triggerer-status"; }
grep -q '^SCRIPT_BLOCKED  *ADMIN ' "$T/status.txt" || { cat "$T/status.txt"; fail "event-triggerer-status: no row"; }
out=$(/usr/bin/event-triggerer-status --check-hooks --hooks "$example" 2>&1) ||
  { echo "$out"; fail "event-triggerer-status --check-hooks on the example"; }
[ "$out" = "OK - $example: 4 pairs, 3 scheduled, no findings" ] || fail "--check-hooks: $out"
[ ! -e "$ET_STATE" ] || fail "event-triggerer-status created $ET_STATE"

# The history and the build id that the installed package carries, with its version.
zcat /usr/share/doc/event-triggerer/changelog.gz | head -1 | grep -qF "event-triggerer ($version) " ||
  fail "the changelog does not begin with $version"
build_id=$(readelf -n /usr/sbin/event-triggerer | sed -n 's/^ *Build ID: //p')
out=$(event-triggerer-status --version 2>&1) || fail "event-triggerer-status --version: $out"
[ "$out" = "event-triggerer-status $version
build id of /usr/sbin/event-triggerer: $build_id" ] || fail "event-triggerer-status --version: $out"
echo "event-triggerer-status --version: $version, build id $build_id"

# Removal keeps the state; purge removes it, the runs' lock beside it and every trace of the
# timer.
echo "SCRIPT_BLOCKED: {}" >"$ET_STATE"
(umask 077 && : >"$ET_STATE_DIR/.last_trigger.yaml.lock")
dpkg -r event-triggerer >>"$T/dpkg.log" 2>&1 || { cat "$T/dpkg.log"; fail "dpkg -r"; }
[ ! -e /usr/sbin/event-triggerer ] && [ ! -e /usr/bin/event-triggerer-status ] && [ ! -e "$timer" ] ||
  fail "files left after dpkg -r"
# As with Debian's helpers, removal masks the timer and purge forgets it, so that a reinstall
# after a removal keeps what the operator had chosen.
for t in event-triggerer.timer event-triggerer-metrics.timer; do
  [ "$(readlink "/etc/systemd/system/$t")" = /dev/null ] || fail "$t is not masked after dpkg -r"
done
[ -f "$ET_STATE" ] || fail "dpkg -r removed the state"
dpkg -P event-triggerer >>"$T/dpkg.log" 2>&1 || { cat "$T/dpkg.log"; fail "dpkg -P"; }
[ ! -e "$state" ] || fail "$state left after purge"
left=$(find /etc/systemd /var/lib/systemd -name '*event-triggerer*' 2>/dev/null)
[ -z "$left" ] || fail "left after purge: $left"
NAMESPACE

echo "== the Debian package on a host without systemd"
mkdir "$work/no-systemd"
unshare -m --propagation private packaging/test/no-systemd-check.sh "$work/no-systemd" "$deb" ||
  fail "the package without systemd"

echo "== the RPM's scriptlets with this machine's systemctl, in a private namespace"
# No service manager runs here, so they can only enable and disable: the timer follows the
# presets, the operator's before the package's, and an erasure keeps the state.
mkdir "$work/rpm-ns"
unshare -m --propagation private bash -s "$PWD/scripts/lib/namespace.sh" "$work/rpm-ns" "$rpm" \
  <<'RPM_NAMESPACE'
set -euo pipefail
lib=$1 T=$2 rpm=$3
source "$lib"
fail() {
  echo "check-packaging: $*" >&2
  exit 1
}
rpm_quiet() {
  rpm --dbpath "$T/rpmdb" "$@" >"$T/rpm.log" 2>&1 || { cat "$T/rpm.log"; return 1; }
}
ns_package_sandbox "$T"
wants=/etc/systemd/system/timers.target.wants/event-triggerer.timer

mkdir -p /etc/systemd/system-preset
echo 'disable event-triggerer.timer' >/etc/systemd/system-preset/10-fleet.preset
rpm_quiet --install --nodeps "$rpm" || fail "rpm --install"
[ ! -e "$wants" ] || fail "the timer is enabled against the operator's preset"
rpm_quiet --erase --nodeps event-triggerer || fail "rpm --erase"
rm /etc/systemd/system-preset/10-fleet.preset

rpm_quiet --install --nodeps "$rpm" || fail "rpm --install"
[ -L "$wants" ] || fail "the timer is not enabled after install"
[ -L "${wants%/*}/event-triggerer-metrics.timer" ] || fail "the metrics timer is not enabled after install"
out=$(systemd-analyze verify event-triggerer.service event-triggerer.timer \
  event-triggerer-metrics.service event-triggerer-metrics.timer 2>&1) ||
  { echo "$out"; fail "systemd-analyze verify"; }
[ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify has warnings"; }
echo "SCRIPT_BLOCKED: {}" >"$ET_STATE"
rpm_quiet --erase --nodeps event-triggerer || fail "rpm --erase"
[ ! -e "$wants" ] && [ ! -e "${wants%/*}/event-triggerer-metrics.timer" ] &&
  [ ! -e /usr/lib/systemd/system/event-triggerer.timer ] || fail "the timers are left after rpm --erase"
[ -f "$ET_STATE" ] || fail "rpm --erase removed the state"
RPM_NAMESPACE

echo "== crash reports of the packaged command, taken out of the RPM"
# The Debian package's programs are the same bytes (check-needs.sh).
packaging/test/packaged-crash.sh "$rpm_root/usr/sbin/event-triggerer" "$dsn" \
  "$build/reporter/e2e" || fail "crash reports of the packaged command"

echo "== one run of the service under systemd, in a booted container"
# Crashes in the sandbox are checked with the crash-reporting tests' stand-in of the command,
# which reports to a receiver on the loopback port of the test DSN, and with the packaged
# service itself, reporting to its own DSN's host made local to the container.
port=$(sed -n 's/^ET_TEST_SENTRY_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
mkdir "$work/boot"
unshare -m --propagation private packaging/test/boot-check.sh "$work/boot" "$deb" \
  "$(realpath "$crasher")" "$port" "$dsn" || fail "the service under systemd"

echo "check-packaging: all checks passed"
