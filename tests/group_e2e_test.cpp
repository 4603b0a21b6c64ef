// The status program's way for a monitors' group to read the state (its manual's "Reading the
// state as a group"), with the installed programs: the folder 2750 root:adm, the state made by
// the operator 0640 root:adm before any run, since a run makes a missing state 0600, whatever
// its folder. A member's check tells the truth of the state that no run has stored yet, and of
// one that a run made anew; and says what to do when it may not read the state.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/end_to_end.h"
#include "testing/event_sink.h"

namespace et::test {
namespace {

using GroupTest = EndToEndTest;

constexpr char kManual[] = " (see MONITORING in event-triggerer-status's manual)";

struct stat statOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "stat " << path;
  return st;
}

TEST_F(GroupTest, TheGroupsWaySetUpBeforeAnyState) {
  EventSink sink(box.socketPath());
  box.writeHooks("rules: {SCRIPT_BLOCKED: {ADMIN: {period: 3600}}}\n");
  // The sandbox's own folder is opened to others' search, so that a member of the group reaches
  // the state's folder as it would at its fixed path.
  ASSERT_EQ(::chmod(box.root().c_str(), 0711), 0);
  ASSERT_EQ(::chown(box.stateDir().c_str(), 0, kAdmGroup), 0);
  ASSERT_EQ(::chmod(box.stateDir().c_str(), 02750), 0);
  // What the manual's steps make: the state itself, empty, that the group may read.
  box.writeState("", 0640);
  ASSERT_EQ(::chown(box.statePath().c_str(), 0, kAdmGroup), 0);
  const Invocation asTheService{.withoutCapabilities = true};
  const Invocation membersCheck{
      .program = Program::Status, .args = {"--check"}, .user = kMonitorsMember};

  // No run has stored a state yet.
  RunResult r = box.run(membersCheck);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("OK - no state stored since the empty state file was made "))
      << r.out;

  // A run stores it, and it stays the group's to read.
  r = box.run(asTheService);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sink.frames(1).size(), 1u);
  struct stat st = statOf(box.statePath());
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, kAdmGroup);
  r = box.run(membersCheck);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("OK - last store ")) << r.out;

  // The state removed (between two boots, or on a host without systemd), a run makes it anew,
  // 0600: the member's check cannot read it, and says how it could.
  ASSERT_EQ(::unlink(box.statePath().c_str()), 0);
  r = box.run(asTheService);
  ASSERT_EQ(r.status, 0) << r.err;
  st = statOf(box.statePath());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_gid, kAdmGroup);
  r = box.run(membersCheck);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out,
            std::string("UNKNOWN - error while reading last trigger file: open "
                        "/var/lib/kestrova-notifier/last_trigger.yaml: permission denied; the "
                        "state's mode 0600 keeps its group out: chmod 0640 it for a check by a "
                        "member of its group, or run the check through sudo") +
                kManual + "\n");
  ASSERT_EQ(::chmod(box.statePath().c_str(), 0640), 0);
  r = box.run(membersCheck);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // A user of no group of the state's may not even open its folder.
  r = box.run({.program = Program::Status, .args = {"--check"}, .user = kOtherUser});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out,
            std::string("UNKNOWN - error while reading last trigger file: open "
                        "/var/lib/kestrova-notifier/last_trigger.yaml: permission denied; let the "
                        "check read the state as a member of its group, or through sudo") +
                kManual + "\n");
}

}  // namespace
}  // namespace et::test
