#!/bin/bash
# Checks the build's version as packaging/Version.cmake makes it, on clones of the checkout in
# WORK_DIR: a later commit builds a higher version than its parent under dpkg's and rpm's
# ordering, even with an older commit date; two clean clones of one commit build the same one;
# the release commit that CONTRIBUTING.md describes ("Releases") builds X.Y.Z itself, between
# the builds before and after it; and a tree without its history (a shallow clone, an exported
# tarball) fails with the reason, unless the version is given. Each configure is of the programs
# only.
# Usage: version-check.sh WORK_DIR
set -euo pipefail
T=$1
repo=$(git rev-parse --show-toplevel)
fail() {
  echo "version-check: $*" >&2
  exit 1
}

# version_of TREE [CMAKE_ARG...]: the Debian package's and the RPM's versions of TREE's build.
version_of() {
  local tree=$1
  shift
  cmake -S "$tree" -B "$tree/build" -G Ninja -DET_BUILD_TESTS=OFF -DET_BUILD_BENCH=OFF "$@" \
    >"$T/configure.log" 2>&1 || { cat "$T/configure.log"; return 1; }
  sed -n 's/^set(CPACK_\(RPM_\)\{0,1\}PACKAGE_VERSION "\(.*\)")$/\2/p' \
    "$tree/build/CPackConfig.cmake" | tr '\n' ' '
}
# ordered A B: the versions "DEB RPM" A order strictly before those of B, for both tools.
ordered() {
  local a b
  read -ra a <<<"$1"
  read -ra b <<<"$2"
  dpkg --compare-versions "${a[0]}" lt "${b[0]}" || fail "dpkg orders ${a[0]} not before ${b[0]}"
  [ "$(rpm --eval "%{lua: print(rpm.vercmp('${a[1]}', '${b[1]}'))}")" = -1 ] ||
    fail "rpm orders ${a[1]} not before ${b[1]}"
}
# said TEXT: the last configure said TEXT (which CMake may have wrapped); its log otherwise.
said() {
  tr -s ' \n' ' ' <"$T/configure.log" | grep -qF "$1" || { cat "$T/configure.log"; false; }
}
commit() {
  git -C "$T/clone" -c user.name=check -c user.email=check@localhost commit -q "$@"
}

git clone -q "$repo" "$T/clone"
git clone -q "$repo" "$T/again"
head=$(version_of "$T/clone")
[ "$(version_of "$T/again")" = "$head" ] || fail "two clones of one commit build different versions"
echo "HEAD: $head"

# A commit on top, dated long before its parent.
echo >>"$T/clone/README.md"
git -C "$T/clone" add README.md
GIT_COMMITTER_DATE='2001-01-01T00:00:00Z' commit -m 'a change, dated in the past'
child=$(version_of "$T/clone")
ordered "$head" "$child"
echo "a child dated 2001: $child"

if git -C "$T/clone" rev-parse -q --verify HEAD~2 >/dev/null; then
  git -C "$T/clone" checkout -q HEAD~2
  parent=$(version_of "$T/clone")
  ordered "$parent" "$head"
  echo "an ancestor: $parent"
  git -C "$T/clone" checkout -q -
fi

# The release as CONTRIBUTING.md makes it: VERSION and the newest entry's date in one commit.
# After a release, before any item of the next: the next patch release, with an entry of its own.
read -r release when < <(awk '/^## / {print $2, $3; exit}' "$T/clone/CHANGELOG.md")
today=$(date -u +%F)
if [ "$when" = "(unreleased)" ]; then
  sed -i "0,/^## $release (unreleased)\$/s//## $release ($today)/" "$T/clone/CHANGELOG.md"
else
  release=${release%.*}.$((${release##*.} + 1))
  sed -i "0,/^## /s//## $release ($today)\n\n### Changes\n\n- A release of the check.\n\n&/" \
    "$T/clone/CHANGELOG.md"
fi
echo "$release" >"$T/clone/VERSION"
git -C "$T/clone" add VERSION CHANGELOG.md
commit -m "Release $release"
released=$(version_of "$T/clone")
[ "$released" = "$release $release " ] || fail "the release commit builds $released, not $release"
ordered "$child" "$released"
echo >>"$T/clone/README.md"
commit -am 'after the release'
after=$(version_of "$T/clone")
ordered "$released" "$after"
echo "the release: $released, then $after"

# Without the history: a shallow clone, an exported tree; then given the version.
git clone -q --depth 1 "file://$repo" "$T/shallow"
if version_of "$T/shallow" >/dev/null 2>&1; then fail "a shallow clone configured"; fi
said 'is a shallow clone' || fail "no reason given"
mkdir "$T/export"
git -C "$repo" archive HEAD | tar -x -C "$T/export"
if version_of "$T/export" >/dev/null 2>&1; then fail "a tree without history configured"; fi
said 'which is no git checkout' || fail "no reason given"
read -ra own <<<"$head"
[ "$(version_of "$T/export" -DET_VERSION="${own[0]}")" = "$head" ] ||
  fail "the version given is not the build's"
echo "without history: refused with the reason; -DET_VERSION=${own[0]} taken"
