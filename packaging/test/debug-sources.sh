#!/bin/bash
# Checks that the sources a program's debug file names are this checkout's files, as the build
# names them (scripts/lib/build.sh): every compile unit and every file of the line tables that
# is not a system header is named by its path from the checkout's root, and is there;
# addr2line takes main's address to the line of event-triggerer/main.cpp where main begins;
# and the crash-report service's client bundles exactly those files, as the README's upload
# step does (sentry-cli debug-files bundle-sources; a test tool, pinned by
# packaging/test/sentry-cli/package-lock.json and installed into TOOL_DIR). Run from the
# checkout's root, from which the names are read.
# Usage: packaging/test/debug-sources.sh DEBUG_FILE TOOL_DIR
set -euo pipefail
export LC_ALL=C
debug=$1 tools=$2
here=$(dirname "$(realpath "$0")")

fail() {
  echo "debug-sources: $*" >&2
  exit 1
}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# Each compile unit: its name and the folder it was compiled in.
readelf --debug-dump=info "$debug" 2>/dev/null |
  awk '/DW_TAG_compile_unit/ {unit = 1; name = ""; next}
       unit && /DW_AT_name/ {name = $NF}
       unit && /DW_AT_comp_dir/ {print name, $NF; unit = 0}' | sort -u >"$T/units"
[ -s "$T/units" ] || fail "$debug has no compile units"
bad=$(awk '$2 != "." || $1 ~ /^\// {print}' "$T/units")
[ -z "$bad" ] || fail "compile units not named from the checkout's root (name, folder): $bad"

# Every file of the line tables, its folder joined to its name; the relative ones are ours.
readelf --debug-dump=rawline "$debug" 2>/dev/null |
  awk '/The Directory Table/ {dirs = 1; files = 0; delete dir; next}
       /The File Name Table/ {dirs = 0; files = 1; next}
       /^ *$/ {dirs = 0; files = 0}
       dirs && $1 ~ /^[0-9]+$/ {dir[$1] = $NF}
       files && $1 ~ /^[0-9]+$/ {d = dir[$2]; print (d == "." ? "" : d "/") $NF}' |
  grep -v -E '^(/|<)' | sed 's|^\./||' | sort -u >"$T/named"
while read -r file; do
  [ -f "$file" ] || fail "$debug names $file, which is not in the checkout"
done <"$T/named"
awk '{print $1}' "$T/units" | comm -23 - "$T/named" | grep . &&
  fail "compile units missing from the line tables"
echo "$(wc -l <"$T/units") compile units and $(wc -l <"$T/named") of the checkout's files named"

address=$(nm "$debug" | awk '$3 == "main" {print $1}')
[ -n "$address" ] || fail "no main in $debug"
where=$(addr2line -e "$debug" "0x$address")
file=${where%:*} line=${where##*:}
[ "$(realpath -e "$file" 2>/dev/null)" = "$PWD/event-triggerer/main.cpp" ] ||
  fail "addr2line puts main at $where, not in event-triggerer/main.cpp"
sed -n "${line}p" "$file" | grep -q 'main(' || fail "line $line of $file is not where main begins"
echo "addr2line: main at $where: $(sed -n "${line}p" "$file")"

mkdir -p "$tools"
cp "$here/sentry-cli/package.json" "$here/sentry-cli/package-lock.json" "$tools/"
bash "$here/../../reporter/e2e/install-receiver.sh" "$tools"
SENTRY_DISABLE_UPDATE_CHECK=true "$tools/node_modules/@sentry/cli-linux-x64/bin/sentry-cli" \
  debug-files bundle-sources --output "$T/bundle" "$debug" >"$T/sentry-cli.log" 2>&1 ||
  { cat "$T/sentry-cli.log"; fail "sentry-cli debug-files bundle-sources"; }
bundle=("$T/bundle"/*.src.zip)
[ -f "${bundle[0]}" ] || fail "no source bundle made"
python3 -c 'import json, sys, zipfile
manifest = json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))
for entry in manifest["files"].values():
    print(entry["path"])' "${bundle[0]}" | grep -v '^/' | sort -u >"$T/bundled"
diff -u "$T/named" "$T/bundled" ||
  fail "the source bundle differs from the checkout's files named in $debug (- named, + bundled)"
echo "sentry-cli bundled all $(wc -l <"$T/bundled") of them"
