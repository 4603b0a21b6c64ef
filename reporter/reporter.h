// Crash reporting. Init starts the error-reporting client once per run, Enable turns capture
// on, and CapturePanic, once armed, runs on every way out of the run: at its normal end it
// finds no crash and returns; for a crash in flight it reports the crash, waits at most three
// seconds for delivery and lets the crash end the process as it would have without it. Fatal
// exits (status 1) never pass through it.
//
// A crash is an uncaught C++ exception, or SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT, on the
// thread that armed capture (crash_hooks.h). An exception derived from std::exception gives an
// exception report, a thrown const char* or std::string a message report, anything else none.
#pragma once

#include <string_view>

namespace reporter {

// Starts the client with the built-in DSN and `release`. A failed start is written to the
// process logger, not returned.
void Init(std::string_view release);

// Turns crash capture on.
void Enable();

// Acts on the crash in flight, if there is one and capture is on; otherwise returns. Called
// inside a catch block it reports the exception being handled, then throws it again.
void CapturePanic();

// Arms CapturePanic: crashes from then on pass through it (the terminate and signal hooks,
// which stay installed until the process ends), and the guard's end, the normal end of the
// run, calls it once more.
class [[nodiscard]] Armed {
 public:
  Armed();
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace reporter
