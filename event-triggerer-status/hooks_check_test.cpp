/*
 * Tests the hook rules check by composing YAML text, decoding it with the command's decoder and
 * comparing every finding, written as "LINE: text", with an exact expected list. Table cases are
 * grouped by kind of finding: ignored keys, keys given twice, nothing to send, skipped names,
 * pairs triggered on every run, and mappings that aliases or merge keys reach more than once.
 * Another test runs the check over the shipped example rules and the rule displays of two manual
 * pages and expects nothing. The last test goes through readAndCheckHooks on real files and
 * requires its errors to equal readConfig's.
 */
#include "event-triggerer-status/hooks_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"
#include "yaml/compose.h"

namespace et {
namespace {

// The repository, found from this file's path (the build keeps __FILE__ as the source tree's).
std::filesystem::path sourceTree() {
  // Two parent_path steps from this file's path: its directory, then that directory's parent,
  // taken as the repository root that paths such as "packaging/doc/hooks.yaml" are joined to.
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

// The findings in `text`, which must decode, as "LINE: text" each.
std::vector<std::string> findingsIn(std::string_view text) {
  // A compose or decode failure comes back as a one-item list marked "(compose)" or "(decode)", so
  // the case fails its comparison with the reason shown instead of stopping the test.
  const Result<yaml::Document> doc = yaml::composeText(text);
  if (!doc) return {"(compose) " + doc.error().text()};
  // The rules are decoded from the same document that checkHooks then walks, which checkHooks
  // requires of its two arguments.
  const Result<config> rules = decodeConfig(*doc);
  if (!rules) return {"(decode) " + rules.error().text()};
  std::vector<std::string> out;
  // The findings come sorted by line, with same-line findings in the order the walk added them, so
  // the expected lists are written in that order.
  for (const HooksFinding& f : checkHooks(*doc, *rules))
    out.push_back(std::to_string(f.line) + ": " + f.text);
  return out;
}

using Findings = std::vector<std::string>;

// One table row: what names the case in a failure message, yaml is the text checked, findings the
// exact list expected (empty when the text must pass).
struct Case {
  const char* what;
  const char* yaml;
  Findings findings;
};

void expectFindings(const std::vector<Case>& cases) {
  // EXPECT_EQ rather than ASSERT, so one failing case does not hide the others; the message prints
  // the case's name and its YAML.
  for (const Case& c : cases)
    EXPECT_EQ(findingsIn(c.yaml), c.findings) << c.what << ":\n" << c.yaml;
}

TEST(HooksCheck, KeysThatTheCommandIgnores) {
  // First case: nothing gives a period, so the slip's own finding takes the "no period" wording
  // instead of a separate finding. Second: the merge key gives period 600, so "Period" stays a
  // plain unknown key. "Enabled" is 0 edits from "enabled" with case ignored. "interval" is within
  // two letters of "period" and "enabled" in length but too many edits from either, so it gets the
  // list of known keys.
  expectFindings({
      {"a misspelt period, which leaves the pair due on every run",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN:\n      perod: 600\n",
       {"4: unknown key \"perod\" in SCRIPT_BLOCKED/ADMIN, ignored, so the pair has no period "
        "and is triggered on every run: did you mean \"period\"?"}},
      {"a misspelt period beside a period that a merge key brings in",
       "d: &d {period: 600}\nrules:\n  SCRIPT_BLOCKED:\n    ADMIN: {<<: *d, Period: 60}\n",
       {"4: unknown key \"Period\" in SCRIPT_BLOCKED/ADMIN, ignored: did you mean \"period\"?"}},
      {"a misspelt enabled, two letters swapped",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600, enabeld: false}\n",
       {"3: unknown key \"enabeld\" in SCRIPT_BLOCKED/ADMIN, ignored: did you mean \"enabled\"?"}},
      {"a key in the wrong case",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600, Enabled: no}\n",
       {"3: unknown key \"Enabled\" in SCRIPT_BLOCKED/ADMIN, ignored: did you mean \"enabled\"?"}},
      {"a key that is nothing like the known ones",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600, interval: 60}\n",
       {"3: unknown key \"interval\" in SCRIPT_BLOCKED/ADMIN, ignored: a target's entry takes "
        "\"period\" and \"enabled\""}},
      {"rule for rules: the command sends nothing",
       "rule:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600}\n",
       {"1: unknown key \"rule\" at the top level, ignored: did you mean \"rules\"?",
        "1: no \"rules\" at the top level: the command sends nothing"}},
      {"Rules in capitals, beside the real rules",
       "Rules: {}\nrules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\n",
       {"1: unknown key \"Rules\" at the top level, ignored: did you mean \"rules\"?"}},
      {"other top-level keys hold anchors, and are left alone",
       "defaults: &d {period: 600}\ntemplates: x\nrules:\n  SCRIPT_BLOCKED: {ADMIN: *d}\n",
       {}},
  });
}

TEST(HooksCheck, KeysGivenTwice) {
  expectFindings({
      {"period twice: the later counts",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN:\n      period: 600\n      period: 60\n",
       {"5: \"period\" of SCRIPT_BLOCKED/ADMIN given twice, on lines 4 and 5: the later value "
        "counts"}},
      {"enabled twice",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600, enabled: no, enabled: ~}\n",
       {"3: \"enabled\" of SCRIPT_BLOCKED/ADMIN given twice, on line 3: the later value counts"}},
      {"a target twice: its earlier entry, enabled: false included, is lost",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600, enabled: false}\n"
       "    ADMIN: {period: 900}\n",
       {"4: target ADMIN of SCRIPT_BLOCKED given twice, on lines 3 and 4: the command takes the "
        "later entry whole"}},
      {"an event twice: the earlier one's targets are lost",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600}\n  REALTIME_MALWARE_FOUND:\n"
       "    ADMIN: {period: 600}\n  SCRIPT_BLOCKED:\n    SCRIPT: {period: 600}\n",
       {"6: event SCRIPT_BLOCKED given twice, on lines 2 and 6: the command takes the later entry "
        "whole"}},
      {"rules twice",
       "rules:\n  SCRIPT_BLOCKED: {ADMIN: {period: 600}}\nrules:\n"
       "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 600}}\n",
       {"3: \"rules\" given twice, on lines 1 and 3: the command takes the events of both"}},
      {"another top-level key twice",
       "x: 1\nx: 2\nrules: {SCRIPT_BLOCKED: {ADMIN: {period: 600}}}\n",
       {"2: key \"x\" given twice at the top level, on lines 1 and 2: strict YAML readers refuse "
        "it"}},
      {"an unknown key twice is reported as unknown, once a line",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600, perod: 1, perod: 2}\n"
       "    SCRIPT:\n      period: 600\n      perod: 1\n      perod: 2\n",
       {"3: unknown key \"perod\" in SCRIPT_BLOCKED/ADMIN, ignored: did you mean \"period\"?",
        "6: unknown key \"perod\" in SCRIPT_BLOCKED/SCRIPT, ignored: did you mean \"period\"?",
        "7: unknown key \"perod\" in SCRIPT_BLOCKED/SCRIPT, ignored: did you mean \"period\"?"}},
      {"a key that a merge key brings in and the entry gives again is an override",
       "d: &d {period: 60, enabled: true}\n"
       "rules: {SCRIPT_BLOCKED: {ADMIN: {<<: *d, period: 600}}}\n",
       {}},
  });
}

TEST(HooksCheck, NothingToSend) {
  // An empty document has no "rules" key, so the finding stands at the root node's line as the
  // composer records it, 2 here. "rules:" with no value is counted as an empty mapping of events.
  // In the last case ADMIN becomes an event, and because it is a supported target name the hint
  // says where it belongs.
  expectFindings({
      {"an empty document",
       "---\n",
       {"2: no \"rules\" at the top level: the command sends nothing"}},
      {"no rules at all",
       "defaults: {}\n",
       {"1: no \"rules\" at the top level: the command sends nothing"}},
      {"rules without a value",
       "rules:\n",
       {"1: \"rules\" holds no events: the command sends nothing"}},
      {"rules empty", "rules: {}\n", {"1: \"rules\" holds no events: the command sends nothing"}},
      {"an event without targets, as a wrong indentation leaves it",
       "rules:\n  SCRIPT_BLOCKED:\n  ADMIN:\n    period:\n",
       {"2: event SCRIPT_BLOCKED has no targets: nothing is sent for it",
        "3: unsupported event ADMIN, skipped with its targets: ADMIN is a target, which goes "
        "under an event"}},
  });
}

TEST(HooksCheck, NamesThatTheCommandSkips) {
  // "SCRIPT_BLOCK" is 2 edits from "SCRIPT_BLOCKED", within 14 / 3 = 4. "SCRIPTS" is 1 edit from
  // "SCRIPT", within 2. "period" is 4 edits from "SCRIPT" and too far in length from "ADMIN", so
  // the target-key hint follows. "~" has no name and shows as "".
  expectFindings({
      {"a misspelt event",
       "rules:\n  SCRIPT_BLOCK:\n    ADMIN: {period: 600}\n",
       {"2: unsupported event \"SCRIPT_BLOCK\", skipped with its targets: did you mean "
        "SCRIPT_BLOCKED?"}},
      {"an event in the wrong case",
       "rules:\n  realtime_malware_found: {ADMIN: {period: 60}}\n",
       {"2: unsupported event \"realtime_malware_found\", skipped with its targets: did you mean "
        "REALTIME_MALWARE_FOUND?"}},
      {"an event like no other, and its targets not looked at",
       "rules:\n  SOMETHING_ELSE:\n    NOBODY:\n",
       {"2: unsupported event \"SOMETHING_ELSE\", skipped with its targets: the command knows "
        "SCRIPT_BLOCKED and REALTIME_MALWARE_FOUND"}},
      {"a target's keys one level up",
       "rules:\n  SCRIPT_BLOCKED:\n    period:\n    ADMIN: {period: 600}\n",
       {"3: unsupported target \"period\" of SCRIPT_BLOCKED, skipped: \"period\" goes in the entry "
        "of a target, such as ADMIN"}},
      {"a misspelt target, in the wrong case",
       "rules:\n  SCRIPT_BLOCKED:\n    Admin: {period: 600}\n    SCRIPTS: {period: 600}\n",
       {"3: unsupported target \"Admin\" of SCRIPT_BLOCKED, skipped: did you mean ADMIN?",
        "4: unsupported target \"SCRIPTS\" of SCRIPT_BLOCKED, skipped: did you mean SCRIPT?"}},
      {"an event under an event",
       "rules:\n  SCRIPT_BLOCKED:\n    REALTIME_MALWARE_FOUND: {period: 600}\n",
       {"3: unsupported target REALTIME_MALWARE_FOUND of SCRIPT_BLOCKED, skipped: "
        "REALTIME_MALWARE_FOUND is an event, which goes under \"rules\""}},
      {"a target like no other, and an empty name",
       "rules:\n  SCRIPT_BLOCKED:\n    EVERYONE: {period: 600}\n    ~: {period: 600}\n",
       {"3: unsupported target \"EVERYONE\" of SCRIPT_BLOCKED, skipped: the command knows ADMIN "
        "and SCRIPT",
        "4: unsupported target \"\" of SCRIPT_BLOCKED, skipped: the command knows ADMIN and "
        "SCRIPT"}},
  });
}

TEST(HooksCheck, PairsTriggeredOnEveryRun) {
  expectFindings({
      {"no period, written as a target with no value",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN:\n",
       {"3: SCRIPT_BLOCKED/ADMIN has no period: it is triggered on every run, every minute under "
        "the timer"}},
      {"period 0",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN:\n      period: 0\n",
       {"3: SCRIPT_BLOCKED/ADMIN has period 0: it is triggered on every run, every minute under "
        "the timer"}},
      {"a period below the timer's minute, and one of a minute",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 59}\n    SCRIPT: {period: 60}\n",
       {"3: SCRIPT_BLOCKED/ADMIN has a period of 59s, less than the minute between the timer's "
        "runs: it is triggered on every run"}},
      {"a disabled pair never fires, whatever its period",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {enabled: false}\n",
       {}},
      {"the pair that counts is the later one, at its own line",
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {period: 600}\n    ADMIN: {period: 30}\n",
       {"4: target ADMIN of SCRIPT_BLOCKED given twice, on lines 3 and 4: the command takes the "
        "later entry whole",
        "4: SCRIPT_BLOCKED/ADMIN has a period of 30s, less than the minute between the timer's "
        "runs: it is triggered on every run"}},
      {"a period merged in is given",
       "d: &d {period: 0}\nrules:\n  SCRIPT_BLOCKED:\n    ADMIN: {<<: *d}\n",
       {"4: SCRIPT_BLOCKED/ADMIN has period 0: it is triggered on every run, every minute under "
        "the timer"}},
  });
}

// A mapping that aliases or merge keys reach more than once is reported once, at its own lines.
TEST(HooksCheck, SharedEntriesReportedOnce) {
  // The anchored mapping is reported once, under the first pair that reaches it (ADMIN), at the
  // anchor's own lines; ADMIN ends with period 900, so "perod" carries no "no period" wording. An
  // unsupported target is reported under each event that holds it, and the two texts differ, so
  // both stay.
  expectFindings({
      {"an anchored entry with a misspelt key, used by two pairs",
       "common: &c\n  perod: 600\n  period: 600\n  period: 900\n"
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: *c\n    SCRIPT: *c\n",
       {"2: unknown key \"perod\" in SCRIPT_BLOCKED/ADMIN, ignored: did you mean \"period\"?",
        "4: \"period\" of SCRIPT_BLOCKED/ADMIN given twice, on lines 3 and 4: the later value "
        "counts"}},
      {"a merged mapping with an unknown key",
       "common: &c {period: 600, interval: 1}\n"
       "rules:\n  SCRIPT_BLOCKED:\n    ADMIN: {<<: *c}\n    SCRIPT: {<<: *c, enabled: no}\n",
       {"1: unknown key \"interval\" in SCRIPT_BLOCKED/ADMIN, ignored: a target's entry takes "
        "\"period\" and \"enabled\""}},
      {"an event's targets shared by two events",
       "targets: &t {ADMIN: {period: 600}, NOBODY: {period: 600}}\n"
       "rules: {SCRIPT_BLOCKED: *t, REALTIME_MALWARE_FOUND: *t}\n",
       {"1: unsupported target \"NOBODY\" of SCRIPT_BLOCKED, skipped: the command knows ADMIN and "
        "SCRIPT",
        "1: unsupported target \"NOBODY\" of REALTIME_MALWARE_FOUND, skipped: the command knows "
        "ADMIN and SCRIPT"}},
  });
}

// The literal displays of a manual page's source that are hook rules (those that begin with
// "rules:").
std::vector<std::string> rulesShownIn(const std::filesystem::path& page) {
  // Collects the text of each literal display in the page whose first line begins with "rules:".
  std::vector<std::string> shown;
  const std::string text = test::readFile(page);
  for (size_t at = 0; (at = text.find(".Bd -literal", at)) != std::string::npos;) {
    // A display's text starts on the line after the ".Bd -literal" request.
    const size_t start = text.find('\n', at) + 1;
    const size_t end = text.find("\n.Ed\n", start);
    // A display with no closing ".Ed" line ends the search.
    if (end == std::string::npos) break;
    // The + 1 keeps the newline before ".Ed", so the display ends as a file would.
    if (text.compare(start, 6, "rules:") == 0) shown.push_back(text.substr(start, end - start + 1));
    at = end;
  }
  return shown;
}

// Sound files stay sound: the check finds nothing in any example that the package ships, the
// manual pages' and the demo's, nor in rules written in YAML's other forms.
TEST(HooksCheck, ExamplesAreSound) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"packaging/doc/hooks.yaml (also the demo's rules)",
       test::readFile(sourceTree() / "packaging/doc/hooks.yaml")},
      {"anchors, merge keys, flow style and quotes",
       "defaults: &defaults {period: 600, enabled: true}\n"
       "rules:\n"
       "  'SCRIPT_BLOCKED':\n"
       "    ADMIN: *defaults\n"
       "    \"SCRIPT\": {<<: *defaults, enabled: off}\n"
       "  REALTIME_MALWARE_FOUND: {ADMIN: {period: 0x258}, SCRIPT: {period: !!int \"3600\"}}\n"},
  };
  // A missing or unread example stops the test here instead of being checked as empty text.
  ASSERT_FALSE(files[0].second.empty());
  for (const char* page :
       {"packaging/doc/event-triggerer.8", "packaging/doc/event-triggerer-status.1"}) {
    for (const std::string& rules : rulesShownIn(sourceTree() / page))
      files.emplace_back(page, rules);
  }
  // The two entries above plus at least one display from the pages.
  EXPECT_GE(files.size(), 3u) << "the command's page shows hook rules";
  for (const auto& [what, yaml] : files)
    EXPECT_EQ(findingsIn(yaml), Findings{}) << what << ":\n" << yaml;
}

TEST(HooksCheck, ReadsTheFileAsTheCommandDoes) {
  const test::TempDir dir;
  const std::string path =
      dir.write("hooks.yaml", "rules:\n  SCRIPT_BLOCKED: {ADMIN: {perod: 5}}\n");
  const Result<HooksRead> read = readAndCheckHooks(path);
  ASSERT_TRUE(read) << read.error().text();
  // The key "perod" is ignored, so the rules equal those of an ADMIN entry with no value.
  EXPECT_EQ(read->rules, *decodeConfig(std::string_view("rules: {SCRIPT_BLOCKED: {ADMIN: }}")));
  // Only one finding: the slip's finding takes the "no period" text, and periods() adds nothing
  // more for the pair.
  EXPECT_EQ(read->findings.size(), 1u);
  // An empty file, an unclosed flow sequence and a period that is not a number: each must be
  // refused with the same error readConfig gives.
  for (const char* text : {"", "rules: [\n", "rules: {A: {B: {period: x}}}\n"}) {
    const std::string broken = dir.write("broken.yaml", text);
    const Result<HooksRead> refused = readAndCheckHooks(broken);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), readConfig(broken).error()) << text;
  }
  // A missing file must fail with readConfig's error too.
  EXPECT_EQ(readAndCheckHooks(dir.file("missing")).error(),
            readConfig(dir.file("missing")).error());
}

}  // namespace
}  // namespace et
