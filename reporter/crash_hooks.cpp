#include "reporter/crash_hooks.h"

#include <cxxabi.h>
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "reporter/code_ranges.h"
#include "reporter/constants.h"
#include "reporter/event.h"
#include "reporter/signal_names.h"

namespace reporter {

namespace {

constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written only while arming, on the main thread, before any crash can reach the hooks.
struct Hooks {
  Client* client = nullptr;
  const bool* enabled = nullptr;
  pid_t mainThread = 0;
  bool armed = false;
  std::terminate_handler previousTerminate = nullptr;
  std::array<struct sigaction, kSignals.size()> previous{};
};
Hooks hooks;

// Set by the first crash that reaches a hook, so that the abort which ends a reported
// exception, or a second fault while waiting, is not reported again.
std::atomic<bool> crashTaken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

alignas(16) char altStack[64 * 1024];

bool captureWanted() {
  return hooks.armed && hooks.enabled != nullptr && *hooks.enabled &&
         ::gettid() == hooks.mainThread;
}

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string text(readable);
  std::free(readable);
  return text;
}

// An error gives an exception report, a bare text a message report; anything else none.
bool describe(const std::exception_ptr& crash, CrashRecord& record) {
  try {
    std::rethrow_exception(crash);
  } catch (const std::exception& error) {
    record.kind = CrashRecord::Kind::Exception;
    const std::type_info* type = abi::__cxa_current_exception_type();
    record.type = demangle(type != nullptr ? type->name() : typeid(error).name());
    record.value = error.what();
  } catch (const char* text) {
    record.kind = CrashRecord::Kind::Message;
    record.value = text != nullptr ? text : "";
  } catch (const std::string& text) {
    record.kind = CrashRecord::Kind::Message;
    record.value = text;
  } catch (...) {
    return false;
  }
  return true;
}

// The crash hooks lie in their own section, so that a report leaves their frames out by
// address (code_ranges.h).
REPORTER_CRASH_HOOK void onTerminate() {
  if (captureWanted()) {
    if (const std::exception_ptr crash = std::current_exception()) {
      reportException(crash);
    } else {
      crashTaken.store(true);  // std::terminate without an exception: nothing to report
    }
  }
  const std::terminate_handler previous = hooks.previousTerminate;
  if (previous != nullptr) previous();
  std::abort();
}

int signalIndex(int signal) {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return static_cast<int>(i);
  }
  return -1;
}

REPORTER_CRASH_HOOK void onSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const int index = signalIndex(signal);
  if (hooks.client != nullptr && captureWanted() && !crashTaken.exchange(true)) {
    CrashRecord& record = hooks.client->record();
    record.kind = CrashRecord::Kind::Signal;
    record.signal = signal;
    record.signalCode = info->si_code;
    // si_addr shares its place with the sender's process id: only a fault fills it.
    record.faultAddress =
        isFaultCode(info->si_code) ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    record.tid = hooks.mainThread;
    ::clock_gettime(CLOCK_REALTIME, &record.when);
    record.context.uc_mcontext = static_cast<const ucontext_t*>(context)->uc_mcontext;
    if (hooks.client->capture(record)) hooks.client->flush(kCrashFlushTimeoutNs);
  }
  if (index >= 0) ::sigaction(signal, &hooks.previous[static_cast<size_t>(index)], nullptr);
  errno = savedErrno;
  // A fault raised by the kernel happens again when the instruction is retried on return, now
  // meeting the previous disposition with its true details. Anything sent (abort, kill) is
  // sent again; it stays pending until this handler returns.
  const bool fault = info->si_code > 0 && signal != SIGABRT;
  if (!fault) ::raise(signal);
}

}  // namespace

void armCrashHooks(Client* client, const bool* enabled) {
  if (hooks.armed) return;
  hooks.client = client;
  hooks.enabled = enabled;
  hooks.mainThread = ::gettid();

  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = altStack;
    own.ss_size = sizeof altStack;
    ::sigaltstack(&own, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = &onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &action, &hooks.previous[i]);
  }
  hooks.previousTerminate = std::set_terminate(&onTerminate);
  hooks.armed = true;
}

REPORTER_CRASH_HOOK void reportException(const std::exception_ptr& crash) {
  if (!captureWanted() || crashTaken.exchange(true) || hooks.client == nullptr) return;
  CrashRecord& record = hooks.client->record();
  if (!describe(crash, record)) return;
  record.tid = hooks.mainThread;
  ::clock_gettime(CLOCK_REALTIME, &record.when);
  // The worker walks the stack from here while this thread waits below; the frames above,
  // down to the throw, stay as they are.
  ::getcontext(&record.context);
  if (hooks.client->capture(record)) hooks.client->flush(kCrashFlushTimeoutNs);
}

}  // namespace reporter
