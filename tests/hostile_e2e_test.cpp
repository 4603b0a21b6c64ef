// Hostile inputs through the installed command: files that other tools could write by mistake
// or on purpose, built to cost depth, expansion, size or count. Each run must end with the
// right result or error text, quickly and in bounded memory; every case prints its time and
// peak resident set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "testing/end_to_end.h"
#include "testing/event_sink.h"

namespace et::test {
namespace {

using Lines = std::vector<std::string>;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kGiB = 1024 * kMiB;

// Generous bounds for every case, the sanitizer build's included (its 100,000 events take
// about half a GiB): a reader that held the sparse file whole, or expanded an alias bomb, would
// pass them. The time is the whole run's, the
// namespace's set-up included; the printed one is the command's own.
constexpr double kMaxSeconds = 60;
constexpr long kMaxRssKb = 1024 * 1024;

class HostileTest : public EndToEndTest {
 protected:
  // Runs the command and checks the bounds; prints what the run cost.
  static RunResult measuredRun(Sandbox& sandbox, const char* what) {
    const RunResult r = sandbox.run({.start = Measured{}, .timeoutMs = 120000});
    std::printf("[ measure  ] %s: %.2f s, peak RSS %ld KiB, exit %d\n", what, r.commandSeconds,
                r.peakRssKb, r.status);
    RecordProperty(std::string(what) + " seconds", std::to_string(r.commandSeconds));
    RecordProperty(std::string(what) + " peak RSS KiB", std::to_string(r.peakRssKb));
    EXPECT_LT(r.seconds, kMaxSeconds) << what;
    EXPECT_GT(r.peakRssKb, 0) << what;
    EXPECT_LT(r.peakRssKb, kMaxRssKb) << what;
    return r;
  }
};

std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes)
    out.append(unit);
  return out;
}

// A file of `size` bytes that holds `head` and then a hole.
void writeSparse(const std::string& path, const std::string& head, off_t size) {
  writeFile(path, head, 0600);
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// The anchors of a "billion laughs" document: each level holds the one below ten times, as
// the items of a sequence or as the values of a mapping's keys k0 to k9.
std::string laughs(int levels, bool mappings) {
  const auto collection = [&](const std::string& item) {
    std::string out = mappings ? "{" : "[";
    for (int k = 0; k < 10; ++k) {
      out += k == 0 ? "" : ", ";
      out += mappings ? fmt::format("k{}: {}", k, item) : item;
    }
    return out + (mappings ? "}" : "]");
  };
  std::string out = fmt::format("l0: &l0 {}\n", collection("lol"));
  for (int i = 1; i < levels; ++i)
    out += fmt::format("l{}: &l{} {}\n", i, i, collection(fmt::format("*l{}", i - 1)));
  return out;
}

// Mappings of which each merges the one below ten times over: walking the top one in full
// would visit 10^levels entries.
std::string mergeLaughs(int levels, std::string_view entries) {
  std::string out = fmt::format("m0: &m0 {{{}}}\n", entries);
  for (int i = 1; i < levels; ++i) {
    out += fmt::format("m{}: &m{} {{<<: [", i, i);
    for (int k = 0; k < 10; ++k)
      out += fmt::format("{}*m{}", k == 0 ? "" : ", ", i - 1);
    out += "]}\n";
  }
  return out;
}

TEST_F(HostileTest, DeepNestingStopsAtTheDepthLimit) {
  struct Case {
    const char* what;
    std::string hooks;
    const char* line;
  } cases[] = {
      {"10 MiB of flow sequences", "rules: " + repeat("[", 10 * kMiB),
       "error while reading notifier config: yaml: line 1: exceeded max depth of 10000"},
      {"10 MiB of flow mappings", "rules: " + repeat("{a: ", 10 * kMiB),
       "error while reading notifier config: yaml: line 1: exceeded max depth of 10000"},
      {"10 MiB of block sequences on one line", "rules:\n" + repeat("- ", 10 * kMiB),
       "error while reading notifier config: yaml: line 2: exceeded max depth of 10000"},
  };
  for (const Case& c : cases) {
    box.writeHooks(c.hooks);
    const RunResult r = measuredRun(box, c.what);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines(), Lines{c.line}) << c.what;
    EXPECT_FALSE(exists(box.statePath())) << c.what;  // the state is never reached
  }
}

TEST_F(HostileTest, DeepButAllowedNestingIsRead) {
  // Block mappings, each indented one column more than its parent: 10 MiB reach about 4500
  // levels, below the limit, under a key that the reader ignores.
  std::string deep = "deep:\n";
  for (size_t level = 1; deep.size() < 10 * kMiB; ++level)
    deep.append(level, ' ').append("a:\n");
  box.writeHooks(deep + "rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n");
  const RunResult r = measuredRun(box, "10 MiB of indented block mappings");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(), "SCRIPT_BLOCKED: {}\n");
}

TEST_F(HostileTest, AliasBombs) {
  // Each holds 10^10 scalars when expanded. Aliases are references to their anchor's node, the
  // reader decodes no deeper than the rules go, and what it decodes through aliases is bounded.
  const std::string sequences = laughs(10, false);
  const std::string mappings = laughs(10, true);
  struct Case {
    const char* what;
    std::string hooks;
    int status;
    Lines lines;
    const char* state;  // after the run; null: not created
  } cases[] = {
      {"alias bomb under an ignored key",
       sequences + "rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n",
       0,
       {},
       "SCRIPT_BLOCKED: {}\n"},
      {"alias bomb of sequences as a target's settings",
       sequences + "rules: {SCRIPT_BLOCKED: {ADMIN: *l9}}\n",
       1,
       {"error while reading notifier config: yaml: unmarshal errors:",
        "  line 10: cannot unmarshal !!seq into targetRule"},
       nullptr},
      // Ten events of ten targets of ten ignored keys: a thousand names read for a document of
      // two hundred nodes, nearly all of them through aliases.
      {"alias bomb of mappings as the rules",
       mappings + "rules: *l9\n",
       1,
       {"error while reading notifier config: yaml: document contains excessive aliasing"},
       nullptr},
      {"alias bomb of mappings merged into the targets",
       mappings + "rules: {SCRIPT_BLOCKED: {<<: *l9, ADMIN: {enabled: false}}}\n",
       0,
       {},
       "SCRIPT_BLOCKED: {}\n"},
      {"merge bomb",
       mergeLaughs(10, "period: 1, enabled: yes") + "rules: {SCRIPT_BLOCKED: {ADMIN: {<<: *m9}}}\n",
       1,
       {"error while reading notifier config: yaml: document contains excessive aliasing"},
       nullptr},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    sandbox.writeHooks(c.hooks);
    const RunResult r = measuredRun(sandbox, c.what);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.errLines(), c.lines) << c.what;
    if (c.state != nullptr) {
      EXPECT_EQ(sandbox.state(), c.state) << c.what;
    } else {
      EXPECT_FALSE(exists(sandbox.statePath())) << c.what;
    }
  }

  // The state file is read by the same rules.
  box.writeHooks("rules: {}\n");
  box.writeState(mergeLaughs(10, "ADMIN: 1, SCRIPT: 2") + "SCRIPT_BLOCKED: {<<: *m9}\n");
  const RunResult r = measuredRun(box, "merge bomb in the state file");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(), Lines{"error while reading last trigger file: yaml: document contains "
                                "excessive aliasing"});
}

TEST_F(HostileTest, LongMergeChainStopsAtTheDepthLimit) {
  // Each mapping merges the one before it: 100,000 links, far past the depth limit.
  std::string hooks = "c0: &c0 {period: 1}\n";
  for (int i = 1; i <= 100000; ++i) {
    hooks += fmt::format("c{}: &c{} {{<<: *c{}}}\n", i, i, i - 1);
  }
  hooks += "rules: {SCRIPT_BLOCKED: {ADMIN: *c100000}}\n";
  box.writeHooks(hooks);
  const RunResult r = measuredRun(box, "merge chain of 100,000 links");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_TRUE(r.errLines()[0].starts_with("error while reading notifier config: yaml: line "))
      << r.err;
  EXPECT_TRUE(r.errLines()[0].ends_with(": exceeded max depth of 10000")) << r.err;
}

TEST_F(HostileTest, GibibyteSparseFiles) {
  // A hole reads as NUL bytes, which YAML does not allow: the reader stops at the first one.
  writeSparse(box.hooksPath(), "", kGiB);
  RunResult r = measuredRun(box, "1 GiB sparse hooks file");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines(),
            Lines{"error while reading notifier config: yaml: control characters are not allowed"});

  // Nothing after the end of the first document is read, however much there is.
  writeSparse(box.hooksPath(), "rules: {SCRIPT_BLOCKED: {ADMIN: {enabled: false}}}\n...\n", kGiB);
  r = measuredRun(box, "1 GiB sparse hooks file after a whole document");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(), "SCRIPT_BLOCKED: {}\n");

  // The same for the state: a hole is an error and leaves the file as it was ...
  writeSparse(box.statePath(), "SCRIPT_BLOCKED: {ADMIN: 5}\n", kGiB);
  r = measuredRun(box, "1 GiB sparse state file");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.errLines(),
      Lines{"error while reading last trigger file: yaml: control characters are not allowed"});
  struct stat st {};
  ASSERT_EQ(::stat(box.statePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kGiB));

  // ... and a first document that ends before the hole is read, then written anew.
  writeSparse(box.statePath(), "SCRIPT_BLOCKED: {ADMIN: 5}\n...\n", kGiB);
  r = measuredRun(box, "1 GiB sparse state file after a whole document");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.state(), "SCRIPT_BLOCKED:\n  ADMIN: 5\n");
}

TEST_F(HostileTest, HundredThousandEvents) {
  // 100,000 events in the rules (all but one unsupported) and 100,000 in the state, each with
  // both targets; the one supported pair is due.
  std::string hooks = "rules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 60}}\n";
  std::string state;
  for (int i = 0; i < 100000; ++i) {
    const std::string name = "EVENT_" + std::to_string(i);
    hooks += "  " + name + ": {ADMIN: {period: 60}, SCRIPT: {enabled: false}}\n";
    state += name + ":\n  ADMIN: " + std::to_string(1000 + i) + "\n  SCRIPT: 2\n";
  }
  state += "SCRIPT_BLOCKED:\n  ADMIN: 1000\n";
  box.writeHooks(hooks);
  box.writeState(state);
  EventSink sink(box.socketPath());

  const int64_t before = expectedTs();
  const RunResult r = measuredRun(box, "100,000 events in the rules and in the state");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Frame> frames = sink.frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].event, "SCRIPT_BLOCKED");
  EXPECT_EQ(frames[0].periodStarted, 1001);
  EXPECT_GE(frames[0].periodFinished, before);

  // Every event is written back, in key order: EVENT_2 before EVENT_10, and the one that fired
  // with its new time.
  const std::string written = box.state();
  std::string want;
  for (int i = 0; i < 100000; ++i) {
    want += "EVENT_" + std::to_string(i) + ":\n  ADMIN: " + std::to_string(1000 + i) +
            "\n  SCRIPT: 2\n";
  }
  want += "SCRIPT_BLOCKED:\n  ADMIN: " + std::to_string(frames[0].periodFinished) + "\n";
  EXPECT_EQ(written.size(), want.size());
  EXPECT_TRUE(written == want) << written.substr(0, 200);
}

}  // namespace
}  // namespace et::test
