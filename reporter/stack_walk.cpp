/*
 * Walks one thread's stack with libdw, which is bound lazily on first use, and names each frame it
 * finds. walkStack opens /proc/self/mem and begins a Dwfl session over the modules that /proc
 * lists for the process. It then attaches callbacks that show libdw a single thread, the Target,
 * whose first registers come from the saved ucontext and whose memory is read by pread. onFrame
 * gathers raw program counters into a Collector, and describe turns each into a symbol, file and
 * line before the session ends. Registers are set up only on x86-64; elsewhere setInitialRegisters
 * fails and contextAddress gives 0.
 */
#include "reporter/stack_walk.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "reporter/constants.h"
#include "reporter/shared_library.h"

namespace reporter {

namespace {

// The part of libdw that the walk uses, bound by name after the library is loaded.
struct Libdw {
  decltype(&dwfl_begin) begin;
  decltype(&dwfl_end) end;
  decltype(&dwfl_errmsg) errmsg;
  decltype(&dwfl_errno) error;
  decltype(&dwfl_report_begin) reportBegin;
  decltype(&dwfl_report_end) reportEnd;
  decltype(&dwfl_linux_proc_report) procReport;
  decltype(&dwfl_linux_proc_find_elf) procFindElf;
  decltype(&dwfl_standard_find_debuginfo) findDebuginfo;
  decltype(&dwfl_attach_state) attachState;
  decltype(&dwfl_thread_state_registers) stateRegisters;
  decltype(&dwfl_thread_state_register_pc) statePc;
  decltype(&dwfl_getthread_frames) threadFrames;
  decltype(&dwfl_frame_pc) framePc;
  decltype(&dwfl_addrmodule) addrModule;
  decltype(&dwfl_module_addrinfo) addrInfo;
  decltype(&dwfl_module_getsrc) getSrc;
  decltype(&dwfl_lineinfo) lineInfo;
};

// No single bind's outcome is checked here: all eighteen names are attempted, and whether the set
// is usable is read once from bind.status().
et::Status bindLibdw(Symbols& bind, Libdw& dw) {
  bind("dwfl_begin", &dw.begin);
  bind("dwfl_end", &dw.end);
  bind("dwfl_errmsg", &dw.errmsg);
  bind("dwfl_errno", &dw.error);
  bind("dwfl_report_begin", &dw.reportBegin);
  bind("dwfl_report_end", &dw.reportEnd);
  bind("dwfl_linux_proc_report", &dw.procReport);
  bind("dwfl_linux_proc_find_elf", &dw.procFindElf);
  bind("dwfl_standard_find_debuginfo", &dw.findDebuginfo);
  bind("dwfl_attach_state", &dw.attachState);
  bind("dwfl_thread_state_registers", &dw.stateRegisters);
  bind("dwfl_thread_state_register_pc", &dw.statePc);
  bind("dwfl_getthread_frames", &dw.threadFrames);
  bind("dwfl_frame_pc", &dw.framePc);
  bind("dwfl_addrmodule", &dw.addrModule);
  bind("dwfl_module_addrinfo", &dw.addrInfo);
  bind("dwfl_module_getsrc", &dw.getSrc);
  bind("dwfl_lineinfo", &dw.lineInfo);
  return bind.status();
}

// libdw, loaded once for the process.
constinit LazyLibrary<Libdw> libdw(kUnwinderLibrary, bindLibdw);

// What the unwinder's callbacks need: the thread, its registers and a way into its memory.
struct Target {
  const Libdw* dw;
  const ucontext_t* context;
  pid_t tid;
  int memory;  // /proc/self/mem
  // Set by nextThread, so the thread list that libdw sees has exactly one entry.
  bool given = false;
};

// libdw's thread enumeration: the first call hands out tid, with the Target as the per-thread
// argument; every later call returns 0, which ends the list.
pid_t nextThread(Dwfl*, void* arg, void** threadArg) {
  auto* target = static_cast<Target*>(arg);
  if (target->given) return 0;
  target->given = true;
  *threadArg = target;
  return target->tid;
}

// Only the thread whose registers were saved is known, so a lookup of any other tid fails.
bool getThread(Dwfl*, pid_t tid, void* arg, void** threadArg) {
  auto* target = static_cast<Target*>(arg);
  if (tid != target->tid) return false;
  *threadArg = target;
  return true;
}

bool readMemory(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
  const auto* target = static_cast<Target*>(arg);
  // Keeps address plus one word inside off_t's positive range, so the cast below cannot become a
  // negative offset. A failed or short pread returns false, which stops the unwind instead of
  // faulting on a damaged stack.
  if (address > static_cast<Dwarf_Addr>(INT64_MAX - sizeof *result)) return false;
  return ::pread(target->memory, result, sizeof *result, static_cast<off_t>(address)) ==
         static_cast<ssize_t>(sizeof *result);
}

bool setInitialRegisters(Dwfl_Thread* thread, void* arg) {
  const auto* target = static_cast<Target*>(arg);
#if defined(__x86_64__)
  const greg_t* g = target->context->uc_mcontext.gregs;
  // DWARF numbering: rax rdx rcx rbx rsi rdi rbp rsp r8..r15, then the return address (rip).
  const Dwarf_Word registers[17] = {
      static_cast<Dwarf_Word>(g[REG_RAX]), static_cast<Dwarf_Word>(g[REG_RDX]),
      static_cast<Dwarf_Word>(g[REG_RCX]), static_cast<Dwarf_Word>(g[REG_RBX]),
      static_cast<Dwarf_Word>(g[REG_RSI]), static_cast<Dwarf_Word>(g[REG_RDI]),
      static_cast<Dwarf_Word>(g[REG_RBP]), static_cast<Dwarf_Word>(g[REG_RSP]),
      static_cast<Dwarf_Word>(g[REG_R8]),  static_cast<Dwarf_Word>(g[REG_R9]),
      static_cast<Dwarf_Word>(g[REG_R10]), static_cast<Dwarf_Word>(g[REG_R11]),
      static_cast<Dwarf_Word>(g[REG_R12]), static_cast<Dwarf_Word>(g[REG_R13]),
      static_cast<Dwarf_Word>(g[REG_R14]), static_cast<Dwarf_Word>(g[REG_R15]),
      static_cast<Dwarf_Word>(g[REG_RIP])};
  // DWARF registers 0 through 16 are set in one call. The PC is then set from the same rip, so the
  // first frame is the saved instruction itself.
  if (!target->dw->stateRegisters(thread, 0, 17, registers)) return false;
  target->dw->statePc(thread, static_cast<Dwarf_Word>(g[REG_RIP]));
  return true;
#else
  (void)thread;
  (void)target;
  return false;
#endif
}

struct RawFrame {
  Dwarf_Addr pc;
  bool activation;  // pc is the faulting instruction itself, not a return address
};

struct Collector {
  const Libdw* dw;
  std::vector<RawFrame> frames;
  size_t maxFrames;
};

// Called for each frame, innermost first. A frame whose PC cannot be had ends the walk. The limit
// is checked after the push, so maxFrames 2 keeps two frames and even 0 keeps the first one.
int onFrame(Dwfl_Frame* state, void* arg) {
  auto* collector = static_cast<Collector*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!collector->dw->framePc(state, &pc, &activation)) return DWARF_CB_ABORT;
  collector->frames.push_back({pc, activation});
  return collector->frames.size() >= collector->maxFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
}

std::string demangle(const char* symbol) {
  if (symbol == nullptr) return {};
  // Versioned names ("__libc_start_main@@GLIBC_2.34") read better without the version.
  const std::string name(symbol, std::strcspn(symbol, "@"));
  int status = 0;
  char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // Any name that does not demangle, such as a C symbol like "main", is returned as it is; the
  // malloc'd buffer belongs to this function and is freed.
  if (status != 0 || readable == nullptr) return name;
  std::string text(readable);
  std::free(readable);
  return text;
}

Frame describe(const Libdw& dw, Dwfl* dwfl, const RawFrame& raw) {
  Frame frame;
  frame.instructionAddress = raw.pc;
  frame.activation = raw.activation;
  // Module, symbol and line are all looked up at the address Frame::codeAddress gives, not at
  // raw.pc.
  const Dwarf_Addr lookup = frame.codeAddress();
  Dwfl_Module* module = dw.addrModule(dwfl, lookup);
  // No module covers the address: the frame keeps its address and nothing else.
  if (module == nullptr) return frame;
  GElf_Off offset = 0;
  GElf_Sym symbol{};
  GElf_Word section = 0;
  Elf* elf = nullptr;
  Dwarf_Addr bias = 0;
  frame.function = demangle(dw.addrInfo(module, lookup, &offset, &symbol, &section, &elf, &bias));
  if (Dwfl_Line* line = dw.getSrc(module, lookup)) {
    Dwarf_Addr lineAddress = 0;
    int lineno = 0;
    int column = 0;
    const char* file = dw.lineInfo(line, &lineAddress, &lineno, &column, nullptr, nullptr);
    // The file and line are set together, and only when the line table names a file.
    if (file != nullptr) {
      frame.filename = file;
      frame.lineno = lineno;
    }
  }
  return frame;
}

}  // namespace

uintptr_t contextAddress(const ucontext_t& context) {
#if defined(__x86_64__)
  // The same rip that setInitialRegisters hands to libdw, so it matches the first frame's
  // instructionAddress.
  return static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

et::Result<std::vector<Frame>> walkStack(const ucontext_t& context, pid_t tid, size_t maxFrames) {
  et::Result<const Libdw*> loaded = libdw.get();
  if (!loaded) return et::fail(loaded.error());
  const Libdw& dw = **loaded;

  // Opened before the session exists and closed on every path after it.
  const int memory = ::open(kSelfMemoryPath, O_RDONLY | O_CLOEXEC);
  if (memory < 0) return et::fail(et::Error("cannot open process memory").within("walk the stack"));

  char* debuginfoPath = nullptr;
  const Dwfl_Callbacks callbacks = {dw.procFindElf, dw.findDebuginfo, nullptr, &debuginfoPath};
  Dwfl* dwfl = dw.begin(&callbacks);
  if (dwfl == nullptr) {
    ::close(memory);
    return et::fail(et::Error(dw.errmsg(-1)).within("walk the stack"));
  }
  const pid_t pid = ::getpid();
  dw.reportBegin(dwfl);
  // reportBegin and reportEnd bracket procReport; a failure there is recorded and the walk
  // skipped, but cleanup below still runs.
  const int reported = dw.procReport(dwfl, pid);
  dw.reportEnd(dwfl, nullptr, nullptr);

  Target target{&dw, &context, tid, memory};
  // The table holds only function pointers and is the same for every call; the per-call Target
  // travels separately as the argument.
  static const Dwfl_Thread_Callbacks kThreadCallbacks = {
      &nextThread, &getThread, &readMemory, &setInitialRegisters, nullptr, nullptr};
  Collector collector{&dw, {}, maxFrames};
  et::Status walked;
  if (reported != 0) {
    walked = et::fail("cannot list the modules of the process");
  } else if (!dw.attachState(dwfl, nullptr, pid, &kThreadCallbacks, &target)) {
    walked = et::fail(dw.errmsg(-1));
  } else {
    // A walk that stops early (a frame without unwind information) keeps what it found.
    dw.threadFrames(dwfl, tid, &onFrame, &collector);
  }

  // The frames are named before dw.end, while the modules that describe looks up are still open.
  std::vector<Frame> frames;
  frames.reserve(collector.frames.size());
  for (const RawFrame& raw : collector.frames)
    frames.push_back(describe(dw, dwfl, raw));
  dw.end(dwfl);
  ::close(memory);
  // A walk that stopped early with frames in hand is a success. An attach or report error is
  // returned only after cleanup.
  if (!walked) return et::fail(walked.error().within("walk the stack"));
  if (frames.empty()) return et::fail("walk the stack: no frame found");
  return frames;
}

}  // namespace reporter
