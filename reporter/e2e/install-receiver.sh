#!/usr/bin/env bash
# Installs the npm packages that package-lock.json pins into DIR, where package.json and the
# lock were copied: the receiver's one dependency, and the packaging checks' sentry-cli.
# Prefers npm's cache over the registry, and does nothing when DIR already holds exactly what
# the lock names.
set -euo pipefail
dir=${1:?usage: install-receiver.sh DIR}
cd "$dir"
stamp=node_modules/.installed-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
