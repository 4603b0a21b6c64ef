/*
 * Tests the Decoder through a small reader built only from its public blocks: nested maps of
 * records read with readMap, readFields, readNumber and readBool. decode composes the text, reads
 * the "records" key of the root, and then calls finish, so a test sees either the decoded map or a
 * single error text. The tests cover how merge keys are ordered, aliases and tags, the difference
 * between immediate errors and collected type errors, and the bounds on alias expansion and merge
 * depth.
 */
#include "yaml/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fmt/format.h"
#include "yaml/compose.h"

namespace yaml {
namespace {

using et::Result;
using et::Status;

// A shape built from the decoder's blocks the way a file's reader builds its own: a document
// whose "records" map names to records of a number "n" (uint32), a flag "on" (bool), a time
// "t" (int64) and "more" records below them. Every other top-level key is skipped undecoded.
struct Record;
using Records = std::map<std::string, Record, std::less<>>;
struct Record {
  uint32_t n = 0;
  std::optional<bool> on;
  int64_t t = 0;
  Records more;
  // Defaulted equality compares nested maps too, so EXPECT_EQ checks the whole tree.
  friend bool operator==(const Record&, const Record&) = default;
};

// Builds a record with no nested "more" entries, which is how most of the expected values look.
Record record(uint32_t n, std::optional<bool> on = std::nullopt, int64_t t = 0) {
  Record r;
  r.n = n;
  r.on = on;
  r.t = t;
  return r;
}

// Declared ahead because records and nested record maps read each other recursively.
Result<bool> readRecord(Decoder& d, NodeId node, Record& record);

Status readRecords(Decoder& d, NodeId node, Records& records) {
  return Decoder::failureOf(d.readMap(node, "map[string]record", records,
                                      [&](NodeId r, Record& x) { return readRecord(d, r, x); }));
}

Result<bool> readRecord(Decoder& d, NodeId node, Record& record) {
  Result<Decoder::Shape> shape =
      d.readFields(node, "record", [&](std::string_view name, NodeId value) {
        if (name == "n") return Decoder::failureOf(d.readNumber(value, record.n));
        if (name == "on") return Decoder::failureOf(d.readBool(value, record.on));
        if (name == "t") return Decoder::failureOf(d.readNumber(value, record.t));
        if (name == "more") return readRecords(d, value, record.more);
        return Status();
      });
  if (!shape) return et::fail(shape.error());
  // A mismatch returns false, so readMap leaves that entry out; a null or a mapping is kept.
  return *shape != Decoder::Shape::Mismatch;
}

Result<Records> decode(std::string_view text) {
  Result<Document> doc = composeText(text);
  if (!doc) return et::fail(doc.error());
  Records out;
  // An empty stream has no root and decodes to an empty map.
  if (!doc->root) return out;
  Decoder d(*doc);
  const Status read = Decoder::failureOf(
      d.readFields(*doc->root, "document", [&](std::string_view name, NodeId value) {
        return name == "records" ? readRecords(d, value, out) : Status();
      }));
  if (!read) return et::fail(read.error());
  if (Status finished = d.finish(); !finished) return et::fail(finished.error());
  return out;
}

// Maps a successful decode to a fixed marker, so every case can be compared as a string.
std::string errorOf(std::string_view text) {
  Result<Records> read = decode(text);
  return read ? "(no error)" : read.error().text();
}

// Each merged sequence applies its first mapping's values, so T1 gets n 1 and T2 gets n 2. T3's
// later "n: 3" overrides its merge. A merge at the records level adds M, and a null value under a
// merge reads as 0.
TEST(Decoder, MergesApplyWhereTheyStandAndTheFirstMappingWins) {
  Result<Records> read = decode(R"(a: &a {n: 1}
b: &b {n: 2, on: off}
records:
  T1: {<<: [*a, *b]}
  T2: {<<: [*b, *a]}
  T3: {<<: [*a, {on: yes}], n: 3}
  T4: {!!merge <<: *b}
  <<: {M: {n: 9}}
  M2:
    <<: {n: ~}
)");
  ASSERT_TRUE(read) << read.error().text();
  const Records expected{{"T1", record(1, false)}, {"T2", record(2, false)},
                         {"T3", record(3, true)},  {"T4", record(2, false)},
                         {"M", record(9)},         {"M2", record(0)}};
  EXPECT_EQ(*read, expected);
}

// G merges *e first, so n 2 beats 5. H reads a quoted !!int and a !!binary key, which is matched
// by its decoded text and not as written.
TEST(Decoder, AliasesAndTags) {
  Result<Records> read = decode(R"(e: &e {t: &t 100, n: 2}
records:
  E: *e
  G: {<<: [*e, {n: 5, on: yes}]}
  H: {t: *t, n: !!int "7", !!binary b24=: true}
)");
  ASSERT_TRUE(read) << read.error().text();
  const Records expected{{"E", record(2, std::nullopt, 100)},
                         {"G", record(2, true, 100)},
                         {"H", record(7, true, 100)}};
  EXPECT_EQ(*read, expected);
}

TEST(Decoder, QuotedMergeKeyIsAName) {
  // The quoted key and the !!str-tagged key are both plain names "<<", so the later one replaces
  // the earlier one.
  Result<Records> read = decode("records: {\"<<\": {n: 1}, !!str <<: {n: 2}}\n");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->at("<<").n, 2u);
}

TEST(Decoder, ImmediateErrors) {
  // Each case stops decoding at once: the anchor cases through an alias inside its own value or
  // through a merge of it; the merge cases through a scalar, an empty value, an aliased or nested
  // sequence; the rest through a tag that its text does not fit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"records: *r\n", "yaml: unknown anchor 'r' referenced"},
      {"records: &r {E: {more: *r}}\n", "yaml: anchor 'r' value contains itself"},
      {"records: {T: &t {<<: *t}}\n", "yaml: anchor 't' value contains itself"},
      {"records: &e {T: {n: 1}, <<: *e}\n", "yaml: anchor 'e' value contains itself"},
      {"records: {T: {<<: 5}}\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"records: {T: {<<: [{n: 1}, 5]}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"s: &s [{n: 1}]\nrecords: {T: {<<: *s}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"records: {T: {<<: [[{n: 1}]]}}\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"records: {T: {<<: }}\n", "yaml: map merge requires map or sequence of maps as the value"},
      {"records: {T: {n: !!int ten}}\n", "yaml: cannot decode !!str `ten` as a !!int"},
      {"records: {T: {t: !!int x}}\n", "yaml: cannot decode !!str `x` as a !!int"},
      {"records: {T: {n: !!float yes}}\n", "yaml: cannot decode !!bool `yes` as a !!float"},
      {"records: {T: {on: !!bool 1}}\n", "yaml: cannot decode !!int `1` as a !!bool"},
      {"records: {T: {on: !!null no}}\n", "yaml: cannot decode !!bool `no` as a !!null"},
      {"records: {!!int E: {}}\n", "yaml: cannot decode !!str `E` as a !!int"},
      {"records: !!timestamp 2024-13\n", "yaml: cannot decode !!str `2024-13` as a !!timestamp"},
      {"records: {!!merge x: {}}\n", "yaml: cannot decode !!str `x` as a !!merge"},
      {"records: {!!binary 'QURNSU4': {}}\n", "yaml: !!binary value contains invalid base64 data"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(errorOf(text), error) << text;
}

TEST(Decoder, TypeErrorsTogetherInDocumentOrder) {
  // Type errors do not stop the walk: a complex key is recorded as !!seq and skipped, the long
  // word is cut after 7 bytes, and a quoted "yes" is a string, not a bool.
  EXPECT_EQ(errorOf(R"(records:
  T:
    n: fast
    on: 1
  U: 5
  ? [k]
  : {}
  V: {n: a_rather_long_word, on: "yes", t: [1]}
)"),
            "yaml: unmarshal errors:\n"
            "  line 3: cannot unmarshal !!str `fast` into uint32\n"
            "  line 4: cannot unmarshal !!int `1` into bool\n"
            "  line 5: cannot unmarshal !!int `5` into record\n"
            "  line 6: cannot unmarshal !!seq into string\n"
            "  line 8: cannot unmarshal !!str `a_rathe...` into uint32\n"
            "  line 8: cannot unmarshal !!str `yes` into bool\n"
            "  line 8: cannot unmarshal !!seq into int64");
  EXPECT_EQ(errorOf("records: 5\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into map[string]record");
  // A root that is not a mapping is reported against the type name "document".
  EXPECT_EQ(errorOf("- records\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into document");
  // A type error through an alias is reported at the anchored value.
  EXPECT_EQ(errorOf("p: &p fast\nrecords:\n  T: {n: *p}\n"),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `fast` into uint32");
}

TEST(Decoder, ImmediateErrorDropsTypeErrors) {
  // decode returns on the immediate error before finish, so the earlier type error for `fast` is
  // never reported.
  EXPECT_EQ(errorOf("records:\n  T: {n: fast}\n  U: {n: *nowhere}\n"),
            "yaml: unknown anchor 'nowhere' referenced");
  EXPECT_EQ(errorOf("records:\n  T: {n: fast}\n  U: {n: !!int x}\n"),
            "yaml: cannot decode !!str `x` as a !!int");
}

// Ten mappings, each of which merges the one before it ten times over: walking the last one
// would visit 10^9 entries.
std::string mergeBomb(std::string_view name, std::string_view first) {
  // Level 0 is the given mapping under an anchor; each later level merges ten aliases of the one
  // before it.
  std::string text = fmt::format("{0}0: &{0}0 {1}\n", name, first);
  for (int i = 1; i < 10; ++i) {
    text += fmt::format("{}{}: &{}{} {{<<: [", name, i, name, i);
    for (int j = 0; j < 10; ++j)
      text += fmt::format("{}*{}{}", j ? ", " : "", name, i - 1);
    text += "]}\n";
  }
  return text;
}

// Expanding aliases and merges is bounded by the size of the document: a small document
// that would expand into millions of nodes fails, while ordinary use passes.
TEST(Decoder, AliasExpansionIsBounded) {
  // Nearly every node in *a9 is reached through an alias, so the share soon passes the allowed
  // ratio.
  EXPECT_EQ(errorOf(mergeBomb("a", "{n: 1, x1: 1, x2: 1, x3: 1, x4: 1, x5: 1, x6: 1}") +
                    "records: {T: *a9}\n"),
            "yaml: document contains excessive aliasing");

  // The same at the level of the map: each merge brings the entries of the one below.
  std::string entries = "records:\n  <<: &e0 {T: {n: 1}}\n";
  for (int i = 1; i < 10; ++i) {
    entries += fmt::format("  <<: &e{} {{<<: [", i);
    for (int j = 0; j < 10; ++j)
      entries += fmt::format("{}*e{}", j ? ", " : "", i - 1);
    entries += "]}\n";
  }
  EXPECT_EQ(errorOf(entries), "yaml: document contains excessive aliasing");

  // One record used many times over: each use expands it again.
  std::string wide = "big: &b {";
  for (int k = 0; k < 1000; ++k)
    wide += fmt::format("{}x{}: 1", k ? ", " : "", k);
  wide += "}\nrecords:\n";
  for (int e = 0; e < 5000; ++e)
    wide += fmt::format("  e{}: *b\n", e);
  // Each use opens the 1000-key mapping again through an alias, and its keys are read as names, so
  // aliased nodes soon outnumber the bound.
  EXPECT_EQ(errorOf(wide), "yaml: document contains excessive aliasing");

  // Per record, about 5 of roughly 9 counted nodes come through the alias, well under the 0.99
  // allowed at this size.
  std::string ordinary = "d: &d {n: 60, on: true}\nrecords:\n";
  for (int r = 0; r < 400; ++r)
    ordinary += fmt::format("  R{}: {{<<: *d}}\n", r);
  Result<Records> read = decode(ordinary);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->at("R399"), record(60, true));
}

TEST(Decoder, LongMergeChainsAreBounded) {
  // Each anchor merges the one before it: the chain is as deep as the document is long.
  std::string chain = "m0: &m0 {n: 7}\n";
  for (int i = 1; i <= 10001; ++i)
    chain += fmt::format("m{}: &m{} {{<<: *m{}}}\n", i, i, i - 1);
  EXPECT_EQ(errorOf(chain + "records: {T: *m10001}\n"),
            "yaml: line 2: exceeded max depth of 10000");
  // 501 frames is well within the depth bound, and n reaches T from m0 through the whole chain.
  Result<Records> read = decode(chain + "records: {T: *m500}\n");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->at("T").n, 7u);
}

}  // namespace
}  // namespace yaml
