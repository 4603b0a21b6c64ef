#!/usr/bin/env bash
# Builds the command and runs it twice on a built-in demo setup inside a private mount
# namespace (a sample hooks file, an empty state, a stand-in event service that prints what it
# receives). Nothing outside the sandbox changes. Needs root for the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target event-triggerer demo
DESTDIR="$PWD/build/stage" cmake --install build --prefix /usr >/dev/null
exec build/tests/demo
