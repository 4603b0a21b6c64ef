# shellcheck shell=bash
# Sourced by the scripts that build the command (bash). The one optimised build that the tests,
# memcheck, the benchmarks, the demo and the Debian package share: build/ in the repository,
# Release, installed under /usr, with Debian's default build flags for a package (fortified
# functions, stack protector, read-only relocations, debug information), tests and benchmarks
# on. The sanitizer build (build-asan/) and the fuzz build (build-fuzz/) are separate.
#
#   et_configure [CMAKE_OPTION...]   configures build/, adding the options given
#   et_build [TARGET...]             builds those targets (all when none is named)
#   et_stage                         installs build/ into build/stage/ (DESTDIR, prefix /usr)
#   et_deb                           builds the programs and the Debian package of build/, and
#                                    prints the package's path
#
# Call from the repository root. Warnings fail the build only where a caller passes
# -DET_WERROR=ON (scripts/test.sh); nothing here sets it, so a build folder keeps what it has.
# A caller that builds elsewhere (scripts/build-package.sh) sets ET_BUILD before it sources
# this, so that the staging folder follows.

ET_BUILD=${ET_BUILD:-build}
ET_STAGE=$ET_BUILD/stage

# shellcheck disable=SC2120  # the options are optional
et_configure() {
  # CMake does not read CPPFLAGS, so the preprocessor's flags go with the compilers'.
  # Debian's own path mapping (the repository root as ".") is replaced by ours, in the debug
  # information only: every source is named by its path from the repository root
  # (event-triggerer/main.cpp), and the build folder, where the compiler runs and from which
  # relative names are read, is named ".", so that addr2line, gdb run from the root, and a
  # source bundle made there find the checkout's files; files generated in the build folder
  # keep its name (build/...). __FILE__ is left alone: through it a unit test finds its test
  # data in the source tree, and the command does not use it.
  local cflags cxxflags cppflags ldflags build_dir debug_map
  local -x DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:+$DEB_BUILD_MAINT_OPTIONS }reproducible=-fixfilepath,-fixdebugpath"
  build_dir=$(realpath -m "$ET_BUILD")
  # GCC applies the last mapping that matches a path.
  debug_map="-fdebug-prefix-map=$PWD/= -fdebug-prefix-map=$build_dir=."
  debug_map+=" -fdebug-prefix-map=$build_dir/=${build_dir#"$PWD"/}/"
  cflags="$(dpkg-buildflags --get CFLAGS) $debug_map"
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $debug_map"
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$ET_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DET_BUILD_TESTS=ON -DET_BUILD_BENCH=ON \
    -DCMAKE_C_FLAGS="$cflags $cppflags" -DCMAKE_CXX_FLAGS="$cxxflags $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" >/dev/null
}

et_build() {
  if [ $# -eq 0 ]; then
    cmake --build "$ET_BUILD"
  else
    cmake --build "$ET_BUILD" --target "$@"
  fi
}

et_stage() {
  DESTDIR="$PWD/$ET_STAGE" cmake --install "$ET_BUILD" --prefix /usr >/dev/null
}

et_deb() {
  et_build event-triggerer event-triggerer-status >&2
  rm -f "$ET_BUILD"/event-triggerer_*.deb
  (cd "$ET_BUILD" && cpack -G DEB >/dev/null)
  realpath "$ET_BUILD"/event-triggerer_*.deb
}
