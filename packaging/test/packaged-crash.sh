#!/bin/bash
# Crashes the command as the package ships it and checks its reports (reporter/e2e/
# packaged.test.mjs), without changing what ships: COMMAND is the program taken out of a
# package, with the DSN built into it. In a private network namespace, which has only its own
# loopback, the DSN's host resolves to 127.0.0.1 (the command's /etc/hosts) and a certificate
# made here for that host is trusted (its CA bundle), so the report goes over HTTPS to the
# test's receiver on 127.0.0.1 and nowhere else. Run as root.
# Usage: packaged-crash.sh COMMAND DSN E2E_DIR
set -euo pipefail
command=$(realpath "$1") dsn=$2 e2e=$3
here=$(dirname "$(realpath "$0")")
lib=$(realpath "$here/../../scripts/lib/namespace.sh")
# shellcheck source=packaging/test/test_dsn.sh
source "$here/test_dsn.sh"
dsn_parts "$dsn"

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# What the command's /etc gets on top of the machine's: the host, and the certificate among
# the trusted ones.
dsn_trust "$dsn_host" "$T" "$T/etc"

bash "$here/../../reporter/e2e/install-receiver.sh" "$e2e"
export ET_PACKAGED_COMMAND=$command ET_NAMESPACE_LIB=$lib ET_PACKAGED_ETC=$T/etc \
  ET_RECEIVER_PORT=$dsn_port ET_TEST_KEY=$dsn_key ET_TLS_KEY=$T/key.pem ET_TLS_CERT=$T/cert.pem
unshare -n bash -c 'ip link set lo up && cd "$1" && node --test packaged.test.mjs' bash "$e2e"
