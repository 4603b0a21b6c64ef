// Whole runs of the installed command on a host whose own state is against it: descriptors
// closed or leading nowhere, a file-size limit, a state file whose owner, folder, links, ACL or
// names a plain rename cannot keep, a system logger that stopped reading, something other than
// a file at a file's path. (Another run stuck with the lock: faults_e2e_test.cpp.) No such host may
// crash a run, hang it, or make it fail after it has sent, which would send the same window again
// on every run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "testing/end_to_end.h"
#include "testing/event_sink.h"
#include "testing/process.h"
#include "testing/sockets.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;
using HostTest = EndToEndTest;

constexpr char kOneDuePair[] = "rules: {SCRIPT_BLOCKED: {ADMIN: {period: 60}}}\n";
constexpr char kStateDir[] = "/var/lib/kestrova-notifier";
constexpr char kState[] = "/var/lib/kestrova-notifier/last_trigger.yaml";

// A state whose one pair fired long enough ago to be due again.
std::string dueState() {
  return "SCRIPT_BLOCKED:\n  ADMIN: 1700000000\n";
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << path;
  return st;
}

void shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// With descriptors closed at the start, nothing the run opens may take their numbers: the one
// frame goes out whole on its own connection and the state is stored. Log lines (debug on, no
// system logger) go to the null device.
TEST_F(HostTest, ClosedStandardDescriptors) {
  for (const char* closed : {"1>&- 2>&-", "0<&- 2>&-", "0<&- 1>&- 2>&-"}) {
    Sandbox sandbox;
    EventSink sink(sandbox.socketPath());
    sandbox.writeHooks(kOneDuePair);
    sandbox.writeState(dueState());
    const RunResult r = sandbox.run({.env = {{"DEBUG", "1"}}, .redirections = closed});
    EXPECT_EQ(r.status, 0) << closed;
    const std::vector<Frame> frames = sink.frames(1, 200);
    ASSERT_EQ(frames.size(), 1u) << closed;
    EXPECT_TRUE(frames[0].wellFormed) << closed;
    EXPECT_NE(sandbox.state(), dueState()) << closed;

    // The status program writes its table to the null device, not into the file it read.
    const Invocation statusProgram{
        .program = Program::Status,
        .redirections = std::string(closed) == "0<&- 2>&-" ? "0<&- 1>&-" : closed};
    const std::string stored = sandbox.state();
    EXPECT_EQ(sandbox.run(statusProgram).status, 0) << closed;
    EXPECT_EQ(sandbox.state(), stored) << closed;
    EXPECT_EQ(readFile(sandbox.hooksPath()), kOneDuePair) << closed;
  }
}

// Standard error is a pipe whose reader has gone and no system logger listens: every line's
// write fails, and neither the run nor its fatal end is cut short by a signal.
TEST_F(HostTest, StandardErrorWithoutAReader) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const Invocation run{
      .env = {{"DEBUG", "1"}}, .redirections = ">/dev/null 2>&9", .inheritedFd = ends[1]};
  EventSink sink(box.socketPath());
  box.writeHooks(kOneDuePair);
  box.writeState(dueState());
  RunResult r = box.run(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sink.frames(1).size(), 1u);

  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {period: often}}}\n");
  r = box.run(run);
  EXPECT_EQ(r.status, 1);
  ::close(ends[1]);
}

// A file-size limit below the state's size: the write fails with its own text instead of
// SIGXFSZ ending the run, the old state stays, and nothing is left beside it.
TEST_F(HostTest, FileSizeLimitBelowTheState) {
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n");
  std::string state;
  for (int i = 0; i < 200; ++i)
    state += "EVENT_" + std::to_string(i) + ":\n  ADMIN: 1\n";
  box.writeState(state);
  const RunResult r = box.run({.fileSizeLimitKb = 1});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{std::string("error while writing last trigger file: yaml: write "
                                            "error: write ") +
                                kState + ": file too large"});
  EXPECT_EQ(box.state(), state);
  EXPECT_EQ(entries(box.stateDir()), kStateAndLock);
}

// The service's privileges (root without capabilities) cannot give a new file the state's
// group, nor make one in a folder it may not write or that is immutable: the file is
// rewritten where it is, and keeps its owner, group, mode and identity. A second run sends
// nothing: the window was stored. Where the folder refuses a new file, the runs lock the folder
// itself, and no lock file is made either.
TEST_F(HostTest, StateThatARenameCannotKeepIsRewrittenInPlace) {
  struct Case {
    const char* what;
    gid_t group;
    mode_t mode;
    mode_t folderMode;
    bool immutableFolder;
  } cases[] = {
      {"state root:adm 0640, for a monitor", 4, 0640, 0750, false},
      {"folder it may not write", 0, 0600, 0550, false},
      {"immutable folder", 0, 0600, 0750, true},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    const Invocation asTheService{.withoutCapabilities = true};
    EventSink sink(sandbox.socketPath());
    sandbox.writeHooks(kOneDuePair);
    sandbox.writeState(dueState(), c.mode);
    ASSERT_EQ(::chown(sandbox.statePath().c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(sandbox.stateDir().c_str(), c.folderMode), 0);
    if (c.immutableFolder) shell("chattr +i " + sandbox.stateDir());
    const struct stat before = statOf(sandbox.statePath());

    RunResult r = sandbox.run(asTheService);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    ASSERT_EQ(sink.frames(1).size(), 1u) << c.what;
    const struct stat after = statOf(sandbox.statePath());
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_uid, 0u) << c.what;
    EXPECT_EQ(after.st_gid, c.group) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(sandbox.state(),
              "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(sink.frames()[0].periodFinished) + "\n")
        << c.what;
    const bool takesNewFiles = (c.folderMode & S_IWUSR) != 0 && !c.immutableFolder;
    EXPECT_EQ(entries(sandbox.stateDir()),
              takesNewFiles ? kStateAndLock : Lines{"last_trigger.yaml"})
        << c.what;

    r = sandbox.run(asTheService);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(sink.frames(1, 200).size(), 1u) << c.what << ": the window was sent again";
    if (c.immutableFolder) shell("chattr -i " + sandbox.stateDir());
  }
}

// Something at the new file's name that the run cannot remove (a folder, empty or not, an
// immutable file): the state is rewritten in place, as for any folder in which the new file
// cannot be made, and what stands there is left alone. A state that cannot be rewritten in place
// either (mode 0400 for the service, which runs without CAP_DAC_OVERRIDE) ends the run before it
// sends, with a line that names what is in the way.
TEST_F(HostTest, SomethingThatCannotBeRemovedAtTheNewFilesName) {
  struct Case {
    const char* what;
    char kind;  // 'd' empty folder, 'f' folder with a file, 'i' immutable file
    mode_t mode;
    std::string line;  // empty: the run stores
  } cases[] = {
      {"an empty folder", 'd', 0600, ""},
      {"a folder with a file in it", 'f', 0600, ""},
      {"an immutable file", 'i', 0600, ""},
      {"a folder, and a state the service may not write", 'd', 0400,
       std::string("error while writing last trigger file: unlink ") + kStateDir +
           "/.last_trigger.yaml.new: is a directory"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    const Invocation asTheService{.withoutCapabilities = true};
    EventSink sink(sandbox.socketPath());
    sandbox.writeHooks(kOneDuePair);
    sandbox.writeState(dueState(), c.mode);
    const std::string sibling = sandbox.stateDir() + "/.last_trigger.yaml.new";
    if (c.kind == 'i') {
      writeFile(sibling, "kept\n", 0600);
      shell("chattr +i " + sibling);
    } else {
      ASSERT_EQ(::mkdir(sibling.c_str(), 0700), 0);
      if (c.kind == 'f') writeFile(sibling + "/kept", "kept\n");
    }
    const struct stat before = statOf(sandbox.statePath());

    RunResult r = sandbox.run(asTheService);
    if (!c.line.empty()) {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.errLines(), Lines{c.line}) << c.what;
      EXPECT_TRUE(sink.frames(0, 300).empty()) << c.what;
      EXPECT_EQ(sandbox.state(), dueState()) << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
      const std::vector<Frame> frames = sink.frames(1);
      EXPECT_EQ(frames.size(), 1u) << c.what;
      if (frames.size() != 1) continue;
      EXPECT_EQ(statOf(sandbox.statePath()).st_ino, before.st_ino) << c.what;
      EXPECT_EQ(sandbox.state(),
                "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(frames[0].periodFinished) + "\n")
          << c.what;
      r = sandbox.run(asTheService);
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
      EXPECT_EQ(sink.frames(1, 200).size(), 1u) << c.what << ": the window was sent again";
    }
    EXPECT_EQ(entries(sandbox.stateDir()),
              (Lines{".last_trigger.yaml.lock", ".last_trigger.yaml.new", "last_trigger.yaml"}))
        << c.what;
    if (c.kind == 'i') {
      EXPECT_EQ(readFile(sibling), "kept\n") << c.what;
      shell("chattr -i " + sibling);
    }
  }
}

// The operator keeps the state elsewhere behind a link: the link stays, the file it points to
// is replaced in its own folder, and the status program reads the same file. A link to
// nothing, or one that others could have planted, ends the run and the status program with a
// line that names it, before anything is sent.
TEST_F(HostTest, StateBehindASymbolicLink) {
  EventSink sink(box.socketPath());
  box.writeHooks(kOneDuePair);
  const std::string elsewhere = box.root() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const std::string target = elsewhere + "/kept.yaml";
  writeFile(target, dueState(), 0640);
  ASSERT_EQ(::symlink(target.c_str(), box.statePath().c_str()), 0);

  RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sink.frames(1).size(), 1u);
  EXPECT_TRUE(S_ISLNK(statOf(box.statePath()).st_mode));
  EXPECT_EQ(readFile(target),
            "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(sink.frames()[0].periodFinished) + "\n");
  EXPECT_EQ(fileMode(target), 0640u);
  EXPECT_EQ(entries(elsewhere), Lines{"kept.yaml"});
  r = box.runStatus({"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"last\":" + std::to_string(sink.frames()[0].periodFinished)),
            std::string::npos)
      << r.out;

  const std::string stateLink = std::string(kState);
  struct Case {
    const char* what;
    mode_t folderMode;
    std::string line;
  } cases[] = {
      {"a link to nothing", 0755,
       "open " + stateLink + ": symbolic link to " + elsewhere +
           "/gone.yaml: no such file or directory"},
      {"a link in a folder that others can write", 0770,
       "open " + stateLink + ": symbolic link not followed: its folder " + kStateDir +
           " can be written by others than its owner"},
  };
  for (const Case& c : cases) {
    ::unlink(box.statePath().c_str());
    ASSERT_EQ(::symlink((elsewhere + (c.folderMode == 0755 ? "/gone.yaml" : "/kept.yaml")).c_str(),
                        box.statePath().c_str()),
              0);
    ASSERT_EQ(::chmod(box.stateDir().c_str(), c.folderMode), 0);
    r = box.run();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines(), Lines{"error while reading last trigger file: " + c.line}) << c.what;
    r = box.runStatus();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "error while reading last trigger file: " + c.line + "\n") << c.what;
  }
  EXPECT_EQ(sink.frames(1, 200).size(), 1u) << "nothing sent after the first run";
  EXPECT_FALSE(exists(elsewhere + "/gone.yaml"));
}

// An ACL with a mask, an extended attribute of the notifier's, a second hard link: each stays
// as it was, under the service's privileges too.
TEST_F(HostTest, AclAttributesAndHardLinksAreKept) {
  const std::string other = box.stateDir() + "/also-the-state";
  for (const bool withoutCapabilities : {false, true}) {
    const Invocation run{.withoutCapabilities = withoutCapabilities};
    EventSink sink(box.socketPath());
    box.writeHooks(kOneDuePair);
    box.writeState(dueState(), 0640);
    shell("setfacl -m u:4321:rw,g:4:r,m::r " + box.statePath());
    shell("setfattr -n user.notifier -v kept " + box.statePath());
    ::unlink(other.c_str());
    ASSERT_EQ(::link(box.statePath().c_str(), other.c_str()), 0);
    const auto acl = [&] { return commandOutput("getfacl -cp " + box.statePath()); };
    const std::string aclBefore = acl();
    ASSERT_NE(aclBefore.find("user:4321:rw"), std::string::npos) << aclBefore;

    const RunResult r = box.run(run);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(sink.frames(1).size(), 1u);
    EXPECT_EQ(acl(), aclBefore);
    EXPECT_EQ(fileMode(box.statePath()), 0640u);
    shell("getfattr --absolute-names -n user.notifier --only-values " + box.statePath() +
          " | grep -qx kept");
    EXPECT_EQ(readFile(other), box.state());
    EXPECT_NE(box.state(), dueState());

    // Without the second link a rename can keep the rest, so one is made.
    ::unlink(other.c_str());
    box.writeState(dueState(), 0640);
    shell("setfacl -m u:4321:rw,g:4:r,m::r " + box.statePath());
    const ino_t before = statOf(box.statePath()).st_ino;
    EXPECT_EQ(box.run(run).status, 0);
    EXPECT_EQ(acl(), aclBefore);
    if (!withoutCapabilities) {
      EXPECT_NE(statOf(box.statePath()).st_ino, before);
    }
  }
}

// A name that is not UTF-8 (from a !!binary key) is written back as one, reads back the same,
// and the status program shows it apart from a name that spells out its escape.
TEST_F(HostTest, NamesThatAreNotUtf8) {
  EventSink sink(box.socketPath());
  box.writeHooks(kOneDuePair);
  box.writeState(dueState() + "!!binary RVZFTlT/: {ADMIN: 7}\n'EVENT\\xff': {ADMIN: 8}\n");
  RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sink.frames(1).size(), 1u);
  const std::string written = box.state();
  EXPECT_NE(written.find("!!binary RVZFTlT/:\n  ADMIN: 7\n"), std::string::npos) << written;
  r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(), written);

  r = box.runStatus();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nEVENT\\xff   ADMIN "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nEVENT\\\\xff  ADMIN "), std::string::npos) << r.out;
}

// A system logger that stopped reading (a datagram socket that nobody reads, a stream
// listener that never accepts): the run, debug on, waits for it at most about two seconds in
// all, loses the lines it does not take, writes none of them to standard error, and stores
// the state.
TEST_F(HostTest, StalledSystemLogger) {
  std::string rules = "rules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 60}}\n";
  for (int i = 0; i < 5000; ++i)
    rules += "  UNSUPPORTED_" + std::to_string(i) + ": {ADMIN: }\n";
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    Sandbox sandbox;
    sandbox.mounts.devLog = true;
    const int logger = bindUnixSocket(sandbox.devLogPath(), type, type == SOCK_STREAM ? 1 : -1);
    EventSink sink(sandbox.socketPath());
    sandbox.writeHooks(rules);
    sandbox.writeState(dueState());
    const RunResult r = sandbox.run({.env = {{"DEBUG", "1"}}});
    EXPECT_EQ(r.status, 0) << type << "\n" << r.err;
    EXPECT_EQ(r.err, "") << type;
    EXPECT_LT(r.seconds, 10) << type;
    EXPECT_EQ(sink.frames(1).size(), 1u) << type;
    EXPECT_NE(sandbox.state(), dueState()) << type;
    ::close(logger);
  }
}

// A FIFO, a socket or a device at either file's path is refused at once, with the read's
// fatal line naming the path, by the command and by the status program; nothing waits on it.
TEST_F(HostTest, NotAFileAtAFilesPath) {
  struct Case {
    const char* what;
    bool hooks;  // at the hooks file's path, else at the state's
    char kind;   // 'p' FIFO, 's' socket, 'c' character device
    std::string line;
  } cases[] = {
      {"hooks FIFO", true, 'p',
       "error while reading notifier config: open /etc/sysconfig/harvelin/hooks.yaml: not a "
       "regular file (a FIFO)"},
      {"state FIFO", false, 'p',
       std::string("error while reading last trigger file: open ") + kState +
           ": not a regular file (a FIFO)"},
      {"state socket", false, 's',
       std::string("error while reading last trigger file: open ") + kState +
           ": not a regular file (a socket)"},
      {"state device", false, 'c',
       std::string("error while reading last trigger file: open ") + kState +
           ": not a regular file (a character device)"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    EventSink sink(sandbox.socketPath());
    const std::string path = c.hooks ? sandbox.hooksPath() : sandbox.statePath();
    if (!c.hooks) sandbox.writeHooks(kOneDuePair);
    int socket = -1;
    if (c.kind == 'p') {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (c.kind == 's') {
      socket = bindUnixSocket(path, SOCK_STREAM, 1);
    } else {
      ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
    }
    RunResult r = sandbox.run({.timeoutMs = 20000});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines(), Lines{c.line}) << c.what;
    EXPECT_LT(r.seconds, 10) << c.what;
    r = sandbox.runStatus();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.line + "\n") << c.what;
    EXPECT_TRUE(sink.frames(0, 0).empty()) << c.what;
    if (socket >= 0) ::close(socket);
  }
}

}  // namespace
}  // namespace et::test
