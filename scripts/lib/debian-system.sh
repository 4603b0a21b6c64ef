# shellcheck shell=bash
# Sourced by the checks that install the package on a minimal Debian system
# (scripts/check-debian13.sh, scripts/check-upgrade.sh), after scripts/lib/build.sh: Debian 12
# and 13 made once each with debootstrap (the release's archive key checked) in the build folder,
# with what those checks need, so that they need no network afterwards; and commands run in
# them. Nothing outside the build folder changes; the checks run on throw-away overlays of the
# systems, so that each serves the next check too.
#
#   debian_system 12|13  makes $ET_BUILD/debian12 or debian13 when it is not there yet (or was
#                        made with other packages), waiting for a preparation already under way,
#                        and sets debian_root to its root folder
#   debian_in_root ROOT COMMAND...
#                        COMMAND run in ROOT with /proc and /dev, in a mount namespace of its own

# What each system holds besides its minbase: systemd (whose units share the package's folder),
# its init, so that the system boots as a container, and the package's dependencies (Debian 13's
# t64 libraries provide the names that it depends on); lintian on Debian 13.
declare -A debian_release=([12]=bookworm [13]=trixie)
declare -A debian_packages=(
  [12]="systemd systemd-sysv libyaml-0-2 libcurl4 libdw1 ca-certificates"
  [13]="lintian systemd systemd-sysv libyaml-0-2 libcurl4t64 libdw1t64 ca-certificates"
)

DEBIAN_MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

debian_in_root() {
  unshare -m --propagation private bash -s "$@" <<'IN_ROOT'
set -euo pipefail
root=$1
shift
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"
IN_ROOT
}

debian_system() {
  local release=${debian_release[$1]} dir=$ET_BUILD/debian$1 packages lock
  read -ra packages <<<"${debian_packages[$1]}"
  debian_root=$dir/root
  mkdir -p "$ET_BUILD"
  exec {lock}>"$dir.lock"
  flock "$lock"
  _debian_prepare "$release" "$dir" "${packages[@]}"
  local status=$?
  exec {lock}>&-
  return $status
}

_debian_prepare() {
  local release=$1 dir=$2
  shift 2
  local root=$dir/root
  [ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$release $*" ] && return
  rm -rf "$dir"
  mkdir -p "$dir"
  debootstrap --variant=minbase "$release" "$root" "$DEBIAN_MIRROR" >"$dir/debootstrap.log" 2>&1 ||
    { tail -20 "$dir/debootstrap.log"; echo "debootstrap $release failed" >&2; return 1; }
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  debian_in_root "$root" apt-get install -y -qq --no-install-recommends "$@" >"$dir/apt.log" 2>&1 ||
    { tail -20 "$dir/apt.log"; echo "installing $* on $release failed" >&2; return 1; }
  debian_in_root "$root" apt-get clean
  echo "$release $*" >"$dir/ready"
}
