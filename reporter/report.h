// From a crash record to a delivered report: the client's settings, starting the process-wide
// client with them, and the work the worker does for each crash (walk the stack, list the
// loaded modules, build the event and its envelope, post it).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "reporter/client.h"
#include "reporter/crash_record.h"
#include "reporter/dsn.h"

namespace reporter {

// The settings that Init gives the client; every other choice is the client's default. (It
// keeps no breadcrumbs at all: the command records none.)
struct Settings {
  std::string dsn;
  bool attachStacktrace = false;  // also give message reports the crashing thread's stack
  std::string release;
};

// What the worker needs to build and send a report.
struct ReportSettings {
  Dsn dsn;
  bool attachStacktrace = false;
  std::string release;
  std::string environment;  // from SENTRY_ENVIRONMENT; empty for none
};

// Parses the DSN, reads SENTRY_ENVIRONMENT and starts the worker. Makes no connection.
et::Result<std::unique_ptr<Client>> startClient(const Settings& settings);

// The envelope that reports `crash`, as it is posted.
std::string buildReport(const ReportSettings& settings, const CrashRecord& crash);

// Builds and posts the report of `crash`; every failure is dropped silently, since the worker
// never writes to the process logger and the crash ends the process either way.
void deliverReport(const ReportSettings& settings, const CrashRecord& crash);

}  // namespace reporter
