#!/usr/bin/env bash
# Fails when a source file includes a layer it must not. The layers form one chain:
#
#   base/  <-  yaml/, log/  <-  store/ (on base/ and yaml/), reporter/ (on base/ and log/)
#          <-  event-triggerer/ (on all)  <-  event-triggerer-status/
#
# testing/ (test support) sits on base/ and may be included by tests (*_test.cpp) of any layer
# and by bench/; tests/, bench/ and fuzz/ stand above everything. A layer's CMakeLists.txt must
# also link the library of every lower layer that its sources include, so that the build
# declares what the code uses.
#
# The status program (event-triggerer-status/) only reads, by construction: on base/, yaml/ and
# the command's reading half, its sources include, directly or through other headers, none of
# the state's writer, its lock, the replacement of files, delivery, the walk (which logs), the
# logger or the reporter, and the program links none of their libraries (CMake's own graph of
# its dependencies, from a configure of the tree).
# Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers each layer may include (besides itself).
declare -A allowed=(
  [base]=""
  [yaml]="base"
  [log]="base"
  [reporter]="base log"
  [store]="base yaml"
  [event-triggerer]="base yaml log store reporter"
  [event-triggerer-status]="base yaml store event-triggerer"
  [testing]="base"
)
# The library that stands for each layer in CMake (an extended regular expression: the
# command's folder holds several).
declare -A library=(
  [base]=et_base [yaml]=et_yaml [log]=et_log [reporter]=reporter [testing]=et_testing
  [store]='et_store_(read|write)' [event-triggerer]='et_(schedule|rules|json|delivery|run)'
)
layers="${!allowed[*]}"

failed=0
for layer in "${!allowed[@]}"; do
  while IFS= read -r -d '' file; do
    ok=" $layer ${allowed[$layer]} "
    case $file in *_test.cpp) ok+=" testing " ;; esac
    while IFS=: read -r line target; do
      top=${target%%/*}
      [[ " $layers " == *" $top "* ]] || continue  # a library's header, such as "fmt/format.h"
      if [[ "$ok" != *" $top "* ]]; then
        echo "$file:$line: includes $target, but $layer/ may include only: ${ok# }"
        failed=1
      fi
    done < <(grep -no '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]*)"/\1:\2/')
  done < <(find "$layer" -name '*.h' -o -name '*.cpp' -o -name '*.c' | tr '\n' '\0')

  # Each lower layer that the folder's sources include is linked in its CMakeLists.txt.
  for lower in ${allowed[$layer]}; do
    if grep -rqs --include='*.cpp' --include='*.h' "#include \"$lower/" "$layer" &&
      ! grep -qwE "${library[$lower]}" "$layer/CMakeLists.txt"; then
      echo "$layer/CMakeLists.txt: sources include $lower/ but nothing links ${library[$lower]}"
      failed=1
    fi
  done
done

# What the status program must not reach: headers, and the libraries that hold them.
status_forbidden_headers=(store/last_trigger_writer.h store/state_lock.h
  store/replace_file.h store/extended_attributes.h event-triggerer/trigger_event.h
  event-triggerer/unix_stream.h event-triggerer/run.h event-triggerer/debug_line.h)
status_forbidden_libraries=(et_store_write et_delivery et_run et_log
  reporter reporter_core)

# includes FILE: the files of the tree that FILE includes.
includes() {
  grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$1" | sed -E 's/.*"([^"]*)"/\1/' |
    while read -r target; do [ -f "$target" ] && echo "$target"; done
}
declare -A reached=()
reach() {
  local file=$1 next
  [ -n "${reached[$file]:-}" ] && return
  reached[$file]=1
  for next in $(includes "$file"); do reach "$next"; done
}
while IFS= read -r -d '' file; do
  reached=()
  reach "$file"
  for header in "${status_forbidden_headers[@]}"; do
    if [ -n "${reached[$header]:-}" ]; then
      echo "$file: reaches $header, which the status program must not include"
      failed=1
    fi
  done
  for header in "${!reached[@]}"; do
    case $header in log/* | reporter/*)
      echo "$file: reaches $header, which the status program must not include"
      failed=1 ;;
    esac
  done
done < <(find event-triggerer-status \( -name '*.h' -o -name '*.cpp' \) ! -name '*_test.cpp' \
           ! -name '*_testing.h' -print0)

graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
if cmake -S . -B "$graph/build" -G Ninja -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF \
  --graphviz="$graph/deps.dot" >"$graph/configure.log" 2>&1; then
  linked=$(sed -n 's/.*label = "\([^"]*\)".*/\1/p' "$graph/deps.dot.event-triggerer-status" | sort -u)
  for library in "${status_forbidden_libraries[@]}"; do
    if grep -qx "$library" <<<"$linked"; then
      echo "event-triggerer-status/CMakeLists.txt: the status program links $library"
      failed=1
    fi
  done
else
  cat "$graph/configure.log"
  echo "check-layers: cannot configure the tree to see what the status program links"
  failed=1
fi

if [ "$failed" = 0 ]; then echo "check-layers: every include follows the chain"; fi
exit "$failed"
