#!/bin/bash
# Checks what the packaged programs need of the system they are installed on, and that both
# packages say exactly that. The programs of the two packages are the same bytes; neither
# references a symbol version of the C library above FLOOR (nor GLIBC_ABI_DT_RELR, the mark of
# packed relocations, which only the loader of 2.36 on takes); and
#   - the Debian package depends on the C library from the highest version they reference, on
#     the package of each other library they name, and on the packages of the libraries that
#     only a crash loads (reporter/constants.h), found on this machine, and on nothing else;
#   - the RPM requires the same versions of the C library and the same libraries by soname,
#     as rpmbuild finds them, and the family's packages of the crash's libraries by name.
# Usage: check-needs.sh FLOOR DEB DEB_ROOT RPM RPM_ROOT
#   (DEB_ROOT and RPM_ROOT: the packages' files, unpacked or installed there)
set -euo pipefail
floor=$1 deb=$2 deb_root=$3 rpm=$4 rpm_root=$5
here=$(dirname "$(realpath "$0")")
programs=(usr/sbin/event-triggerer usr/bin/event-triggerer-status)
# The Red Hat family's package of each library that only a crash loads.
declare -A rpm_package=([libcurl.so.4]=libcurl [libdw.so.1]=elfutils-libs)

fail() {
  echo "check-needs: $*" >&2
  exit 1
}
newest() { sort -V | tail -n 1; }

# What one program needs: "LIBRARY VERSION" for each symbol version, the C library's versions,
# and the libraries it names.
version_needs() {
  readelf --version-info --wide "$1" |
    awk '/^Version needs section/ {on = 1} on && /File: / {file = $5} on && /Name: / {print file, $3}'
}
glibc_versions() { version_needs "$1" | awk '$1 == "libc.so.6" {print $2}' | sort -u; }
libraries() { readelf --dynamic "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

highest=
needed=()
for program in "${programs[@]}"; do
  cmp -s "$deb_root/$program" "$rpm_root/$program" || fail "$program differs between the packages"
  versions=$(glibc_versions "$deb_root/$program")
  grep -qx GLIBC_ABI_DT_RELR <<<"$versions" && fail "$program needs GLIBC_ABI_DT_RELR (packed relocations)"
  grep -qx GLIBC_PRIVATE <<<"$versions" && fail "$program needs GLIBC_PRIVATE"
  top=$(sed -n 's/^GLIBC_//p' <<<"$versions" | newest)
  [ "$(printf '%s\n' "$top" "$floor" | newest)" = "$floor" ] ||
    fail "$program needs GLIBC_$top, above the floor $floor: $(tr '\n' ' ' <<<"$versions")"
  highest=$(printf "%s\n" "$top" "${highest:-$top}" | newest)
  mapfile -t -O "${#needed[@]}" needed < <(libraries "$deb_root/$program")
  echo "$program: up to GLIBC_$top; $(libraries "$deb_root/$program" | tr '\n' ' ')"
done
mapfile -t needed < <(printf '%s\n' "${needed[@]}" | sort -u)
mapfile -t crash < <(sed -n 's/^inline constexpr const char\* k[A-Za-z]*Library = "\(.*\)";$/\1/p' \
  "$here/../../reporter/constants.h")
[ ${#crash[@]} -gt 0 ] || fail "no crash libraries found in reporter/constants.h"

# The Debian package of a library as this machine has it (the library's path as the loader
# finds it, or that path with its links resolved, as the package lists it).
deb_package() {
  local path
  path=$(ldconfig -p | awk -v l="$1" '$1 == l && /x86-64/ {print $NF; exit}')
  [ -n "$path" ] || fail "$1 is not installed here"
  { dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")"; } | head -n 1 | cut -d: -f1
}
expected=$(
  echo "libc6 (>= $highest)"
  for library in "${needed[@]}" "${crash[@]}"; do
    case $library in libc.so.6 | ld-linux-*) ;; *) deb_package "$library" ;; esac
  done | sort -u
)
# Only the C library's version is compared: the others' come from their own symbol files.
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//' |
  sed -E '/^libc6 /!s/ \(.*\)$//' | sort -u)
diff -u <(echo "$expected" | sort -u) <(echo "$depends") ||
  fail "the Debian package's Depends differ from what the programs need (- needed, + declared)"
echo "Depends: $(tr '\n' ' ' <<<"$depends")"

requires=$(rpm -qp --requires "$rpm" 2>/dev/null | sort -u)
expected=$(
  for program in "${programs[@]}"; do
    version_needs "$deb_root/$program" | awk '{print $1 "(" $2 ")(64bit)"}'
  done
  for library in "${needed[@]}"; do echo "$library()(64bit)"; done
  for library in "${crash[@]}"; do
    [ -n "${rpm_package[$library]:-}" ] || fail "no RPM package is known for $library"
    echo "${rpm_package[$library]}(x86-64)"
  done
)
# rtld(GNU_HASH), the scriptlets' shell and rpm's own features are rpmbuild's business.
diff -u <(echo "$expected" | sort -u) <(grep -v -E '^(rtld\(|rpmlib\(|/bin/sh$)' <<<"$requires") ||
  fail "the RPM's Requires differ from what the programs need (- needed, + declared)"
echo "Requires: highest $(sed -n 's/^libc\.so\.6(\(GLIBC_[^)]*\)).*/\1/p' <<<"$requires" | newest)," \
  "$(grep -v -E '^(libc\.so\.6|ld-linux|rtld|rpmlib|/bin/sh)' <<<"$requires" | tr '\n' ' ')"
