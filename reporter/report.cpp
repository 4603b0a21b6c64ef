#include "reporter/report.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "nlohmann/json.hpp"
#include "reporter/code_ranges.h"
#include "reporter/constants.h"
#include "reporter/debug_images.h"
#include "reporter/event.h"
#include "reporter/http_transport.h"
#include "reporter/os_info.h"
#include "reporter/proxy.h"
#include "reporter/stack_walk.h"

namespace reporter {

namespace {

// The service keeps the innermost frames of longer stacks; deep recursion stops here.
constexpr size_t kMaxFrames = 256;

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The crashing thread's frames, oldest first, each with its image's code file, without the
// reporter's own frames on top (the terminate path saves its registers inside the reporter).
std::vector<Frame> crashStack(const CrashRecord& crash, const std::vector<DebugImage>& images,
                              const std::string& program) {
  et::Result<std::vector<Frame>> walked = walkStack(crash.context, crash.tid, kMaxFrames);
  std::vector<Frame> frames;
  if (walked) frames = std::move(*walked);
  const CodeRanges ranges = processCodeRanges();
  dropInnermostFramesIn(frames, ranges.crashHooks);
  if (frames.empty()) {
    // Without an unwinder the crash address alone still lets the server place the crash.
    Frame frame;
    frame.instructionAddress = contextAddress(crash.context);
    frame.activation = true;
    frames.push_back(std::move(frame));
  }
  placeFrames(frames, images, program, ranges);
  std::reverse(frames.begin(), frames.end());
  return frames;
}

}  // namespace

et::Result<std::unique_ptr<Client>> startClient(const Settings& settings) {
  et::Result<Dsn> dsn = parseDsn(settings.dsn);
  if (!dsn) return et::fail(dsn.error());
  ReportSettings report;
  report.dsn = std::move(*dsn);
  report.attachStacktrace = settings.attachStacktrace;
  report.release = settings.release;
  if (const char* environment = ::getenv("SENTRY_ENVIRONMENT")) report.environment = environment;
  return Client::start(
      [report = std::move(report)](const CrashRecord& crash) { deliverReport(report, crash); });
}

std::string buildReport(const ReportSettings& settings, const CrashRecord& crash) {
  const std::string program = programPath();
  EventContext context;
  context.eventId = newEventId();
  context.release = settings.release;
  context.environment = settings.environment;
  context.serverName = hostName();
  context.os = readOsInfo(kOsReleasePaths);
  context.images = loadedImages(program);

  std::vector<Frame> frames;
  if (crash.kind != CrashRecord::Kind::Message || settings.attachStacktrace) {
    frames = crashStack(crash, context.images, program);
  }
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  const std::string payload = buildEvent(crash, frames, context).dump(-1, ' ', false, kReplace);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return buildEnvelope(context.eventId, settings.dsn.publicText(), rfc3339(now), payload);
}

void deliverReport(const ReportSettings& settings, const CrashRecord& crash) {
  try {
    HttpRequest request;
    request.url = settings.dsn.envelopeUrl();
    const std::string client = std::string(kReporterName) + "/" + std::string(kReporterVersion);
    request.headers = {"X-Sentry-Auth: " + authHeader(settings.dsn, client),
                       "Content-Type: application/x-sentry-envelope",
                       // No "100 Continue" round trip before the body.
                       "Expect:"};
    request.body = buildReport(settings, crash);
    request.proxy = proxyFromEnvironment(::getenv);
    request.timeoutMs = kReportRequestTimeoutMs;
    request.userAgent = client;
    (void)postRequest(request);
  } catch (...) {
    // Out of memory while building the report: the crash goes on unreported.
  }
}

}  // namespace reporter
