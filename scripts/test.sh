#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit tests and the end-to-end runs of the
# installed command. Without an option it uses the shared optimised build in build/
# (scripts/lib/build.sh), with warnings as errors, and builds every target of it (tests,
# benchmarks, the demo); the package, memcheck and the benchmarks then reuse it.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: a Debug ASan+UBSan build in build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/lib/build.sh

case "${1:-}" in
  "")
    build=$ET_BUILD
    et_configure -DET_WERROR=ON
    ;;
  --sanitize)
    build="build-asan"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DET_SANITIZE=ON -DET_BUILD_BENCH=OFF \
      -DET_WERROR=ON >/dev/null
    ;;
  *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
esac
cmake --build "$build"
# One job more than there are processors: the end-to-end cases spend much of their time waiting
# (a namespace's set-up, a minute for another run's lock), and the longest start first (COST).
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(($(nproc) + 1))"
