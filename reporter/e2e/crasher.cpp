// A stand-in for the command in crash-reporting tests: it starts the reporter as the command
// does (Init, Enable, arm), then crashes in the way its one argument names, or returns
// normally. Before crashing it writes "crashing" to standard output so that a test can time
// the crash path alone; after a normal run it lists the files mapped into the process.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "reporter/reporter.h"

namespace crasher {

// The command's release name, which the tests expect in every report.
constexpr std::string_view kRelease = "kestrova-event-triggerer";

class RuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int* volatile nowhere = nullptr;
volatile int zero = 0;

void announce() {
  (void)!::write(STDOUT_FILENO, "crashing\n", 9);
}

[[gnu::noinline]] void throwRuntimeError() {
  throw std::runtime_error("the walk went wrong");
}
[[gnu::noinline]] void throwRuleError() {
  throw RuleError("rule SCRIPT_BLOCKED is broken");
}
[[gnu::noinline]] void throwText() {
  throw "a crash that carries only a text";
}
[[gnu::noinline]] void throwString() {
  throw std::string("a crash that carries a std::string");
}
[[gnu::noinline]] void throwInt() {
  throw 42;
}
// Real faults, also in sanitizer builds, whose checks would otherwise end the run first.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void writeThroughNull() {
  *nowhere = 1;
}
[[gnu::noinline]] void callAbort() {
  std::abort();
}
[[gnu::noinline, gnu::no_sanitize("undefined")]] int divideByZero() {
  return 7 / zero;
}

void listMappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  for (const std::string& file : files)
    std::printf("mapped %s\n", file.c_str());
}

int run(std::string_view mode) {
  reporter::Init(kRelease);
  if (mode == "before-enable") throwRuntimeError();
  if (mode != "disabled") reporter::Enable();
  const reporter::Armed armed;

  if (mode == "normal") return 0;
  announce();
  if (mode == "runtime-error" || mode == "disabled") throwRuntimeError();
  if (mode == "subclass") throwRuleError();
  if (mode == "text") throwText();
  if (mode == "string") throwString();
  if (mode == "int") throwInt();
  if (mode == "null") writeThroughNull();
  if (mode == "abort") callAbort();
  if (mode == "divide") return divideByZero();
  if (mode == "thread") std::thread(throwRuntimeError).join();
  std::fprintf(stderr, "unknown mode %.*s\n", static_cast<int>(mode.size()), mode.data());
  return 2;
}

}  // namespace crasher

int main(int argc, char** argv) {
  // The crashes are the point: no core files, and no time spent writing them.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  const int status = crasher::run(argc > 1 ? argv[1] : "normal");
  if (status == 0) crasher::listMappedFiles();
  return status;
}
