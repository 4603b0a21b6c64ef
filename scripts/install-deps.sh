#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need: apt-get update, then
# only the packages that are missing. Safe to run again; it does nothing when all are there.
set -euo pipefail

packages=(
  # build; the build's version comes from the git history
  g++ cmake ninja-build pkg-config git
  # libraries linked by the command
  libyaml-dev libfmt-dev
  # crash reporting: HTTPS client headers, JSON for report bodies, the unwinder's headers
  libcurl4-openssl-dev nlohmann-json3-dev libdw-dev
  # tests and benchmarks; node runs the crash-report receiver (vendor builds of nodejs bundle npm)
  libgtest-dev libgmock-dev libbenchmark-dev nodejs $(command -v npm >/dev/null || echo npm)
  # end-to-end runs in a private mount namespace; a state file with an ACL, extended attributes
  # or the immutable folder around it (acl, attr, e2fsprogs), and system calls failed or
  # interrupted in turn (strace)
  util-linux mount acl attr e2fsprogs strace
  # the Debian package and its checks: units, manual page, lintian (scripts/check-packaging.sh)
  systemd lintian mandoc man-db dpkg-dev file
  # ... the command's function names and debug file (binutils, xz), and crashing the packaged
  # command in a network namespace (ip) with a test certificate (openssl), a throw made by gdb
  binutils xz-utils iproute2 openssl gdb
  # ... and one run of the packaged service under systemd, booted in a container
  systemd-container python3
  # the RPM: rpmbuild for CPack's RPM generator (rpm), its lint (rpmlint)
  rpm rpmlint
  # ... and the Debian package on Debian 13 (scripts/check-debian13.sh), and the upgrade from
  # the previous release through a signed apt repository (scripts/check-upgrade.sh)
  debootstrap apt-utils gnupg
  # a real system logger for the logging end-to-end test
  rsyslog
  # the status program's completion, tested through the real bash-completion
  bash-completion
  # the status check's time limit against a hung file system (a FUSE mount whose reads never
  # return). Prometheus's linter (promtool) comes only with Debian's server package, which
  # enables and starts a server wherever systemd runs, so the metrics tests use it only where
  # it is installed already.
  python3-fusepy
  # libFuzzer (scripts/fuzz-smoke.sh), valgrind (scripts/memcheck.sh), GNU time (hostile inputs)
  clang-14 libclang-rt-14-dev valgrind time
)

# One query for all of them: every script runs this first, so it should cost little.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
