/*
 * Tests the hook-rules decoder on text, through readConfig on files in a temporary directory, and
 * on every input of a YAML test-suite corpus kept in the source tree. Most cases use errorOf,
 * which turns a result into its error text, or ruleOf, which wraps one target entry under event E
 * and target T. Expectations pin exact error strings, so a change of wording or of the reported
 * line fails them.
 */
#include "event-triggerer/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "store/last_trigger.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace et {
namespace {

// The repository, found from this file's path (the build keeps __FILE__ as the source tree's).
std::filesystem::path sourceTree() {
  // Two parent_path steps lead from this file to the tree's root, one for the file name and one
  // for its folder.
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

std::string errorOf(std::string_view text) {
  Result<config> read = decodeConfig(text);
  return read ? "(no error)" : read.error().text();
}

// The rule of one pair read from a file of that single pair.
Result<targetRule> ruleOf(std::string_view entry) {
  Result<config> read = decodeConfig("rules:\n  E:\n    T:\n" + std::string(entry));
  if (!read) return fail(read.error());
  return read->Rules.at("E").at("T");
}

std::string ruleError(std::string_view entry) {
  Result<targetRule> rule = ruleOf(entry);
  return rule ? "(no error)" : rule.error().text();
}

// The example that the package installs (/usr/share/doc/event-triggerer/examples/hooks.yaml).
TEST(DecodeConfig, ReadsTheDocumentedExample) {
  Result<config> read = decodeConfig(test::readFile(sourceTree() / "packaging/doc/hooks.yaml"));
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{
      {"SCRIPT_BLOCKED", {{"ADMIN", {600, std::nullopt}}, {"SCRIPT", {900, false}}}},
      {"REALTIME_MALWARE_FOUND", {{"ADMIN", {300, true}}, {"SCRIPT", {3600, std::nullopt}}}},
  }};
  EXPECT_EQ(*read, expected);
}

// Period takes integers with a sign, underscores, hex, octal with "0o" or a leading zero ("010" is
// 8, yet "09" is 9), and binary; floats lose their fraction, so "600.9" gives 600 and "-0.5" gives
// 0, and null or empty leaves 0.
TEST(DecodeConfig, PeriodNumerals) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"600", 600},
      {"+600", 600},
      {"6_00", 600},
      {"0x258", 600},
      {"0X258", 600},
      {"0o1130", 600},
      {"01130", 600},
      {"010", 8},
      {"0b1001011000", 600},
      {"600.9", 600},
      {"6.009e2", 600},
      {"600.", 600},
      {"09", 9},
      {"-0.5", 0},
      {".5", 0},
      {"0", 0},
      {"4294967295", 4294967295},
      {"4294967295.5", 4294967295},
      {"", 0},
      {"~", 0},
      {"null", 0},
      {"Null", 0},
      {"NULL", 0},
      {"!!int \"600\"", 600},
      {"!!int '0x258'", 600},
      {"!!float 600", 600},
      {"!!float \"6.5e1\"", 65},
      {"!!null ''", 0},
  };
  for (const auto& [written, period] : cases) {
    Result<targetRule> rule = ruleOf("      period: " + std::string(written) + "\n");
    ASSERT_TRUE(rule) << written << ": " << rule.error().text();
    EXPECT_EQ(rule->Period, period) << written;
  }
}

// Values that are negative, above 4294967295, infinite, NaN, quoted or of another type fail,
// quoted with their resolved tag; a scalar longer than ten bytes is cut to its first seven plus
// "...".
TEST(DecodeConfig, PeriodTypeErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"-1", "!!int `-1`"},
      {"4294967296", "!!int `4294967296`"},
      {"-1.5", "!!float `-1.5`"},
      {".inf", "!!float `.inf`"},
      {"-.Inf", "!!float `-.Inf`"},
      {".nan", "!!float `.nan`"},
      {"\"600\"", "!!str `600`"},
      {"'600'", "!!str `600`"},
      {"!!str 600", "!!str `600`"},
      {"yes", "!!bool `yes`"},
      {"10m", "!!str `10m`"},
      {"1:30", "!!str `1:30`"},
      {"2024-01-02", "!!timestamp `2024-01-02`"},
      {"{a: 1}", "!!map"},
      {"[600]", "!!seq"},
      {"!custom 600", "!custom `600`"},
      {"99999999999", "!!int `9999999...`"},  // exactly 11 bytes: cut
      {"9999999999", "!!int `9999999999`"},   // exactly 10 bytes: whole
      {"0x1_0000_0000", "!!int `0x1_000...`"},
  };
  for (const auto& [written, described] : cases) {
    EXPECT_EQ(ruleError("      period: " + std::string(written) + "\n"),
              "yaml: unmarshal errors:\n  line 4: cannot unmarshal " + std::string(described) +
                  " into uint32")
        << written;
  }
}

// Enabled takes yes/no, true/false, on/off and y/n in lower, capitalised and upper case; a null
// leaves it absent, which differs from an explicit false.
TEST(DecodeConfig, EnabledWords) {
  const std::pair<std::string_view, std::optional<bool>> cases[] = {
      {"y", true},
      {"Y", true},
      {"yes", true},
      {"Yes", true},
      {"YES", true},
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"on", true},
      {"On", true},
      {"ON", true},
      {"n", false},
      {"N", false},
      {"no", false},
      {"No", false},
      {"NO", false},
      {"false", false},
      {"False", false},
      {"FALSE", false},
      {"off", false},
      {"Off", false},
      {"OFF", false},
      {"", std::nullopt},
      {"~", std::nullopt},
      {"null", std::nullopt},
      {"Null", std::nullopt},
      {"NULL", std::nullopt},
      {"!!bool \"yes\"", true},
      {"!!bool 'off'", false},
  };
  for (const auto& [written, enabled] : cases) {
    Result<targetRule> rule = ruleOf("      enabled: " + std::string(written) + "\n");
    ASSERT_TRUE(rule) << written << ": " << rule.error().text();
    EXPECT_EQ(rule->Enabled, enabled) << written;
  }
}

// Integers and mixed case such as "tRUE" are not booleans, and a quoted word stays a string.
TEST(DecodeConfig, EnabledTypeErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1", "!!int `1`"},           {"0", "!!int `0`"},
      {"\"true\"", "!!str `true`"}, {"enabled", "!!str `enabled`"},
      {"1.0", "!!float `1.0`"},     {"[yes]", "!!seq"},
      {"tRUE", "!!str `tRUE`"},
  };
  for (const auto& [written, described] : cases) {
    EXPECT_EQ(ruleError("      enabled: " + std::string(written) + "\n"),
              "yaml: unmarshal errors:\n  line 4: cannot unmarshal " + std::string(described) +
                  " into bool")
        << written;
  }
}

// A bare marker, a null or empty rules value, a document without rules and a null root all give an
// empty Rules map.
TEST(DecodeConfig, NullsMeanNoEntries) {
  for (std::string_view text :
       {"---\n", "rules:\n", "rules: ~\n", "rules: {}\n", "other: 1\n", "~\n", "--- !!null\n"}) {
    Result<config> read = decodeConfig(text);
    ASSERT_TRUE(read) << text << ": " << read.error().text();
    EXPECT_TRUE(read->Rules.empty()) << text;
  }
  // A null event or target still makes an entry: E1 to E3 have no targets, and T1 holds a default
  // rule.
  Result<config> read =
      decodeConfig("rules:\n  E1:\n  E2: ~\n  E3: {}\n  E4:\n    T1:\n    T2: {}\n");
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{{"E1", {}}, {"E2", {}}, {"E3", {}}, {"E4", {{"T1", {}}, {"T2", {}}}}}};
  EXPECT_EQ(*read, expected);
}

// Keys stay as written rather than resolved: "0x10" and "true" remain text, escapes and '' quoting
// are undone, a literal block key keeps its newline, and null keys become "", so several in one
// map leave a single entry.
TEST(DecodeConfig, NamesAreKeysAsWritten) {
  Result<config> read = decodeConfig(
      "rules:\n  123: {0x10: , true: , ~: }\n  \"a\\tb\": {'it''s': , null: , Null: }\n"
      "  ? |\n    block\n  : {NULL: , \"\": , !!binary QURNSU4=: }\n");
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{{"123", {{"0x10", {}}, {"true", {}}, {"", {}}}},
                         {"a\tb", {{"it's", {}}, {"", {}}}},
                         {"block\n", {{"", {}}, {"ADMIN", {}}}}}};
  EXPECT_EQ(*read, expected);
}

TEST(DecodeConfig, KeysMatchExactly) {
  // Keys that differ in case or spelling from period and enabled are skipped, leaving the default
  // rule; the top-level key is matched the same way.
  Result<targetRule> rule = ruleOf("      Period: 5\n      periods: 6\n      ENABLED: false\n");
  ASSERT_TRUE(rule) << rule.error().text();
  EXPECT_EQ(*rule, targetRule{});
  Result<config> read = decodeConfig("Rules: {E: {T: {period: 5}}}\n");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Rules.empty());
}

TEST(DecodeConfig, LaterDuplicatesWin) {
  // A repeated target replaces the earlier entry whole: its "enabled: false" is lost.
  Result<config> read = decodeConfig(R"(rules:
  E:
    T: {period: 5, enabled: false}
    T: {period: 7}
  F: {A: {period: 1}}
  F: {B: {period: 2}}
rules:
  G: {C: {period: 3}}
  F: {D: {period: 4}}
)");
  // A repeated event within one map replaced F's A by B, but a second rules key merges its events
  // into the first: G is added and F is replaced again, by D.
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{{"E", {{"T", {7, std::nullopt}}}},
                         {"F", {{"D", {4, std::nullopt}}}},
                         {"G", {{"C", {3, std::nullopt}}}}}};
  EXPECT_EQ(*read, expected);

  // Within one entry fields are assigned in order, so the later period wins and "enabled: ~"
  // clears the earlier no.
  Result<targetRule> rule = ruleOf(
      "      period: 5\n      enabled: no\n      period: 6\n"
      "      enabled: ~\n");
  ASSERT_TRUE(rule) << rule.error().text();
  EXPECT_EQ(*rule, (targetRule{6, std::nullopt}));
}

// The anchor sits under a key that is never decoded, yet its aliases work; the merge key applies
// in document order, so for SCRIPT it replaces period 60 with 600, and the later "enabled: yes"
// replaces false.
TEST(DecodeConfig, TopLevelAnchorMergedIntoTargets) {
  Result<config> read = decodeConfig(R"(defaults: &defaults
  period: 600
  enabled: false
rules:
  SCRIPT_BLOCKED:
    ADMIN:
      <<: *defaults
    SCRIPT:
      period: 60
      <<: *defaults
      enabled: yes
    OTHER: *defaults
)");
  ASSERT_TRUE(read) << read.error().text();
  const targetRules expected{
      {"ADMIN", {600, false}}, {"SCRIPT", {600, true}}, {"OTHER", {600, false}}};
  EXPECT_EQ(read->Rules.at("SCRIPT_BLOCKED"), expected);
}

// A recursive anchor, a tag that does not fit its scalar and a bad bool under an unknown field all
// pass, since values under unknown keys are never decoded.
TEST(DecodeConfig, IgnoredKeysAreNotDecoded) {
  Result<config> read =
      decodeConfig("x: &x {a: *x}\ny: !!int ten\nrules: {E: {T: {other: !!bool 5, period: 1}}}\n");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Rules.at("E").at("T").Period, 1u);
}

// Each level of the file names its own type in a type error.
TEST(DecodeConfig, TypeErrorsNameTheirLevel) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"- rules\n", "line 1: cannot unmarshal !!seq into config"},
      {"rules: 5\n", "line 1: cannot unmarshal !!int `5` into map[string]map[string]targetRule"},
      {"rules: {E: [a]}\n", "line 1: cannot unmarshal !!seq into map[string]targetRule"},
      {"rules: {E: {T: 5}}\n", "line 1: cannot unmarshal !!int `5` into targetRule"},
      {"rules: {E: {[k]: {}}}\n", "line 1: cannot unmarshal !!seq into string"},
      {"rules: {E: {T: {period: fast}}}\n", "line 1: cannot unmarshal !!str `fast` into uint32"},
      {"rules: {E: {T: {enabled: 1}}}\n", "line 1: cannot unmarshal !!int `1` into bool"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(errorOf(text), "yaml: unmarshal errors:\n  " + std::string(error)) << text;
}

// Input with no document, such as only a comment or a byte-order mark, gives "EOF"; faults of the
// text itself are plain "yaml: " errors without the unmarshal heading.
TEST(DecodeConfig, DocumentsAndEncodings) {
  EXPECT_EQ(errorOf(""), "EOF");
  EXPECT_EQ(errorOf("# only a comment\n\n"), "EOF");
  EXPECT_EQ(errorOf("\xEF\xBB\xBF"), "EOF");
  EXPECT_EQ(errorOf("rules: {E: {T: {period: \xFF}}}\n"), "yaml: invalid leading UTF-8 octet");
  EXPECT_EQ(errorOf("rules: {E: {T: {period: \x01}}}\n"),
            "yaml: control characters are not allowed");
  EXPECT_EQ(errorOf("rules:\n  E: {T: {period: 1}\n"),
            "yaml: line 3: did not find expected ',' or '}'");

  // Only the first document is decoded: a malformed later one, a second document after an end
  // marker, or invalid bytes after it leave the result unchanged.
  for (std::string_view text : {"rules: {E: {T: {period: 1}}}\n---\nrules: [\n",
                                "rules: {E: {T: {period: 1}}}\n...\nrules: {F: {}}\n",
                                "rules: {E: {T: {period: 1}}}\n---\n\xFF\xFE\x01"}) {
    Result<config> read = decodeConfig(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (config{{{"E", {{"T", {1, std::nullopt}}}}}}));
  }

  // UTF-16 input in either byte order reads the same, and the key's É comes out as its UTF-8
  // bytes.
  for (bool bigEndian : {false, true}) {
    Result<config> read =
        decodeConfig(test::utf16(u"rules:\n  \u00C9V: {T: {period: 0x10}}\n", bigEndian));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->Rules.at("\xC3\x89V").at("T").Period, 16u);
  }
}

// Each test gets its own temporary directory; dir_ is declared after tmp_ so that it is
// initialised from an existing directory.
class ConfigFile : public ::testing::Test {
 protected:
  std::string write(std::string_view text, mode_t mode = 0600) {
    return tmp_.write("hooks.yaml", text, mode);
  }
  const test::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(ConfigFile, ReadsTheFile) {
  Result<config> read = readConfig(write("rules:\n  E:\n    T: {period: 5}\n"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Rules.at("E").at("T").Period, 5u);
  EXPECT_EQ(readConfig(write("")).error().text(), "EOF");
}

// A failure to open names the path after "open"; a directory opens but fails on read, which is
// reported as a YAML input error.
TEST_F(ConfigFile, FailuresNameThePath) {
  EXPECT_EQ(readConfig(dir_ + "/missing.yaml").error().text(),
            "open " + dir_ + "/missing.yaml: no such file or directory");
  EXPECT_EQ(readConfig(dir_ + "/none/hooks.yaml").error().text(),
            "open " + dir_ + "/none/hooks.yaml: no such file or directory");
  EXPECT_EQ(readConfig(dir_).error().text(),
            "yaml: input error: read " + dir_ + ": is a directory");
  // The reader never creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.yaml"));
}

TEST_F(ConfigFile, UnreadableFile) {
  // Root would read a mode-0 file, so the expected denial could not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string path = write("rules: {}\n", 0);
  EXPECT_EQ(readConfig(path).error().text(), "open " + path + ": permission denied");
}

// Every input of the public YAML test suite gives a value or a "yaml: " error (or "EOF"),
// through both readers: never a crash, a hang or another kind of failure.
std::vector<std::string> corpusInputs() {
  const std::filesystem::path root = sourceTree() / "yaml/testdata/yaml-test-suite";
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "in.yaml") inputs.push_back(entry.path().string());
  }
  // Directory iteration order is unspecified, so sorting keeps the order and names of the cases
  // stable.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class YamlTestSuite : public ::testing::TestWithParam<std::string> {};

// Each input is read as raw bytes and given to both decodeConfig and decodeLastTrigger; only the
// kind of failure is checked, an error beginning "yaml: " or exactly "EOF", not whether the input
// should be accepted.
TEST_P(YamlTestSuite, ReadsOrFailsCleanly) {
  std::ifstream in(GetParam(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  auto clean = [](const Error& e) { return e.text().starts_with("yaml: ") || e.text() == "EOF"; };
  Result<config> rules = decodeConfig(text);
  if (!rules) {
    EXPECT_TRUE(clean(rules.error())) << rules.error().text();
  }
  Result<lastTrigger> state = decodeLastTrigger(text);
  if (!state) {
    EXPECT_TRUE(clean(state.error())) << state.error().text();
  }
}

// Names come from the folder holding in.yaml; when that folder sits inside a case folder rather
// than directly under yaml-test-suite, the case folder's name and an underscore are prefixed.
INSTANTIATE_TEST_SUITE_P(Corpus, YamlTestSuite, ::testing::ValuesIn(corpusInputs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The case folder, and its subfolder for a case of several inputs.
                           std::filesystem::path p =
                               std::filesystem::path(info.param).parent_path();
                           std::string name = p.filename().string();
                           if (p.parent_path().filename() != "yaml-test-suite") {
                             name = p.parent_path().filename().string() + "_" + name;
                           }
                           return name;
                         });

TEST(YamlTestSuiteCorpus, IsComplete) {
  // Pinning the count catches a missing or partial corpus, which would otherwise just run fewer
  // parameterised cases, or none.
  EXPECT_EQ(corpusInputs().size(), 402u);
}

}  // namespace
}  // namespace et
