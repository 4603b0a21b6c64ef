#include "reporter/event.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "nlohmann/json.hpp"
#include "reporter/signal_names.h"
#include "testing/pattern.h"

namespace reporter {
namespace {

using nlohmann::json;

TEST(DebugId, SwapsTheFirstThreeGroupsOfTheBuildId) {
  EXPECT_EQ(debugIdFromBuildId("1c304742f114215453a8a777f6cdb3a2b8505e11"),
            "4247301c-14f1-5421-53a8-a777f6cdb3a2");
  EXPECT_EQ(debugIdFromBuildId("b4c24a6cc995c17fb18a65184a65863cfc01c673"),
            "6c4ac2b4-95c9-7fc1-b18a-65184a65863c");
  // An 8-byte build id is padded with zeros.
  EXPECT_EQ(debugIdFromBuildId("0102030405060708"), "04030201-0605-0807-0000-000000000000");
}

TEST(Envelope, FramesHeaderItemAndPayloadWithTheLengthInBytes) {
  const std::string payload = R"({"event_id":"ab","message":{"formatted":"é"}})";
  const std::string envelope =
      buildEnvelope("ab", "https://k@h/6", "2024-01-02T03:04:05.000000Z", payload);
  const size_t first = envelope.find('\n');
  const size_t second = envelope.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos);
  const json header = json::parse(envelope.substr(0, first));
  EXPECT_EQ(header["event_id"], "ab");
  EXPECT_EQ(header["dsn"], "https://k@h/6");
  EXPECT_EQ(header["sent_at"], "2024-01-02T03:04:05.000000Z");
  EXPECT_TRUE(header["sdk"]["name"].is_string());
  const json item = json::parse(envelope.substr(first + 1, second - first - 1));
  EXPECT_EQ(item, json({{"type", "event"}, {"length", payload.size()}}));
  EXPECT_EQ(envelope.substr(second + 1), payload + "\n");
  EXPECT_EQ(envelope.find('\r'), std::string::npos);
}

TEST(EventId, IsAVersion4UuidIn32LowercaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = newEventId();
    ASSERT_TRUE(et::test::matchesWhole(id, "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Rfc3339, IsUtcWithMicroseconds) {
  EXPECT_EQ(rfc3339({0, 0}), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(rfc3339({1709251199, 999999999}), "2024-02-29T23:59:59.999999Z");
}

class EventTest : public ::testing::Test {
 protected:
  EventTest() {
    context.eventId = "0123456789abcdef0123456789abcdef";
    context.release = "kestrova-event-triggerer";
    context.serverName = "host-1";
    context.os = {"Linux",  "6.1.0",  "13-amd64", "Linux 6.1.0-13-amd64 #1 SMP x86_64",
                  "x86_64", "debian", "12",       "Debian GNU/Linux 12"};
    context.images = {
        {"/usr/sbin/event-triggerer", 0x5000, 0x3000, "1c304742f114215453a8a777f6cdb3a2b8505e11"},
        {"/lib/no-build-id.so", 0x9000, 0x1000, ""}};
    crash.when = {1700000000, 5000};
    crash.tid = 77;
  }

  static std::vector<Frame> frames() {
    return {{0x1000, "main", "main.cpp", 42, "/usr/sbin/event-triggerer", true, false},
            {0x2000, "", "", 0, "", false, false}};
  }

  EventContext context;
  CrashRecord crash;
};

TEST_F(EventTest, CarriesWhatEveryReportCarries) {
  crash.kind = CrashRecord::Kind::Message;
  crash.value = "text";
  const json event = buildEvent(crash, frames(), context);
  EXPECT_EQ(event["event_id"], context.eventId);
  EXPECT_EQ(event["timestamp"], "2023-11-14T22:13:20.000005Z");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "kestrova-event-triggerer");
  EXPECT_EQ(event["server_name"], "host-1");
  EXPECT_FALSE(event.contains("environment"));
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
  EXPECT_EQ(event["contexts"]["os"]["version"], "6.1.0");
  EXPECT_EQ(event["contexts"]["os"]["build"], "13-amd64");
  EXPECT_EQ(event["contexts"]["os"]["kernel_version"], "Linux 6.1.0-13-amd64 #1 SMP x86_64");
  EXPECT_EQ(event["contexts"]["os"]["distribution_name"], "debian");
  EXPECT_EQ(event["contexts"]["device"], json({{"type", "device"}, {"arch", "x86_64"}}));
  const json& images = event["debug_meta"]["images"];
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0], json({{"type", "elf"},
                             {"code_file", "/usr/sbin/event-triggerer"},
                             {"image_addr", "0x5000"},
                             {"image_size", 0x3000},
                             {"code_id", "1c304742f114215453a8a777f6cdb3a2b8505e11"},
                             {"debug_id", "4247301c-14f1-5421-53a8-a777f6cdb3a2"}}));
  EXPECT_FALSE(images[1].contains("code_id"));
  EXPECT_FALSE(images[1].contains("debug_id"));

  context.environment = "staging";
  EXPECT_EQ(buildEvent(crash, frames(), context)["environment"], "staging");
}

TEST_F(EventTest, AnExceptionReportNamesTheKindAndMessageWithTheStack) {
  crash.kind = CrashRecord::Kind::Exception;
  crash.type = "std::runtime_error";
  crash.value = "boom";
  const json event = buildEvent(crash, frames(), context);
  EXPECT_FALSE(event.contains("message"));
  EXPECT_FALSE(event.contains("threads"));
  ASSERT_EQ(event["exception"]["values"].size(), 1u);
  const json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "boom");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  const json& stack = exception["stacktrace"]["frames"];
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0], json({{"instruction_addr", "0x1000"},
                            {"function", "main"},
                            {"filename", "main.cpp"},
                            {"lineno", 42},
                            {"package", "/usr/sbin/event-triggerer"},
                            {"in_app", true}}));
  // Unknown parts are left out rather than sent empty.
  EXPECT_EQ(stack[1], json({{"instruction_addr", "0x2000"}, {"in_app", false}}));
}

TEST_F(EventTest, AMessageReportCarriesTheStackUnderThreads) {
  crash.kind = CrashRecord::Kind::Message;
  crash.value = "only a text";
  const json event = buildEvent(crash, frames(), context);
  EXPECT_FALSE(event.contains("exception"));
  EXPECT_EQ(event["message"]["formatted"], "only a text");
  const json& thread = event["threads"]["values"][0];
  EXPECT_EQ(thread["id"], 77);
  EXPECT_EQ(thread["current"], true);
  EXPECT_EQ(thread["stacktrace"]["frames"].size(), 2u);
}

TEST_F(EventTest, ASignalReportNamesTheSignalAndTheHandlerMechanism) {
  crash.kind = CrashRecord::Kind::Signal;
  crash.signal = SIGSEGV;
  crash.signalCode = SEGV_MAPERR;
  crash.faultAddress = 0x10;
  const json exception = buildEvent(crash, frames(), context)["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  EXPECT_EQ(exception["value"], "Segfault");
  EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  EXPECT_EQ(exception["mechanism"]["synthetic"], true);
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"], json({{"name", "SIGSEGV"},
                                                            {"number", SIGSEGV},
                                                            {"code", SEGV_MAPERR},
                                                            {"code_name", "SEGV_MAPERR"}}));
  EXPECT_EQ(exception["mechanism"]["data"]["fault_address"], "0x10");

  EXPECT_EQ(exception["stacktrace"]["instruction_addr_adjustment"], "all")
      << "the crashing frame here holds a return address";

  const std::pair<int, const char*> names[] = {{SIGBUS, "BusError"},
                                               {SIGFPE, "FloatingPointException"},
                                               {SIGILL, "IllegalInstruction"},
                                               {SIGABRT, "Abort"}};
  for (const auto& [signal, description] : names) {
    crash.signal = signal;
    const json value = buildEvent(crash, frames(), context)["exception"]["values"][0];
    EXPECT_EQ(value["type"], signalName(signal));
    EXPECT_EQ(value["value"], description);
  }
}

TEST_F(EventTest, OnlyAFaultCarriesItsAddressAndEveryCodeIsNamed) {
  crash.kind = CrashRecord::Kind::Signal;
  crash.faultAddress = 0x4d2;
  struct Case {
    int signal;
    int code;
    const char* codeName;  // nullptr: none
    bool faultAddress;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR", true},
      {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR", true},
      {SIGBUS, BUS_ADRALN, "BUS_ADRALN", true},
      {SIGFPE, FPE_INTDIV, "FPE_INTDIV", true},
      {SIGFPE, FPE_FLTUNK, "FPE_FLTUNK", true},
      {SIGFPE, 9, nullptr, true},  // a gap in the numbering
      {SIGILL, ILL_ILLOPN, "ILL_ILLOPN", true},
      {SIGSEGV, 99, nullptr, true},
      // Sent: by kill, by sigqueue, by abort (tgkill), by a timer; or by the kernel with no
      // address (a general protection fault).
      {SIGSEGV, SI_USER, "SI_USER", false},
      {SIGSEGV, SI_QUEUE, "SI_QUEUE", false},
      {SIGABRT, SI_TKILL, "SI_TKILL", false},
      {SIGBUS, SI_TIMER, "SI_TIMER", false},
      {SIGSEGV, SI_KERNEL, "SI_KERNEL", false},
      {SIGABRT, -60, nullptr, false},
  };
  for (const Case& c : cases) {
    crash.signal = c.signal;
    crash.signalCode = c.code;
    const json mechanism =
        buildEvent(crash, frames(), context)["exception"]["values"][0]["mechanism"];
    const json& meta = mechanism["meta"]["signal"];
    EXPECT_EQ(meta["code"], c.code);
    if (c.codeName != nullptr) {
      EXPECT_EQ(meta["code_name"], c.codeName) << c.signal << " " << c.code;
    } else {
      EXPECT_FALSE(meta.contains("code_name")) << meta;
    }
    if (c.faultAddress) {
      EXPECT_EQ(mechanism["data"]["fault_address"], "0x4d2") << c.signal << " " << c.code;
    } else {
      EXPECT_FALSE(mechanism.contains("data")) << c.signal << " " << c.code;
    }
  }
}

TEST_F(EventTest, TheAdjustmentSparesTheCrashingFrameOnlyWhenItIsTheFaultingInstruction) {
  crash.kind = CrashRecord::Kind::Signal;
  crash.signal = SIGSEGV;
  std::vector<Frame> stack = frames();
  stack.back().activation = true;  // oldest first: the last frame is the crashing one
  EXPECT_EQ(
      buildEvent(crash, stack,
                 context)["exception"]["values"][0]["stacktrace"]["instruction_addr_adjustment"],
      "all_but_first");
  stack.front().activation = true;
  stack.back().activation = false;
  EXPECT_EQ(
      buildEvent(crash, stack,
                 context)["exception"]["values"][0]["stacktrace"]["instruction_addr_adjustment"],
      "all");
}

}  // namespace
}  // namespace reporter
