// What the crashing thread hands to the worker: the kind of crash, its description and the
// thread's registers at the crash, from which the worker walks the stack while the crashing
// thread waits. A signal handler fills only the plain fields; the two texts are filled by
// the terminate path, which runs in ordinary context.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <ucontext.h>

#include <cstdint>
#include <string>

namespace reporter {

struct CrashRecord {
  enum class Kind : uint8_t {
    Exception,  // an error with a kind (`type`) and a message (`value`)
    Message,    // only a text (`value`)
    Signal,     // a fatal signal (`signal`, `signalCode`, `faultAddress`)
  };

  Kind kind = Kind::Signal;
  std::string type;
  std::string value;
  int signal = 0;
  int signalCode = 0;
  uintptr_t faultAddress = 0;
  timespec when{};  // CLOCK_REALTIME at the crash
  pid_t tid = 0;    // the crashing thread
  ucontext_t context{};
};

}  // namespace reporter
