#!/usr/bin/env bash
# Builds the packages for servers in build-pkg/, the Debian package and the RPM: the same
# configuration as the checked packages of scripts/check-packaging.sh (Release, Debian's build
# flags, scripts/lib/build.sh), without tests and benchmarks, and with the crash-report DSN of
# the Sentry project given. Prints the packages' paths. The programs' debug files are written
# to build-pkg/debug/, which holds this build's alone.
# Usage: scripts/build-package.sh https://PUBLIC_KEY@HOST/PROJECT_ID
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/build-package.sh https://PUBLIC_KEY@HOST/PROJECT_ID" >&2
  exit 2
fi

bash scripts/install-deps.sh
# The build folder is set before the library is read, so that everything it derives from it
# (the staging folder) is this build's.
ET_BUILD=build-pkg
source scripts/lib/build.sh
et_configure -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF -DEVENT_TRIGGERER_SENTRY_DSN="$1"
et_build
rm -rf "$ET_BUILD"/event-triggerer_*.deb "$ET_BUILD"/event-triggerer-*.rpm "$ET_BUILD/debug"
(cd "$ET_BUILD" && cpack -G "DEB;RPM" >/dev/null)
ls "$PWD/$ET_BUILD"/event-triggerer_*.deb "$PWD/$ET_BUILD"/event-triggerer-*.rpm
