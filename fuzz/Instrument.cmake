# Included by the top-level CMakeLists.txt when ET_FUZZ is on, before any library is defined:
# every library is then built with libFuzzer's coverage instrumentation and with ASan and UBSan,
# so that the fuzz targets in this folder see (and stop at) faults in the code they call.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ET_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# clang 14 reports a concepts level below the one libstdc++ 12 asks for before it declares
# std::expected, and so do the clang 15 and 16 of Debian 12 (__cpp_concepts 201907, checked);
# fuzz/compat then supplies it. A clang that compiles libstdc++'s own <expected> skips it.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> e{1}; return *e - 1; }" ET_HAVE_STD_EXPECTED)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT ET_HAVE_STD_EXPECTED)
  include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/compat)
endif()
