// Which code a stack frame belongs to, told by its address alone, so that a report from a
// binary without symbols makes the same choices as one with them: the image that holds the
// frame (its code file names the frame's package), whether it is one of the reporter's own
// crash hooks, and whether it is runtime code that the linker put into the program beside its
// own (the C++ runtime and the compiler's support library when linked statically, the C
// library's start files). The hooks are gathered in one section by their attribute; the
// runtime in another by the linker script linked_runtime.ld, which every program linking the
// reporter is linked with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reporter/event.h"

// Marks a function of the crash path whose frames a report leaves out: it is placed in the
// section whose bounds crashHooksCode() gives, and never inlined into a caller outside it.
#define REPORTER_CRASH_HOOK [[gnu::section("reporter_crash_hooks"), gnu::noinline]]

namespace reporter {

struct AddressRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;  // one past the last byte; begin == end holds nothing

  bool contains(uintptr_t address) const { return address >= begin && address < end; }
};

// The functions marked REPORTER_CRASH_HOOK in this process.
AddressRange crashHooksCode();

// The runtime code that the program was linked with; empty for a program linked without the
// script.
AddressRange linkedRuntimeCode();

struct CodeRanges {
  AddressRange crashHooks;
  AddressRange linkedRuntime;
};

// The ranges of this process.
CodeRanges processCodeRanges();

// Gives each frame the code file of the image that holds its code address as its package (none
// when no image holds it), and counts as in-app the frames of the image `programPath`, except
// those in either range and those whose name says they are the language runtime's.
void placeFrames(std::vector<Frame>& frames, const std::vector<DebugImage>& images,
                 const std::string& programPath, const CodeRanges& ranges);

// Drops the innermost frames (`frames` innermost first) whose code lies in `range`.
void dropInnermostFramesIn(std::vector<Frame>& frames, const AddressRange& range);

// Whether a demangled function name belongs to the language runtime rather than the program:
// template code of the standard library is compiled into the program's own objects.
bool isRuntimeFunction(const std::string& function);

}  // namespace reporter
