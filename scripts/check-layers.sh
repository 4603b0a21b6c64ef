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
# The status program (event-triggerer-status/) only reads, by construction. store/ has two
# halves: the read half, the library et_store_read and the headers beside its sources, and the
# write half, every other header of store/ (the read that creates the file, the writer, the
# lock, the replacement of files). The status program's sources include, directly or through
# other headers, no header of the write half, nor delivery, the walk (which logs), the logger
# or the reporter; the program links nothing of the store but et_store_read, nor the libraries
# of the others (CMake's own graph of its dependencies, from a configure of the tree); and the
# read half's archive references no system call that creates, writes, locks, renames or removes
# a file (nm, on a build of it), nor do its sources open a file for anything but reading.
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

# The store's read half: the sources of et_store_read in store/CMakeLists.txt, and the headers
# beside them. Every other header of store/ belongs to the write half.
read_half_sources=$(sed -n '/add_library(et_store_read/,/)/p' store/CMakeLists.txt |
  grep -oE '[a-z_0-9]+\.cpp')
if [ -z "$read_half_sources" ]; then
  echo "store/CMakeLists.txt: no sources found for et_store_read"
  failed=1
fi
declare -A read_half=()
for source in $read_half_sources; do read_half[store/${source%.cpp}.h]=1; done
status_forbidden_headers=(event-triggerer/trigger_event.h event-triggerer/unix_stream.h
  event-triggerer/run.h event-triggerer/debug_line.h)
while IFS= read -r header; do
  [ -n "${read_half[$header]:-}" ] || status_forbidden_headers+=("$header")
done < <(find store -name '*.h' | sort)
status_forbidden_libraries=(et_delivery et_run et_log reporter reporter_core)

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

# The read half's sources never ask to open a file for anything but reading; the system calls
# below are what their archive may not reference (nm), so that nothing it holds can create,
# write, lock, rename, remove or flush a file, change one's owner, mode, times or attributes, or
# go around the list through syscall(2) or ioctl(2).
for source in $read_half_sources; do
  for file in "store/$source" "store/${source%.cpp}.h"; do
    [ -f "$file" ] || continue
    grep -nE '\bO_(CREAT|WRONLY|RDWR|TRUNC|APPEND|TMPFILE)\b' "$file" | while IFS= read -r hit; do
      echo "$file:${hit%%:*}: the store's read half opens a file for more than reading"
    done | grep . && failed=1
  done
done
read_half_forbidden_calls=(write pwrite pwrite64 writev pwritev pwritev2 rename renameat renameat2
  unlink unlinkat remove rmdir flock lockf fcntl fcntl64 ftruncate ftruncate64 truncate truncate64
  fchown chown lchown fchownat fchmod chmod fchmodat setxattr lsetxattr fsetxattr removexattr
  lremovexattr fremovexattr fsync fdatasync sync syncfs sync_file_range fallocate fallocate64
  posix_fallocate posix_fallocate64 mkdir mkdirat mknod mknodat mkfifo mkfifoat link linkat
  symlink symlinkat creat creat64 utime utimes utimensat futimens futimes lutimes mkstemp
  mkostemp tmpfile fopen fopen64 freopen copy_file_range sendfile syscall ioctl)

graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
if cmake -S . -B "$graph/build" -G Ninja -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF \
  --graphviz="$graph/deps.dot" >"$graph/configure.log" 2>&1; then
  # The status program links nothing of the store but its read half.
  linked=$(sed -n 's/.*label = "\([^"]*\)".*/\1/p' "$graph/deps.dot.event-triggerer-status" | sort -u)
  for library in "${status_forbidden_libraries[@]}" $(grep -E '^et_store' <<<"$linked"); do
    [ "$library" = et_store_read ] && continue
    if grep -qx "$library" <<<"$linked"; then
      echo "event-triggerer-status/CMakeLists.txt: the status program links $library"
      failed=1
    fi
  done
  if cmake --build "$graph/build" --target et_store_read >"$graph/build.log" 2>&1; then
    referenced=$(nm -u "$graph/build/store/libet_store_read.a" | awk 'NF { print $NF }' | sort -u)
    for call in "${read_half_forbidden_calls[@]}"; do
      if grep -qxE "(__)?$call(_chk)?" <<<"$referenced"; then
        echo "store/: the read half (et_store_read) references $call"
        failed=1
      fi
    done
  else
    cat "$graph/build.log"
    echo "check-layers: cannot build et_store_read to see what it references"
    failed=1
  fi
else
  cat "$graph/configure.log"
  echo "check-layers: cannot configure the tree to see what the status program links"
  failed=1
fi

if [ "$failed" = 0 ]; then echo "check-layers: every include follows the chain"; fi
exit "$failed"
