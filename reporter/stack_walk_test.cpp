/*
 * Checks walkStack on the calling thread, on another thread that waits with its registers saved,
 * and at a frame limit. placeFrames supplies each frame's package and in-app flag. File and line
 * are checked only when the test binary carries .debug_line.
 */
#include "reporter/stack_walk.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reporter/code_ranges.h"
#include "reporter/debug_images.h"

namespace reporter {
namespace {

// Matches by substring and returns the innermost hit, so a demangled name with a namespace and
// parameters still matches.
const Frame* findFunction(const std::vector<Frame>& frames, std::string_view name) {
  for (const Frame& frame : frames) {
    if (frame.function.find(name) != std::string::npos) return &frame;
  }
  return nullptr;
}

// Whether the ELF file at `path` carries DWARF line tables (a .debug_line section); nothing when
// it cannot be read as a 64-bit ELF file. A build without debug information, such as the
// README's Release build by hand, has none: its frames then have names but no file and line,
// and no symbolizer could give them one.
std::optional<bool> hasLineTables(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto readAt = [&](void* out, size_t size, uint64_t offset) {
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  Elf64_Ehdr header;
  // The checks on e_shentsize and e_shstrndx come before any section is indexed: they keep the
  // vector's reading and the names section's index in range.
  if (!readAt(&header, sizeof header, 0) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!readAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) {
    return std::nullopt;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  std::string text(names.sh_size, '\0');
  if (!readAt(text.data(), text.size(), names.sh_offset)) return std::nullopt;
  for (const Elf64_Shdr& section : sections) {
    // The sh_name bound and c_str's terminator keep each name read within text.
    if (section.sh_name < text.size() &&
        std::string_view(text.c_str() + section.sh_name) == ".debug_line") {
      return true;
    }
  }
  return false;
}

// noinline and getcontext in its own body make this frame the innermost, frames[0].
[[gnu::noinline]] std::vector<Frame> walkFromHere() {
  ucontext_t context;
  ::getcontext(&context);
  et::Result<std::vector<Frame>> frames = walkStack(context, ::gettid(), 64);
  EXPECT_TRUE(frames) << frames.error().text();
  if (!frames) return {};
  placeFrames(*frames, loadedImages(programPath()), programPath(), processCodeRanges());
  return *frames;
}

[[gnu::noinline]] std::vector<Frame> callerOfWalk() {
  std::vector<Frame> frames = walkFromHere();
  asm volatile("" ::: "memory");  // keeps this a real frame, not a tail call
  return frames;
}

TEST(StackWalk, NamesEachFrameWithFileAndLineInnermostFirst) {
  const std::vector<Frame> frames = callerOfWalk();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_NE(frames[0].function.find("walkFromHere"), std::string::npos) << frames[0].function;
  // Frames run innermost first, so the caller's entry must lie at a higher index than frames[0].
  const Frame* caller = findFunction(frames, "callerOfWalk");
  ASSERT_NE(caller, nullptr);
  EXPECT_GT(caller, &frames[0]) << "the caller comes after the callee";
  for (const Frame* frame : {&frames[0], caller}) {
    EXPECT_EQ(frame->package, programPath());
    EXPECT_TRUE(frame->inApp);
  }
  const Frame* libcStart = findFunction(frames, "__libc_start");
  ASSERT_NE(libcStart, nullptr);
  EXPECT_FALSE(libcStart->inApp);
  EXPECT_NE(libcStart->package.find("libc.so"), std::string::npos);

  // A binary without line tables fails only the file and line checks; the checks above it still
  // count.
  const std::optional<bool> lineTables = hasLineTables(programPath());
  ASSERT_TRUE(lineTables.has_value()) << "cannot read the sections of " << programPath();
  if (!*lineTables) {
    GTEST_SKIP() << "file and line not checked: " << programPath()
                 << " has no debug information (no .debug_line; a build without -g), so no "
                    "frame can have them; names, order, packages and in-app were checked";
  }
  for (const Frame* frame : {&frames[0], caller}) {
    EXPECT_TRUE(frame->filename.ends_with("stack_walk_test.cpp")) << frame->filename;
    EXPECT_GT(frame->lineno, 0);
  }
}

TEST(StackWalk, WalksAnotherThreadThatWaits) {
  // The arrangement of a crash: one thread saves its registers and waits, another walks.
  std::mutex mutex;
  std::condition_variable changed;
  bool saved = false;
  bool walked = false;
  ucontext_t context;
  pid_t tid = 0;
  // The inner lambda is not inlined, so getcontext saves registers inside a frame of its own. The
  // thread then blocks in wait, which leaves the frames that those registers point into unchanged
  // during the walk.
  std::thread waiting([&] {
    [&]() __attribute__((noinline)) {
      ::getcontext(&context);
      std::unique_lock lock(mutex);
      tid = ::gettid();
      saved = true;
      changed.notify_all();
      changed.wait(lock, [&] { return walked; });
    }
    ();
  });
  std::vector<Frame> frames;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return saved; });
    // The walk runs under the mutex while the other thread waits for walked, so the stack the
    // header requires to stay still cannot move.
    et::Result<std::vector<Frame>> result = walkStack(context, tid, 64);
    ASSERT_TRUE(result) << result.error().text();
    frames = *result;
    walked = true;
    changed.notify_all();
  }
  waiting.join();
  // frames[0] is the address getcontext saved, marked as an activation rather than a return
  // address.
  EXPECT_EQ(contextAddress(context), frames[0].instructionAddress);
  EXPECT_TRUE(frames[0].activation) << "the saved registers' own address";
  // The lambda's name carries the enclosing test's name, so it is found on the waiting thread's
  // stack. callerOfWalk belongs to another test's path and must not appear here.
  EXPECT_NE(findFunction(frames, "WalksAnotherThreadThatWaits"), nullptr);
  EXPECT_NE(findFunction(frames, "start_thread"), nullptr);
  EXPECT_EQ(findFunction(frames, "callerOfWalk"), nullptr) << "not the walking thread's stack";
}

TEST(StackWalk, StopsAtTheFrameLimit) {
  ucontext_t context;
  ::getcontext(&context);
  // The stack here is deeper than two frames, so a limit of 2 yields exactly two.
  et::Result<std::vector<Frame>> frames = walkStack(context, ::gettid(), 2);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 2u);
}

}  // namespace
}  // namespace reporter
