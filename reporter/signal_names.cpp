#include "reporter/signal_names.h"

#include <signal.h>

#include <span>

namespace reporter {

std::string_view signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "UNKNOWN";
  }
}

std::string_view signalCodeName(int signal, int code) {
  switch (code) {
    case SI_USER:
      return "SI_USER";
    case SI_KERNEL:
      return "SI_KERNEL";
    case SI_QUEUE:
      return "SI_QUEUE";
    case SI_TIMER:
      return "SI_TIMER";
    case SI_MESGQ:
      return "SI_MESGQ";
    case SI_ASYNCIO:
      return "SI_ASYNCIO";
    case SI_SIGIO:
      return "SI_SIGIO";
    case SI_TKILL:
      return "SI_TKILL";
    default:
      break;
  }
  // The fault codes, numbered from 1 for each signal.
  static constexpr std::string_view kSegv[] = {"SEGV_MAPERR",  "SEGV_ACCERR",  "SEGV_BNDERR",
                                               "SEGV_PKUERR",  "SEGV_ACCADI",  "SEGV_ADIDERR",
                                               "SEGV_ADIPERR", "SEGV_MTEAERR", "SEGV_MTESERR"};
  static constexpr std::string_view kBus[] = {"BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR",
                                              "BUS_MCEERR_AR", "BUS_MCEERR_AO"};
  static constexpr std::string_view kFpe[] = {
      "FPE_INTDIV", "FPE_INTOVF", "FPE_FLTDIV", "FPE_FLTOVF", "FPE_FLTUND",
      "FPE_FLTRES", "FPE_FLTINV", "FPE_FLTSUB", "",           "",
      "",           "",           "",           "FPE_FLTUNK", "FPE_CONDTRAP"};
  static constexpr std::string_view kIll[] = {"ILL_ILLOPC", "ILL_ILLOPN", "ILL_ILLADR",
                                              "ILL_ILLTRP", "ILL_PRVOPC", "ILL_PRVREG",
                                              "ILL_COPROC", "ILL_BADSTK", "ILL_BADIADDR"};
  const auto pick = [code](std::span<const std::string_view> names) -> std::string_view {
    return code >= 1 && static_cast<size_t>(code) <= names.size()
               ? names[static_cast<size_t>(code) - 1]
               : std::string_view();
  };
  switch (signal) {
    case SIGSEGV:
      return pick(kSegv);
    case SIGBUS:
      return pick(kBus);
    case SIGFPE:
      return pick(kFpe);
    case SIGILL:
      return pick(kIll);
    default:
      return {};
  }
}

bool isFaultCode(int code) {
  // Codes of zero and below are those of kill, sigqueue, timers and the like; SI_KERNEL is a
  // signal the kernel sent without a faulting address (a general protection fault has none).
  return code > 0 && code != SI_KERNEL;
}

std::string_view signalDescription(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "Segfault";
    case SIGBUS:
      return "BusError";
    case SIGFPE:
      return "FloatingPointException";
    case SIGILL:
      return "IllegalInstruction";
    case SIGABRT:
      return "Abort";
    case SIGTRAP:
      return "Trap";
    default:
      return "Signal";
  }
}

}  // namespace reporter
