// The command's log lines as a real system logger files them. rsyslog is started by the test in
// a private mount namespace of its own, with a small configuration that listens on the socket
// the sandbox binds onto /dev/log (as a datagram socket, or as a stream socket only) and files
// each line's facility, severity, tag, process id, message and raw bytes. No logger of the host
// is involved: the sandbox's /dev and /run are its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/end_to_end.h"
#include "testing/pattern.h"
#include "testing/process.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";

// One line as rsyslog filed it.
struct Filed {
  std::string facility, severity, tag, pid, message, raw;
};

class Rsyslog {
 public:
  enum class Input { Datagram, Stream };

  // Listens on `socketPath`; keeps its configuration, work folder and files in `dir`.
  Rsyslog(const std::string& dir, const std::string& socketPath, Input input)
      : dir_(dir), filedPath_(dir + "/filed.log") {
    std::filesystem::create_directories(dir + "/work");
    const std::string listen = input == Input::Datagram
                                   ? "input(type=\"imuxsock\" Socket=\"" + socketPath + "\")\n"
                                   : "module(load=\"imptcp\")\ninput(type=\"imptcp\" path=\"" +
                                         socketPath + "\" unlink=\"on\")\n";
    writeFile(dir + "/rsyslog.conf",
              "global(workDirectory=\"" + dir + "/work\")\n" +
                  "module(load=\"imuxsock\" SysSock.Use=\"off\")\n" + listen +
                  "template(name=\"fields\" type=\"list\") {\n"
                  "  property(name=\"syslogfacility-text\") constant(value=\"\\t\")\n"
                  "  property(name=\"syslogseverity-text\") constant(value=\"\\t\")\n"
                  "  property(name=\"programname\") constant(value=\"\\t\")\n"
                  "  property(name=\"procid\") constant(value=\"\\t\")\n"
                  "  property(name=\"msg\") constant(value=\"\\t\")\n"
                  "  property(name=\"rawmsg\") constant(value=\"\\n\")\n"
                  "}\n"
                  "*.* action(type=\"omfile\" file=\"" +
                  filedPath_ + "\" template=\"fields\")\n");

    // A tmpfs on /run keeps anything rsyslog might leave there inside its namespace.
    const std::string script = "mount -t tmpfs tmpfs /run && exec " + std::string(kRsyslogd) +
                               " -n -f " + dir + "/rsyslog.conf -i " + dir + "/rsyslogd.pid";
    try {
      pid_ = startInMountNamespace(script, {}, dir + "/rsyslogd.out");
    } catch (const std::exception&) {
      pid_ = -1;  // not ready(): the test says so with the output
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !exists(socketPath) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ready_ = pid_ > 0 && exists(socketPath);
  }

  ~Rsyslog() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool ready() const { return ready_; }
  std::string output() const { return readFile(dir_ + "/rsyslogd.out"); }

  // The lines filed so far, waiting up to ten seconds for at least `atLeast` of them.
  std::vector<Filed> filed(size_t atLeast) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<Filed> lines = parse(readFile(filedPath_));
      if (lines.size() >= atLeast || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static std::vector<Filed> parse(const std::string& text) {
    std::vector<Filed> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream row(line);
      for (std::string field; std::getline(row, field, '\t');)
        fields.push_back(field);
      if (fields.size() != 6) {
        lines.push_back({"unparsed", "", "", "", line, ""});
        continue;
      }
      lines.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
    return lines;
  }

  std::string dir_, filedPath_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Debug lines that depend on no clock: skipped names, a disabled target, a pair's stored time.
constexpr const char* kHooks =
    "rules:\n"
    "  OTHER: {ADMIN: }\n"
    "  SCRIPT_BLOCKED:\n"
    "    SCRIPT: {enabled: false}\n"
    "    OTHER_TARGET:\n";

class SyslogTest : public EndToEnd<::testing::TestWithParam<Rsyslog::Input>> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(exists(kRsyslogd)) << "rsyslog is not installed (scripts/install-deps.sh)";
    box.writeHooks(kHooks);
  }

  // The lines of a run without a system logger, as standard error shows them less the header.
  Lines linesOnStandardError(const Environment& env) {
    box.mounts.devLog = false;
    const RunResult r = box.run({.env = env});
    EXPECT_FALSE(r.err.empty());
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(matchAtStart(line, R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \S)")) << line;
    }
    // The run to compare with must start from the same state: none.
    std::filesystem::remove(box.statePath());
    return r.errLines();
  }

  // Runs the command (`run`) against a fresh rsyslog and checks that every line is filed as
  // kern.notice under the tag and process id of the run, with exactly `want` as messages in
  // that order.
  void expectFiled(const Invocation& run, const std::string& tag, int wantStatus,
                   const Lines& want) {
    Rsyslog rsyslog(box.root() + "/rsyslog." + std::to_string(rsyslogs_++), box.devLogPath(),
                    GetParam());
    ASSERT_TRUE(rsyslog.ready()) << rsyslog.output();
    box.mounts.devLog = true;
    const pid_t pid = box.start(run);
    const RunResult r = box.finish(pid);
    EXPECT_EQ(r.status, wantStatus) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<Filed> filed = rsyslog.filed(want.size());
    std::string got;
    for (const Filed& f : filed)
      got += f.message + "\n";
    ASSERT_EQ(filed.size(), want.size()) << got << rsyslog.output();
    for (size_t i = 0; i < want.size(); ++i) {
      const Filed& f = filed[i];
      EXPECT_EQ(f.facility, "kern") << i;
      EXPECT_EQ(f.severity, "notice") << i;
      EXPECT_EQ(f.tag, tag) << i;
      EXPECT_EQ(f.pid, std::to_string(pid)) << i;
      // rsyslog keeps the space after the colon at the head of the message.
      EXPECT_EQ(f.message, " " + want[i]) << i;
      EXPECT_TRUE(
          matchAtStart(f.raw, "<5>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "))
          << f.raw;
      EXPECT_EQ(f.raw.substr(std::min<size_t>(f.raw.size(), 19)),
                tag + "[" + std::to_string(pid) + "]: " + want[i])
          << i;
    }
  }

  int rsyslogs_ = 0;
};

TEST_P(SyslogTest, DebugLinesAreFiledAsKernNoticeWithTagPidAndText) {
  const Lines want = linesOnStandardError({{"DEBUG", "1"}});
  ASSERT_GE(want.size(), 6u);
  expectFiled({.env = {{"DEBUG", "1"}}}, "event-triggerer", 0, want);
}

TEST_P(SyslogTest, FatalLineIsFiledAndTheRunEndsWithStatusOne) {
  box.mounts.stateDir = StateDir::missing();
  const Lines want = linesOnStandardError({});
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(want[0].rfind("error while ", 0), 0u) << want[0];
  expectFiled({.start = Direct{.argv0 = "bin/event-triggerer//"}}, "event-triggerer", 1, want);
}

INSTANTIATE_TEST_SUITE_P(Socket, SyslogTest,
                         ::testing::Values(Rsyslog::Input::Datagram, Rsyslog::Input::Stream),
                         [](const auto& info) {
                           return info.param == Rsyslog::Input::Datagram ? "Datagram"
                                                                         : "StreamOnly";
                         });

}  // namespace
}  // namespace et::test
