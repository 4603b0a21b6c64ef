#include "reporter/reporter.h"

#include <exception>
#include <memory>

#include "log/logger.h"
#include "reporter/built_in_dsn.h"
#include "reporter/client.h"
#include "reporter/constants.h"
#include "reporter/crash_hooks.h"
#include "reporter/report.h"

namespace reporter {

namespace {

bool enabled = false;

// The process-wide client: none until Init starts one, then kept (and its worker running)
// until the process ends. Deliberately never destroyed, so the worker is never joined.
Client* client = nullptr;

}  // namespace

void Init(std::string_view release) {
  Settings settings;
  settings.dsn = builtInDsn();
  settings.attachStacktrace = true;
  settings.release = release;
  et::Result<std::unique_ptr<Client>> started = startClient(settings);
  if (!started) {
    et::logger::print("error while connecting to sentry: " + started.error().text());
    return;
  }
  client = started->release();
}

void Enable() {
  enabled = true;
}

void CapturePanic() {
  if (!enabled) return;
  const std::exception_ptr crash = std::current_exception();
  if (!crash) return;
  reportException(crash);
  std::rethrow_exception(crash);
}

Armed::Armed() {
  armCrashHooks(client, &enabled);
}

// The hooks stay installed after the guard: a crash on the way out of the process is still one
// of the run's, and undoing them would only cost system calls at the end of every run.
Armed::~Armed() {
  CapturePanic();
}

}  // namespace reporter
