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

#include "event-triggerer/last_trigger.h"
#include "fmt/format.h"
#include "testing/temp_dir.h"

namespace et {
namespace {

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

TEST(DecodeConfig, ReadsTheDocumentedExample) {
  Result<config> read = decodeConfig(R"(rules:
  SCRIPT_BLOCKED:
    ADMIN:
      period: 600          # at most one trigger every 10 minutes
    SCRIPT:
      period: 900
      enabled: false       # this pair is never triggered
  REALTIME_MALWARE_FOUND:
    ADMIN: {period: 300, enabled: yes}
    SCRIPT:                # no settings: period 0, enabled
)");
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{
      {"SCRIPT_BLOCKED", {{"ADMIN", {600, std::nullopt}}, {"SCRIPT", {900, false}}}},
      {"REALTIME_MALWARE_FOUND", {{"ADMIN", {300, true}}, {"SCRIPT", {0, std::nullopt}}}},
  }};
  EXPECT_EQ(*read, expected);
}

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

TEST(DecodeConfig, NullsMeanNoEntries) {
  for (std::string_view text :
       {"---\n", "rules:\n", "rules: ~\n", "rules: {}\n", "other: 1\n", "~\n", "--- !!null\n"}) {
    Result<config> read = decodeConfig(text);
    ASSERT_TRUE(read) << text << ": " << read.error().text();
    EXPECT_TRUE(read->Rules.empty()) << text;
  }
  Result<config> read =
      decodeConfig("rules:\n  E1:\n  E2: ~\n  E3: {}\n  E4:\n    T1:\n    T2: {}\n");
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{{"E1", {}}, {"E2", {}}, {"E3", {}}, {"E4", {{"T1", {}}, {"T2", {}}}}}};
  EXPECT_EQ(*read, expected);
}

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
  ASSERT_TRUE(read) << read.error().text();
  const config expected{{{"E", {{"T", {7, std::nullopt}}}},
                         {"F", {{"D", {4, std::nullopt}}}},
                         {"G", {{"C", {3, std::nullopt}}}}}};
  EXPECT_EQ(*read, expected);

  Result<targetRule> rule = ruleOf(
      "      period: 5\n      enabled: no\n      period: 6\n"
      "      enabled: ~\n");
  ASSERT_TRUE(rule) << rule.error().text();
  EXPECT_EQ(*rule, (targetRule{6, std::nullopt}));
}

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

TEST(DecodeConfig, MergeSequencesFirstWins) {
  Result<config> read = decodeConfig(R"(a: &a {period: 1}
b: &b {period: 2, enabled: off}
rules:
  E:
    T1: {<<: [*a, *b]}
    T2: {<<: [*b, *a]}
    T3: {<<: [*a, {enabled: yes}], period: 3}
    T4: {!!merge <<: *b}
  <<: {M: {T: {period: 9}}}
  M2:
    <<: {T: ~}
)");
  ASSERT_TRUE(read) << read.error().text();
  const config expected{
      {{"E", {{"T1", {1, false}}, {"T2", {2, false}}, {"T3", {3, true}}, {"T4", {2, false}}}},
       {"M", {{"T", {9, std::nullopt}}}},
       {"M2", {{"T", {}}}}}};
  EXPECT_EQ(*read, expected);
}

TEST(DecodeConfig, QuotedMergeKeyIsAName) {
  Result<config> read = decodeConfig("rules: {E: {\"<<\": {period: 1}, !!str <<: {period: 2}}}\n");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Rules.at("E").at("<<").Period, 2u);
}

TEST(DecodeConfig, ImmediateErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"rules: *r\n", "yaml: unknown anchor 'r' referenced"},
      {"rules: &r {E: *r}\n", "yaml: anchor 'r' value contains itself"},
      {"rules: {E: {T: &t {<<: *t}}}\n", "yaml: anchor 't' value contains itself"},
      {"rules: {E: {T: {<<: 5}}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"rules: {E: {T: {<<: [{period: 1}, 5]}}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"s: &s [{period: 1}]\nrules: {E: {T: {<<: *s}}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"rules: {E: {T: {<<: [[{period: 1}]]}}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"rules: {E: {T: {<<: }}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"rules: {E: {T: {period: !!int ten}}}\n", "yaml: cannot decode !!str `ten` as a !!int"},
      {"rules: {E: {T: {period: !!float yes}}}\n", "yaml: cannot decode !!bool `yes` as a !!float"},
      {"rules: {E: {T: {enabled: !!bool 1}}}\n", "yaml: cannot decode !!int `1` as a !!bool"},
      {"rules: {E: {T: {enabled: !!null no}}}\n", "yaml: cannot decode !!bool `no` as a !!null"},
      {"rules: {!!int E: {}}\n", "yaml: cannot decode !!str `E` as a !!int"},
      {"rules: !!timestamp 2024-13\n", "yaml: cannot decode !!str `2024-13` as a !!timestamp"},
      {"rules: {!!merge x: {}}\n", "yaml: cannot decode !!str `x` as a !!merge"},
      {"rules: {!!binary 'QURNSU4': {}}\n", "yaml: !!binary value contains invalid base64 data"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(errorOf(text), error) << text;
}

TEST(DecodeConfig, IgnoredKeysAreNotDecoded) {
  Result<config> read =
      decodeConfig("x: &x {a: *x}\ny: !!int ten\nrules: {E: {T: {other: !!bool 5, period: 1}}}\n");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Rules.at("E").at("T").Period, 1u);
}

TEST(DecodeConfig, TypeErrorsTogetherInFileOrder) {
  EXPECT_EQ(errorOf(R"(rules:
  E:
    T:
      period: fast
      enabled: 1
    U: 5
  F: [a]
  ? [k]
  : {}
  G:
    V: {period: a_rather_long_word, enabled: "yes"}
)"),
            "yaml: unmarshal errors:\n"
            "  line 4: cannot unmarshal !!str `fast` into uint32\n"
            "  line 5: cannot unmarshal !!int `1` into bool\n"
            "  line 6: cannot unmarshal !!int `5` into targetRule\n"
            "  line 7: cannot unmarshal !!seq into map[string]targetRule\n"
            "  line 8: cannot unmarshal !!seq into string\n"
            "  line 11: cannot unmarshal !!str `a_rathe...` into uint32\n"
            "  line 11: cannot unmarshal !!str `yes` into bool");
  EXPECT_EQ(errorOf("rules: 5\n"),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!int `5` into map[string]map[string]targetRule");
  EXPECT_EQ(errorOf("- rules\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config");
  // A type error through an alias is reported at the anchored value.
  EXPECT_EQ(errorOf("p: &p fast\nrules:\n  E: {T: {period: *p}}\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `fast` into uint32");
}

TEST(DecodeConfig, ImmediateErrorDropsTypeErrors) {
  EXPECT_EQ(errorOf("rules:\n  E:\n    T: {period: fast}\n    U: {period: *nowhere}\n"),
            "yaml: unknown anchor 'nowhere' referenced");
  EXPECT_EQ(errorOf("rules:\n  E:\n    T: {period: fast}\n    U: {period: !!int x}\n"),
            "yaml: cannot decode !!str `x` as a !!int");
}

TEST(DecodeConfig, DocumentsAndEncodings) {
  EXPECT_EQ(errorOf(""), "EOF");
  EXPECT_EQ(errorOf("# only a comment\n\n"), "EOF");
  EXPECT_EQ(errorOf("\xEF\xBB\xBF"), "EOF");
  EXPECT_EQ(errorOf("rules: {E: {T: {period: \xFF}}}\n"), "yaml: invalid leading UTF-8 octet");
  EXPECT_EQ(errorOf("rules: {E: {T: {period: \x01}}}\n"),
            "yaml: control characters are not allowed");
  EXPECT_EQ(errorOf("rules:\n  E: {T: {period: 1}\n"),
            "yaml: line 3: did not find expected ',' or '}'");

  for (std::string_view text : {"rules: {E: {T: {period: 1}}}\n---\nrules: [\n",
                                "rules: {E: {T: {period: 1}}}\n...\nrules: {F: {}}\n",
                                "rules: {E: {T: {period: 1}}}\n---\n\xFF\xFE\x01"}) {
    Result<config> read = decodeConfig(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (config{{{"E", {{"T", {1, std::nullopt}}}}}}));
  }

  const std::u16string text = u"\uFEFFrules:\n  \u00C9V: {T: {period: 0x10}}\n";
  for (bool bigEndian : {false, true}) {
    std::string bytes;
    for (char16_t c : text) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    Result<config> read = decodeConfig(bytes);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->Rules.at("\xC3\x89V").at("T").Period, 16u);
  }
}

// Expanding aliases and merges is bounded by the size of the document: a small document
// that would expand into millions of nodes fails, while ordinary use passes.
TEST(DecodeConfig, AliasExpansionIsBounded) {
  std::string merges = "a0: &a0 {period: 1, x1: 1, x2: 1, x3: 1, x4: 1, x5: 1, x6: 1}\n";
  for (int i = 1; i < 10; ++i) {
    merges += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
    for (int j = 0; j < 10; ++j)
      merges += (j ? ", *a" : "*a") + std::to_string(i - 1);
    merges += "]}\n";
  }
  merges += "rules: {E: {T: *a9}}\n";
  EXPECT_EQ(errorOf(merges), "yaml: document contains excessive aliasing");

  std::string events = "rules:\n  <<: &e0 {E: {T: {period: 1}}}\n";
  for (int i = 1; i < 10; ++i) {
    events += "  <<: &e" + std::to_string(i) + " {<<: [";
    for (int j = 0; j < 10; ++j)
      events += (j ? ", *e" : "*e") + std::to_string(i - 1);
    events += "]}\n";
  }
  EXPECT_EQ(errorOf(events), "yaml: document contains excessive aliasing");

  std::string ordinary = "d: &d {period: 60, enabled: true}\nrules:\n";
  for (int e = 0; e < 20; ++e) {
    ordinary += "  E" + std::to_string(e) + ":\n";
    for (int t = 0; t < 20; ++t)
      ordinary += "    T" + std::to_string(t) + ": {<<: *d}\n";
  }
  Result<config> read = decodeConfig(ordinary);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Rules.at("E19").at("T19"), (targetRule{60, true}));
}

TEST(DecodeConfig, LongMergeChainsAreBounded) {
  // Each anchor merges the one before it: the chain is as deep as the document is long.
  std::string chain = "m0: &m0 {period: 7}\n";
  for (int i = 1; i <= 10001; ++i) {
    chain += fmt::format("m{}: &m{} {{<<: *m{}}}\n", i, i, i - 1);
  }
  EXPECT_EQ(errorOf(chain + "rules: {E: {T: *m10001}}\n"),
            "yaml: line 2: exceeded max depth of 10000");
  Result<config> read = decodeConfig(chain + "rules: {E: {T: *m500}}\n");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Rules.at("E").at("T").Period, 7u);
}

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
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string path = write("rules: {}\n", 0);
  EXPECT_EQ(readConfig(path).error().text(), "open " + path + ": permission denied");
}

// Every input of the public YAML test suite gives a value or a "yaml: " error (or "EOF"),
// through both readers: never a crash, a hang or another kind of failure.
std::vector<std::string> corpusInputs() {
  const std::filesystem::path root =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "yaml/testdata/yaml-test-suite";
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "in.yaml") inputs.push_back(entry.path().string());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class YamlTestSuite : public ::testing::TestWithParam<std::string> {};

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
  EXPECT_EQ(corpusInputs().size(), 402u);
}

}  // namespace
}  // namespace et
