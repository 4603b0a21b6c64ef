// event-triggerer: one pass over the hook rules. Every supported, enabled (event, target) pair
// whose period has elapsed is sent to the local event service, then the trigger state is
// stored. A scheduler starts the command again and again; it has no loop over time of its own.

#include <signal.h>
#include <sys/stat.h>

#include "base/standard_descriptors.h"
#include "event-triggerer/config.h"
#include "event-triggerer/constants.h"
#include "event-triggerer/debug_line.h"
#include "event-triggerer/run.h"
#include "event-triggerer/settings.h"
#include "event-triggerer/stop_signals.h"
#include "event-triggerer/trigger_event.h"
#include "event-triggerer/verdict.h"
#include "log/logger.h"
#include "reporter/reporter.h"
#include "store/last_trigger.h"
#include "store/last_trigger_writer.h"
#include "store/state_lock.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: with 0, 1 or 2 closed, the reporter's pipe, the state
  // file or an event connection would take its number, and log lines would be written into it.
  et::openClosedStandardDescriptors();
  // A write to a pipe whose reader is gone (standard error) and a write past the file-size
  // limit (the state) fail with EPIPE and EFBIG, which the run reports or drops; neither signal
  // may end it, least of all between the sends and the store of the state.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  // The run's settings, written once here and only read afterwards.
  const et::RunSettings settings = et::readRunSettings();
  if (settings.delaySource == et::DelaySource::InvalidEnvironment) {
    et::debugLine(settings, "invalid DELAY_COLLECTING_EVENTS value, using default");
  }
  ::umask(027);

  reporter::Init(et::kReleaseName);
  reporter::Enable();
  const reporter::Armed armed;

  // Without an argument vector there is no program path; the tag then comes from an empty one.
  et::logger::connect(et::logger::tagFromPath(argc > 0 && argv[0] != nullptr ? argv[0] : ""));

  const et::Result<et::config> rules = et::readConfig(et::kHooksPath);
  if (!rules) et::logger::fatal("error while reading notifier config: " + rules.error().text());

  // The lock first, failing closed; a state folder that cannot be opened leaves the error to
  // the read, whose texts for such a folder are the ones operators know, and a read that
  // succeeds all the same ends the run with the lock's.
  const et::Result<et::StateLock> lock =
      et::lockState({.dir = et::kStateDir, .file = et::kStateLockPath, .proc = et::kProcPath},
                    et::kStateLockTimeoutNs);
  if (!lock) et::logger::fatal("error while locking the trigger state: " + lock.error().text());
  et::Result<et::StoredState> read = et::readLastTrigger(et::kLastTriggerPath);
  if (!read) et::logger::fatal("error while reading last trigger file: " + read.error().text());
  if (lock->notTaken) {
    et::logger::fatal("error while locking the trigger state: " + lock->notTaken->text());
  }

  // Every pair is decided before anything is sent, and the store of the state that the sends
  // leave is prepared: a run that cannot store it sends nothing, so that the next run sends the
  // same windows once, when the store can be made.
  const et::RunPlan plan =
      et::planRun(*rules, &read->state, et::realClock, settings.delayCollectingEvents);
  et::applyPlan(plan, read->state);
  et::Result<et::PreparedReplacement> store = et::prepareStore(*read, read->state, *lock);
  if (!store) et::logger::fatal("error while writing last trigger file: " + store.error().text());

  // From the first send until the store is committed, a stop waits for the store.
  et::StopSignals stop;
  const et::Status walked = et::sendPlan(
      plan, settings,
      [&stop](std::string_view event, std::string_view target, int64_t start, int64_t end) {
        stop.hold();
        return et::triggerEvent(et::kEventSocketPath, event, target, start, end);
      });
  if (!walked) {
    store->abort();
    et::logger::fatal(walked.error().text());
  }
  if (const et::Status committed = store->commit(); !committed) {
    et::logger::fatal("error while writing last trigger file: " + committed.error().text());
  }
  stop.release();
  return 0;
}
