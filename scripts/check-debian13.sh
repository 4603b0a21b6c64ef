#!/usr/bin/env bash
# Checks the Debian package on Debian 13: its lintian, and an install and a purge that print no
# warning, on a Debian 13 system made with debootstrap (its release's archive key checked) in
# the build folder, with systemd, lintian and the package's dependencies. The check itself runs
# in a private mount namespace on a throw-away overlay of that system, which it changes not,
# so that the system serves the next check too; nothing outside the build folder changes.
# Needs root.
# Usage: scripts/check-debian13.sh [--prepare]
#   --prepare   only make the Debian 13 system (CI starts this early, beside the build)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/build.sh
source scripts/lib/debian-system.sh

fail() {
  echo "check-debian13: $*" >&2
  exit 1
}

prepare() {
  debian_system 13 || fail "preparing Debian 13"
  root=$debian_root
}

if [ "${1:-}" = --prepare ]; then
  prepare
  exit
fi

bash scripts/install-deps.sh
start=$SECONDS
prepare
echo "== Debian $(cat "$root/etc/debian_version") in $root ($((SECONDS - start)) s)"
et_configure
deb=$(et_deb)

work=$(mktemp -d -p "$PWD/$ET_BUILD")
trap 'rm -rf "$work"' EXIT
mkdir "$work/root" "$work/up" "$work/up.work"
unshare -m --propagation private bash -s "$work" "$(realpath "$root")" "$deb" <<'CHECK'
set -euo pipefail
work=$1 lower=$2 deb=$3
fail() {
  echo "check-debian13: $*" >&2
  exit 1
}
mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/up,workdir=$work/up.work" "$work/root"
root=$work/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cp "$deb" "$root/tmp/"
name=$(basename "$deb")
run() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

echo "== lintian $(run lintian --version | awk '{print $2}')"
# Info tags are shown but do not fail the check; every warning or error does.
status=0
run lintian --fail-on error,warning --display-info "/tmp/$name" >"$work/lintian.txt" 2>&1 || status=$?
grep -v '^running with root' "$work/lintian.txt" || true
[ $status -eq 0 ] || fail "lintian"

# say WHAT COMMAND...: COMMAND, whose output must not warn.
say() {
  local what=$1 out status=0
  shift
  out=$(run "$@" 2>&1) || status=$?
  [ $status -eq 0 ] || { echo "$out"; fail "$what failed"; }
  if grep -i 'warn' <<<"$out"; then fail "$what warned"; fi
  echo "$what: no warning"
}
say "install (dpkg -i)" dpkg -i "/tmp/$name"
run systemctl is-enabled event-triggerer.timer >/dev/null || fail "the timer is not enabled"
say "reinstall, as an upgrade" dpkg -i "/tmp/$name"
say "remove (dpkg -r)" dpkg -r event-triggerer
say "purge (dpkg -P)" dpkg -P event-triggerer
left=$(run dpkg -S event-triggerer 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg still knows files of the package: $left"
CHECK
echo "check-debian13: lintian, install and purge on Debian 13 passed"
