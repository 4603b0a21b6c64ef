/*
 * Checks the section bounds against real functions of this binary, then checks frame placement and
 * trimming against invented images and ranges, so that each boundary case is a fixed address.
 */
#include "reporter/code_ranges.h"

#include <gtest/gtest.h>

// Declared so that its address can be taken: _start comes from the C library's start files, which
// the runtime section is meant to hold.
extern "C" void _start();

namespace reporter {
namespace {

REPORTER_CRASH_HOOK int aCrashHook(int n) {
  asm volatile("" ::: "memory");
  return n + 1;
}

[[gnu::noinline]] int anOrdinaryFunction(int n) {
  asm volatile("" ::: "memory");
  return n + 2;
}

uintptr_t addressOf(int (*function)(int)) {
  return reinterpret_cast<uintptr_t>(function);
}

TEST(CodeRanges, TheHooksSectionHoldsTheMarkedFunctionsAlone) {
  const AddressRange hooks = crashHooksCode();
  EXPECT_TRUE(hooks.contains(addressOf(&aCrashHook)));
  EXPECT_FALSE(hooks.contains(addressOf(&anOrdinaryFunction)));
  // Calls both functions so they are used: 2 + 3 = 5.
  EXPECT_EQ(aCrashHook(1) + anOrdinaryFunction(1), 5);
}

TEST(CodeRanges, TheRuntimeSectionHoldsTheStartFilesAndNotTheProgram) {
  const AddressRange runtime = linkedRuntimeCode();
  // This holds only when the test binary is linked with linked_runtime.ld; otherwise the range is
  // empty.
  EXPECT_TRUE(runtime.contains(reinterpret_cast<uintptr_t>(&_start)));
  EXPECT_FALSE(runtime.contains(addressOf(&anOrdinaryFunction)));
  EXPECT_FALSE(runtime.contains(addressOf(&aCrashHook)));
}

Frame frameAt(uintptr_t address, bool activation, std::string function = {}) {
  Frame frame;
  frame.instructionAddress = address;
  frame.activation = activation;
  frame.function = std::move(function);
  return frame;
}

TEST(CodeRanges, PlacesEachFrameByItsCodeAddress) {
  // The program covers 0x1000 to 0x2000 and the library covers 0x5000 to 0x6000; the hooks range
  // is 0x1100 to 0x1200 and the runtime range is 0x1800 to 0x1a00, both inside the program.
  const std::vector<DebugImage> images = {{"/usr/sbin/program", 0x1000, 0x1000, "aa"},
                                          {"/lib/libyaml-0.so.2", 0x5000, 0x1000, "bb"}};
  const CodeRanges ranges = {{0x1100, 0x1200}, {0x1800, 0x1a00}};
  struct Case {
    const char* what;
    Frame frame;
    const char* package;
    bool inApp;
  };
  // The boundary cases show that a return address (activation false) is placed by the byte before
  // it, the call that made it, while an activation address is placed by itself. So a return
  // address of 0x1a00 still falls in the runtime, one of 0x1800 falls before it, one of 0x2000
  // still falls in the program, and an activation at 0x2000 falls outside every image.
  const Case cases[] = {
      {"the program's own code", frameAt(0x1050, false), "/usr/sbin/program", true},
      {"a crash hook", frameAt(0x1150, false), "/usr/sbin/program", false},
      {"runtime code", frameAt(0x1900, true), "/usr/sbin/program", false},
      {"a return address just past the runtime: the call is in it", frameAt(0x1a00, false),
       "/usr/sbin/program", false},
      {"the first instruction after the runtime", frameAt(0x1a00, true), "/usr/sbin/program", true},
      {"a return address at the start of the runtime: the call is before it",
       frameAt(0x1800, false), "/usr/sbin/program", true},
      {"a return address just past the program's image", frameAt(0x2000, false),
       "/usr/sbin/program", true},
      {"the first byte past the program's image", frameAt(0x2000, true), "", false},
      {"a library", frameAt(0x5100, false), "/lib/libyaml-0.so.2", false},
      {"no image", frameAt(0x9000, false), "", false},
      {"standard library template code in the program",
       frameAt(0x1050, false, "std::vector<int, std::allocator<int> >::at(unsigned long)"),
       "/usr/sbin/program", false},
  };
  // Each case is placed on its own, so no case can affect another.
  for (const Case& c : cases) {
    std::vector<Frame> frames = {c.frame};
    placeFrames(frames, images, "/usr/sbin/program", ranges);
    EXPECT_EQ(frames[0].package, c.package) << c.what;
    EXPECT_EQ(frames[0].inApp, c.inApp) << c.what;
  }
}

TEST(CodeRanges, DropsOnlyTheInnermostRunOfFramesInTheRange) {
  const AddressRange hooks = {0x100, 0x200};
  // Innermost first: 0x150 and 0x180 lie in the range and are dropped. 0x300 stops the search, so
  // 0x190 is kept even though it lies in the range.
  std::vector<Frame> frames = {frameAt(0x150, true), frameAt(0x180, false), frameAt(0x300, false),
                               frameAt(0x190, false)};
  dropInnermostFramesIn(frames, hooks);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].instructionAddress, 0x300u);
  EXPECT_EQ(frames[1].instructionAddress, 0x190u);

  std::vector<Frame> all = {frameAt(0x150, true), frameAt(0x180, false)};
  dropInnermostFramesIn(all, hooks);
  EXPECT_TRUE(all.empty());
  std::vector<Frame> none = {frameAt(0x300, true)};
  dropInnermostFramesIn(none, hooks);
  EXPECT_EQ(none.size(), 1u);
}

TEST(CodeRanges, TellsRuntimeFunctionsFromTheProgramsOwnByName) {
  for (const char* name :
       {"std::terminate()", "__cxa_throw", "__gnu_cxx::__verbose_terminate_handler()",
        "_Unwind_RaiseException", "__libc_start_main", "_start"}) {
    EXPECT_TRUE(isRuntimeFunction(name)) << name;
  }
  // The empty name matches no prefix.
  for (const char* name : {"main", "et::walkRules(et::config const&)", "crasher::run()", ""}) {
    EXPECT_FALSE(isRuntimeFunction(name)) << name;
  }
}

}  // namespace
}  // namespace reporter
