#!/usr/bin/env bash
# Checks the upgrade from the previous release to this build, as a fleet takes it. The previous
# release is the commit that fleets run now; its packages are built from that commit with its
# own scripts, once, in the build folder. First the versions: builds of later commits order
# higher, under dpkg and rpm alike (packaging/test/version-check.sh). Then both Debian packages
# go into apt repositories made with Debian's own tools (apt-ftparchive) and signed with a
# throw-away key, and minimal Debian 12 and 13 systems (scripts/lib/debian-system.sh), each
# booted as a container and each without systemd, install the previous release from them, run
# it, and take this build with `apt-get upgrade` (packaging/test/upgrade-check.sh; on Debian 12
# without systemd, from a journal that a killed run of the previous release left complete, and
# refusing an index signed by another key first). Last the RPM: `rpm -U` in an empty root, and
# with its scriptlets and this machine's systemctl in a private namespace; both refuse the
# downgrade, as rpm does by default. Nothing outside the build folder and the namespaces
# changes. Needs root.
# Usage: scripts/check-upgrade.sh [--prepare]
#   --prepare   only build the previous release's packages and make the Debian 12 system (CI
#               starts this early, beside the build; Debian 13 comes from check-debian13.sh's)
# ET_UPGRADE_FAULT=stop-timer breaks the new Debian package on purpose, to show that the check
# fails: its postinst then disables and stops event-triggerer.timer.
set -euo pipefail
cd "$(dirname "$0")/.."

# The release that fleets run now: its commit, whose packages say 0.1.0.
previous=1160632a3602747c616ce5ef4f88ed4ed21e9556

source scripts/lib/build.sh
source scripts/lib/debian-system.sh
source scripts/lib/parallel.sh

fail() {
  echo "check-upgrade: $*" >&2
  exit 1
}

# The previous release's Debian package and RPM, in $ET_BUILD/previous/COMMIT/: its tree taken
# from the history, built and packaged with its own scripts (Release, Debian's build flags).
previous_dir=$ET_BUILD/previous/$previous
build_previous() {
  [ -f "$previous_dir/ready" ] && return
  rm -rf "$previous_dir"
  mkdir -p "$previous_dir/src"
  git archive "$previous" | tar -x -C "$previous_dir/src" ||
    fail "the previous release's commit $previous is not in this clone's history"
  (cd "$previous_dir/src" && ET_BUILD=build && source scripts/lib/build.sh &&
    et_configure -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF && et_build &&
    cd build && cpack -G "DEB;RPM") >"$previous_dir/build.log" 2>&1 ||
    { tail -30 "$previous_dir/build.log"; fail "building $previous"; }
  mv "$previous_dir"/src/build/event-triggerer_*.deb \
    "$previous_dir"/src/build/event-triggerer-*.rpm "$previous_dir/"
  rm -rf "$previous_dir/src"
  touch "$previous_dir/ready"
}

prepare() {
  build_previous
  debian_system 12 || fail "preparing Debian 12"
}

if [ "${1:-}" = --prepare ]; then
  prepare
  exit
fi

bash scripts/install-deps.sh
start=$SECONDS
prepare
debian12=$debian_root
debian_system 13 || fail "preparing Debian 13"
debian13=$debian_root
echo "== the previous release ($previous) and Debian 12 and 13 ready ($((SECONDS - start)) s)"

et_configure
et_build event-triggerer event-triggerer-status
rm -f "$ET_BUILD"/event-triggerer_*.deb "$ET_BUILD"/event-triggerer-*.rpm
(cd "$ET_BUILD" && cpack -G "DEB;RPM" >/dev/null)
deb=$(realpath "$ET_BUILD"/event-triggerer_*.deb)
rpm=$(realpath "$ET_BUILD"/event-triggerer-*.rpm)
old_deb=$(realpath "$previous_dir"/event-triggerer_*.deb)
old_rpm=$(realpath "$previous_dir"/event-triggerer-*.rpm)
old=$(dpkg-deb -f "$old_deb" Version)
new=$(dpkg-deb -f "$deb" Version)

work=$(mktemp -d -p "$PWD/$ET_BUILD")
export GNUPGHOME=$work/gnupg
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  GNUPGHOME=$work/forger gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

case ${ET_UPGRADE_FAULT:-} in
  "") ;;
  stop-timer)
    dpkg-deb -R "$deb" "$work/fault"
    sed -i '/^exit 0$/i deb-systemd-helper disable event-triggerer.timer >/dev/null || true\
[ ! -d /run/systemd/system ] || systemctl stop event-triggerer.timer' "$work/fault/DEBIAN/postinst"
    deb=$work/$(basename "$deb")
    dpkg-deb -b "$work/fault" "$deb" >/dev/null
    echo "== FAULT: the new package's postinst disables and stops event-triggerer.timer"
    ;;
  *) fail "ET_UPGRADE_FAULT: stop-timer, or nothing" ;;
esac

echo "== the versions: $old, then $new"
dpkg --compare-versions "$old" lt "$new" || fail "dpkg orders $new before $old"
mkdir "$work/versions"
packaging/test/version-check.sh "$work/versions"

echo "== signed apt repositories"
# A throw-away key that the servers trust, and another one that they do not.
mkdir -m 0700 "$GNUPGHOME" "$work/forger"
for home in "$GNUPGHOME" "$work/forger"; do
  GNUPGHOME=$home gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
    --quick-gen-key 'event-triggerer upgrade check <ci@localhost>' ed25519 sign 1d 2>/dev/null
done
repos=$work/repos
mkdir -p "$repos"
gpg --batch --export >"$repos/key.gpg" 2>/dev/null
# repository NAME GNUPGHOME PACKAGE...: a repository of the packages, signed with that key.
repository() {
  local dir=$repos/$1 home=$2
  shift 2
  mkdir -p "$dir/pool/main" "$dir/dists/stable/main/binary-amd64"
  cp "$@" "$dir/pool/main/"
  (cd "$dir" && apt-ftparchive packages pool >dists/stable/main/binary-amd64/Packages)
  gzip -9nk "$dir/dists/stable/main/binary-amd64/Packages"
  apt-ftparchive -o APT::FTPArchive::Release::Suite=stable \
    -o APT::FTPArchive::Release::Codename=stable -o APT::FTPArchive::Release::Components=main \
    -o APT::FTPArchive::Release::Architectures=amd64 release "$dir/dists/stable" >"$work/Release"
  mv "$work/Release" "$dir/dists/stable/Release"
  GNUPGHOME=$home gpg --batch --yes --pinentry-mode loopback --passphrase '' --clearsign \
    -o "$dir/dists/stable/InRelease" "$dir/dists/stable/Release"
}
repository old "$GNUPGHOME" "$old_deb"
repository new "$GNUPGHOME" "$old_deb" "$deb"
repository forged "$work/forger" "$old_deb" "$deb"
key=$(gpg --list-keys --with-colons 2>/dev/null | awk -F: '$1 == "fpr" {print $10; exit}')
echo "repositories of $old, and of $old and $new, signed with $key"

echo "== Debian 12 and 13, booted and without systemd: $old from the repository, then the upgrade"
# upgrade_case "RELEASE INIT [OPTION...]": one server's upgrade, in a namespace of its own.
upgrade_case() {
  local args release init
  read -ra args <<<"$1"
  release=${args[0]} init=${args[1]}
  local root=$debian12
  [ "$release" = 13 ] && root=$debian13
  local T=$work/case-$release-$init
  mkdir "$T"
  unshare -m --propagation private packaging/test/upgrade-check.sh "$T" "$(realpath "$root")" \
    "$init" "$repos" "$old" "$new" "${args[@]:2}"
}
for_each_parallel upgrade_case "12 systemd" "13 systemd" "12 none journal forged" "13 none" ||
  fail "an upgrade of a Debian system"

echo "== the RPM: rpm -U from $(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$old_rpm" 2>/dev/null)"
mkdir "$work/rpm"
unshare -m --propagation private bash -s "$PWD/scripts/lib/namespace.sh" "$work/rpm" "$old_rpm" \
  "$rpm" <<'RPM'
set -euo pipefail
lib=$1 T=$2 old_rpm=$3 rpm=$4
source "$lib"
fail() {
  echo "check-upgrade: $*" >&2
  exit 1
}
# rpm, whose Debian build warns on every install that it is not dpkg; its output is shown when
# it fails.
rpm_quiet() {
  rpm "$@" >"$T/rpm.log" 2>&1 || { cat "$T/rpm.log"; return 1; }
}
version() { rpm -q --qf '%{VERSION}-%{RELEASE}' "$@" event-triggerer 2>/dev/null; }
new=$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm" 2>/dev/null)
state='REALTIME_MALWARE_FOUND:
  SCRIPT: 1797499000
'
# downgrade ARG...: rpm -U of the previous release must fail, and leave the new one.
downgrade() {
  if rpm -U --nodeps --noscripts "$@" "$old_rpm" >"$T/downgrade.log" 2>&1; then
    fail "rpm -U downgraded"
  fi
  grep -q 'is already installed' "$T/downgrade.log" || { cat "$T/downgrade.log"; fail "no reason"; }
  [ "$(version "$@")" = "$new" ] || fail "the downgrade changed the package"
}

# In an empty root, without the scriptlets, which need a shell.
R=$T/empty
mkdir "$R"
rpm_quiet --root "$R" --install --nodeps --noscripts "$old_rpm" || fail "rpm --install"
printf '%s' "$state" >"$R$ET_STATE"
rpm_quiet --root "$R" -U --nodeps --noscripts "$rpm" || fail "rpm -U"
[ "$(version --root "$R")" = "$new" ] || fail "rpm -U installed $(version --root "$R")"
rpm_quiet --root "$R" --verify --nodeps event-triggerer || fail "rpm --verify after rpm -U"
[ "$(cat "$R$ET_STATE")" = "${state%$'\n'}" ] || fail "rpm -U changed the state"
out=$("$R/usr/bin/event-triggerer-status" --state "$R$ET_STATE" --json \
  --hooks "$R/usr/share/doc/event-triggerer/examples/hooks.yaml") || fail "the status program: $out"
grep -q '"last":1797499000' <<<"$out" || fail "the new status program does not read the state: $out"
downgrade --root "$R"
echo "rpm -U in an empty root: $new, verified, the state kept and read; the downgrade refused"

# With the scriptlets, on this machine's systemctl (no service manager runs here): the timers
# as the operator left them.
ns_package_sandbox "$T/ns"
wants=/etc/systemd/system/timers.target.wants
rpm_quiet --dbpath "$T/rpmdb" --install --nodeps "$old_rpm" || fail "rpm --install"
systemctl --quiet disable event-triggerer-metrics.timer
printf '%s' "$state" >"$ET_STATE"
rpm_quiet --dbpath "$T/rpmdb" -U --nodeps "$rpm" || fail "rpm -U"
[ "$(version --dbpath "$T/rpmdb")" = "$new" ] || fail "rpm -U: $(version --dbpath "$T/rpmdb")"
[ -L "$wants/event-triggerer.timer" ] || fail "rpm -U disabled event-triggerer.timer"
[ ! -e "$wants/event-triggerer-metrics.timer" ] || fail "rpm -U enabled the metrics timer again"
[ "$(cat "$ET_STATE")" = "${state%$'\n'}" ] || fail "rpm -U changed the state"
downgrade --dbpath "$T/rpmdb"
echo "rpm -U with its scriptlets: the timer enabled, the disabled one left so, the state kept;" \
  "the downgrade refused"
RPM

echo "check-upgrade: every upgrade from $old to $new passed"
