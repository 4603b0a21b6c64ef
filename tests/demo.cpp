// The built-in demo: runs the installed command twice in a private mount namespace, with the
// example hooks file that the package ships, an empty state and a stand-in for the event
// service, and shows what each run sent and stored, and what event-triggerer-status shows: its
// check of the hooks file, then the status before the first run and after the second (as a
// table, as JSON, and as a monitor's check). Nothing outside the sandbox changes.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/event_sink.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace {

void showRun(int n, const et::test::RunResult& r, const std::vector<et::test::Frame>& frames,
             size_t firstNew, const std::string& state) {
  std::printf("\n=== run %d: exit status %d\n", n, r.status);
  std::printf("--- its log (DEBUG=1, no system logger in the sandbox, so standard error):\n%s",
              r.err.c_str());
  std::printf("--- frames the event service received: %zu\n", frames.size() - firstNew);
  for (size_t i = firstNew; i < frames.size(); ++i) {
    const et::test::Frame& f = frames[i];
    std::printf("  %u bytes: event %s, target %s, window %s .. %s\n", f.length, f.event.c_str(),
                f.target.c_str(), et::test::localDate(f.periodStarted).c_str(),
                et::test::localDate(f.periodFinished).c_str());
  }
  std::printf("--- /var/lib/kestrova-notifier/last_trigger.yaml:\n%s", state.c_str());
}

void showStatus(et::test::Sandbox& box, const char* when, const char* option = nullptr) {
  const et::test::RunResult r = box.runStatus(option != nullptr ? std::vector<std::string>{option}
                                                                : std::vector<std::string>{});
  std::printf("\n=== event-triggerer-status%s%s %s: exit status %d\n%s%s", option ? " " : "",
              option ? option : "", when, r.status, r.out.c_str(), r.err.c_str());
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "the demo needs root for its private mount namespace\n");
    return 1;
  }
  // The package's example (packaging/doc/hooks.yaml), as the build installed it.
  const std::string hooks = et::test::readFile(ET_EXAMPLE_HOOKS);
  if (hooks.empty()) {
    std::fprintf(stderr, "no example hooks file at %s\n", ET_EXAMPLE_HOOKS);
    return 1;
  }
  et::test::Sandbox box;
  et::test::EventSink service(box.socketPath());
  box.writeHooks(hooks);
  std::printf("=== /etc/sysconfig/harvelin/hooks.yaml:\n%s", hooks.c_str());
  std::printf("=== no last-trigger file yet; the reference time lies 300 s behind the clock\n");

  showStatus(box, "before it goes live", "--check-hooks");
  showStatus(box, "before the first run");

  const et::test::RunResult first = box.run({.env = {{"DEBUG", "1"}}});
  const std::vector<et::test::Frame> afterFirst = service.frames(3);
  showRun(1, first, afterFirst, 0, box.state());

  const et::test::RunResult second = box.run({.env = {{"DEBUG", "1"}}});
  const std::vector<et::test::Frame> afterSecond = service.frames(afterFirst.size() + 1, 300);
  showRun(2, second, afterSecond, afterFirst.size(), box.state());
  std::printf("\nthe second run, a moment later, found no pair due and sent nothing\n");
  showStatus(box, "after the second run");
  showStatus(box, "after the second run", "--json");
  showStatus(box, "after the second run", "--check");
  return first.status == 0 && second.status == 0 ? 0 : 1;
}
