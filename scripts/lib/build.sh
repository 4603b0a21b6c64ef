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
#
# Call from the repository root. Warnings fail the build only where a caller passes
# -DET_WERROR=ON (scripts/test.sh); nothing here sets it, so a build folder keeps what it has.

ET_BUILD=build
ET_STAGE=$ET_BUILD/stage

# shellcheck disable=SC2120  # the options are optional
et_configure() {
  # CMake does not read CPPFLAGS, so the preprocessor's flags go with the compilers'. The
  # repository root (the current folder) is mapped to "." in the debug information only, not in
  # __FILE__, through which a unit test finds its test data in the source tree; the command
  # does not use __FILE__, so the package's binary is the same either way.
  local cflags cxxflags cppflags ldflags
  local -x DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:+$DEB_BUILD_MAINT_OPTIONS }reproducible=-fixfilepath"
  cflags=$(dpkg-buildflags --get CFLAGS)
  cxxflags=$(dpkg-buildflags --get CXXFLAGS)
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
