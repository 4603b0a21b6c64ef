/*
 * Finds the bounds of the two linker-gathered sections and uses them, with the list of loaded
 * images, to place stack frames. Each frame's code address picks the first image that holds it,
 * and that image's code file becomes the frame's package. A frame counts as in-app only when that
 * image is the program itself, its address lies in neither section, and its function name has no
 * runtime prefix. dropInnermostFramesIn trims the leading run of frames that fall within a range.
 */
#include "reporter/code_ranges.h"

#include <algorithm>
#include <string_view>

// Bounds of the two sections, defined by the linker; weak, so that a program linked without
// the runtime's section (or without any crash hook) links and sees an empty range.
extern "C" {
extern const char __start_reporter_crash_hooks[] __attribute__((weak, visibility("hidden")));
extern const char __stop_reporter_crash_hooks[] __attribute__((weak, visibility("hidden")));
extern const char __start_reporter_linked_runtime[] __attribute__((weak, visibility("hidden")));
extern const char __stop_reporter_linked_runtime[] __attribute__((weak, visibility("hidden")));
}

namespace reporter {

namespace {

// A program linked without a section leaves both weak symbols null, giving the empty range {0, 0},
// which contains no address; a reversed pair is also treated as empty.
AddressRange rangeOf(const char* begin, const char* end) {
  if (begin == nullptr || end == nullptr || end < begin) return {};
  return {reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(end)};
}

}  // namespace

AddressRange crashHooksCode() {
  return rangeOf(__start_reporter_crash_hooks, __stop_reporter_crash_hooks);
}

AddressRange linkedRuntimeCode() {
  return rangeOf(__start_reporter_linked_runtime, __stop_reporter_linked_runtime);
}

CodeRanges processCodeRanges() {
  return {crashHooksCode(), linkedRuntimeCode()};
}

void placeFrames(std::vector<Frame>& frames, const std::vector<DebugImage>& images,
                 const std::string& programPath, const CodeRanges& ranges) {
  for (Frame& frame : frames) {
    const uintptr_t code = frame.codeAddress();
    const auto image = std::find_if(images.begin(), images.end(), [code](const DebugImage& i) {
      // Writing this as a difference keeps an image that ends at the top of the address space from
      // overflowing begin + size, and the first test keeps the unsigned subtraction from wrapping.
      return code >= i.imageAddress && code - i.imageAddress < i.imageSize;
    });
    frame.package = image != images.end() ? image->codeFile : std::string();
    frame.inApp = image != images.end() && image->codeFile == programPath &&
                  !ranges.crashHooks.contains(code) && !ranges.linkedRuntime.contains(code) &&
                  !isRuntimeFunction(frame.function);
  }
}

// The search stops at the first frame outside the range, so frames of the range further out are
// kept; if every frame is in the range, the vector is emptied.
void dropInnermostFramesIn(std::vector<Frame>& frames, const AddressRange& range) {
  const auto kept = std::find_if(frames.begin(), frames.end(), [&range](const Frame& frame) {
    return !range.contains(frame.codeAddress());
  });
  frames.erase(frames.begin(), kept);
}

bool isRuntimeFunction(const std::string& function) {
  // Each prefix is matched only at the start of the name, so "std::" matches "std::terminate()"
  // but not "et::std_x".
  static constexpr std::string_view kRuntime[] = {
      "std::", "__gnu_cxx::", "__cxxabiv1::", "__cxa_", "_Unwind_", "__libc_", "_start", "__gxx_"};
  for (const std::string_view prefix : kRuntime) {
    if (function.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace reporter
