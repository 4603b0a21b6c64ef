#!/usr/bin/env bash
# Fails when a source file includes a layer it must not. The layers form one chain:
#
#   base/  <-  yaml/, log/  <-  reporter/ (on base/ and log/)  <-  event-triggerer/ (on all)
#
# testing/ (test support) sits on base/ and may be included by tests (*_test.cpp) of any layer
# and by bench/; tests/, bench/ and fuzz/ stand above everything. A layer's CMakeLists.txt must
# also link the library of every lower layer that its sources include, so that the build
# declares what the code uses.
# Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers each layer may include (besides itself).
declare -A allowed=(
  [base]=""
  [yaml]="base"
  [log]="base"
  [reporter]="base log"
  [event-triggerer]="base yaml log reporter"
  [testing]="base"
)
# The library that stands for each layer in CMake.
declare -A library=(
  [base]=et_base [yaml]=et_yaml [log]=et_log [reporter]=reporter [testing]=et_testing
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
      ! grep -qw "${library[$lower]}" "$layer/CMakeLists.txt"; then
      echo "$layer/CMakeLists.txt: sources include $lower/ but nothing links ${library[$lower]}"
      failed=1
    fi
  done
done

if [ "$failed" = 0 ]; then echo "check-layers: every include follows the chain"; fi
exit "$failed"
