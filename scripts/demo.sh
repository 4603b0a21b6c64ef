#!/usr/bin/env bash
# Builds the command and runs it twice on a built-in demo setup inside a private mount
# namespace (a sample hooks file, an empty state, a stand-in event service that prints what it
# receives), with event-triggerer-status before the first run and after the second. Nothing
# outside the sandbox changes. Needs root for the namespace. It builds only the command (with
# the status program) and the demo, in the shared optimised build (build/, scripts/lib/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/lib/build.sh
et_configure
et_build event-triggerer demo
et_stage
exec "$ET_BUILD/tests/demo"
