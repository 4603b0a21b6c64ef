#include "reporter/report.h"

#include <gtest/gtest.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>

#include "nlohmann/json.hpp"
#include "reporter/code_ranges.h"

namespace reporter {
namespace {

ReportSettings testSettings(bool attachStacktrace) {
  ReportSettings s;
  s.dsn = *parseDsn("https://0123456789abcdef0123456789abcdef:secret@reports.example/6");
  s.attachStacktrace = attachStacktrace;
  s.release = "kestrova-event-triggerer";
  s.environment = "test";
  return s;
}

}  // namespace

// Stands for the reporter's own hook: it saves the registers from inside the hooks' section.
REPORTER_CRASH_HOOK std::string captureInsideReporter(CrashRecord::Kind kind,
                                                      bool attachStacktrace) {
  CrashRecord crash;
  crash.kind = kind;
  crash.type = "std::logic_error";
  crash.value = "broken";
  crash.tid = ::gettid();
  ::getcontext(&crash.context);
  return buildReport(testSettings(attachStacktrace), crash);
}

}  // namespace reporter

namespace report_test {
namespace {

using nlohmann::json;
using namespace reporter;

// The envelope's payload, after checking that the framing holds together.
json payloadOf(const std::string& envelope) {
  const size_t first = envelope.find('\n');
  const size_t second = envelope.find('\n', first + 1);
  const json header = json::parse(envelope.substr(0, first));
  const json item = json::parse(envelope.substr(first + 1, second - first - 1));
  const std::string payload = envelope.substr(second + 1, item["length"].get<size_t>());
  const json event = json::parse(payload);
  EXPECT_EQ(header["event_id"], event["event_id"]);
  return event;
}

[[gnu::noinline]] std::string crashingFunction(CrashRecord::Kind kind, bool attachStacktrace) {
  std::string envelope = captureInsideReporter(kind, attachStacktrace);
  asm volatile("" ::: "memory");  // keeps this a real frame, not a tail call
  return envelope;
}

TEST(Report, AnExceptionCarriesTheStackOldestFirstWithTheCrashingFunctionLast) {
  const std::string envelope = crashingFunction(CrashRecord::Kind::Exception, true);
  EXPECT_EQ(json::parse(envelope.substr(0, envelope.find('\n')))["dsn"],
            "https://0123456789abcdef0123456789abcdef@reports.example/6")
      << "the secret stays out of the envelope";
  const json event = payloadOf(envelope);
  EXPECT_EQ(event["environment"], "test");
  EXPECT_EQ(event["release"], "kestrova-event-triggerer");
  const json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::logic_error");
  const json& frames = exception["stacktrace"]["frames"];
  ASSERT_GE(frames.size(), 2u);
  // The reporter's own frames on top are dropped: the crashing function is the last frame.
  EXPECT_EQ(frames.back()["function"],
            "report_test::(anonymous namespace)::crashingFunction("
            "reporter::CrashRecord::Kind, bool)");
  EXPECT_EQ(frames.back()["in_app"], true);
  EXPECT_EQ(exception["stacktrace"]["instruction_addr_adjustment"], "all");
  const json& images = event["debug_meta"]["images"];
  EXPECT_FALSE(images.empty());
  for (const json& frame : frames) {
    EXPECT_NE(frame.value("function", ""),
              "reporter::captureInsideReporter(reporter::CrashRecord::Kind, bool)")
        << frame;
    // Each frame names the image that holds it, as the image list names it.
    const uint64_t address = std::stoull(frame["instruction_addr"].get<std::string>(), nullptr, 16);
    const auto holder = std::find_if(images.begin(), images.end(), [address](const json& image) {
      const uint64_t start = std::stoull(image["image_addr"].get<std::string>(), nullptr, 16);
      return address - 1 >= start && address - 1 - start < image["image_size"].get<uint64_t>();
    });
    ASSERT_NE(holder, images.end()) << frame;
    EXPECT_EQ(frame["package"], (*holder)["code_file"]) << frame;
  }
}

TEST(Report, AMessageCarriesTheStackOnlyWhenAttachStacktraceIsOn) {
  const json with = payloadOf(crashingFunction(CrashRecord::Kind::Message, true));
  EXPECT_EQ(with["message"]["formatted"], "broken");
  EXPECT_FALSE(with["threads"]["values"][0]["stacktrace"]["frames"].empty());
  const json without = payloadOf(crashingFunction(CrashRecord::Kind::Message, false));
  EXPECT_TRUE(without["threads"]["values"][0]["stacktrace"]["frames"].empty());
}

TEST(Report, StartingFailsOnlyOnTheDsn) {
  Settings bad;
  bad.dsn = "https://key@host";
  const auto failed = startClient(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "invalid DSN: no project id: the path is empty");
  Settings good;
  good.dsn = "https://key@host/6";
  EXPECT_TRUE(startClient(good));
}

}  // namespace
}  // namespace report_test
