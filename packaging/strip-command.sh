#!/bin/bash
# Strips the command for the package and keeps what a crash report needs of what stripping
# removes. Writes two files from the unstripped binary FULL:
#   SHIPPED    FULL stripped, with a small xz-compressed symbol table of its functions in the
#              section .gnu_debugdata (the layout that libdw, gdb and systemd-coredump read),
#              so that the command names its own frames when it reports a crash;
#   DEBUG_DIR/.build-id/xx/rest.debug
#              FULL's debug information alone (objcopy --only-keep-debug), named by its build
#              id, for the reporting service to give file and line.
# Usage: strip-command.sh FULL SHIPPED DEBUG_DIR
set -euo pipefail
full=$1 shipped=$2 debug_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_id=$(readelf --notes "$full" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
[ ${#build_id} -gt 2 ] || { echo "strip-command.sh: $full has no build id" >&2; exit 1; }
debug=$debug_dir/.build-id/${build_id:0:2}/${build_id:2}.debug
mkdir -p "$(dirname "$debug")"
objcopy --only-keep-debug "$full" "$debug"
chmod 0644 "$debug"

# The function symbols that the dynamic symbol table does not already hold: defined code,
# global, local and weak (the standard library's template code compiled into the command).
nm --dynamic --format=posix --defined-only "$full" | awk '{print $1}' | LC_ALL=C sort -u \
  >"$work/dynamic"
nm --format=posix --defined-only "$full" | awk '$2 == "T" || $2 == "t" || $2 == "W" {print $1}' |
  LC_ALL=C sort -u >"$work/functions"
LC_ALL=C comm -13 "$work/dynamic" "$work/functions" >"$work/keep"
objcopy --only-keep-debug "$full" "$work/mini"
objcopy --strip-all --remove-section=.gdb_index --remove-section=.comment \
  --keep-symbols="$work/keep" "$work/mini" "$work/mini.small"
xz --threads=1 --check=crc64 --stdout "$work/mini.small" >"$work/mini.xz"

strip --strip-all --remove-section=.comment -o "$work/shipped" "$full"
objcopy --add-section .gnu_debugdata="$work/mini.xz" "$work/shipped"
install -m 0755 "$work/shipped" "$shipped"
