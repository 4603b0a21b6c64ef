/*
 * Tests for compose, composeText and composeFile. They check which streams give no root, what each
 * node keeps, and which error text comes back, with its line number where libyaml gives one. The
 * text inputs go through composeText; the file tests compose the same file both through an
 * OpenFile's Source and through composeFile. Several cases put a valid first document before
 * broken bytes, to cover the re-parse that follows a reader error.
 */
#include "yaml/compose.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"
#include "testing/text.h"

namespace yaml {
namespace {

using et::test::utf16;

// Gives the error text, or "(no error)" on success, so EXPECT_EQ on a success prints a readable
// mismatch.
std::string errorOf(std::string_view text) {
  et::Result<Document> doc = composeText(text);
  return doc ? "(no error)" : doc.error().text();
}

// The text of the value of the first key of a top-level mapping.
std::string firstValue(const Document& doc) {
  // Dereferences the root, so the document must have one. A mapping's children alternate key and
  // value, so index 1 is the first value.
  const Node& root = doc.node(*doc.root);
  if (root.kind != Kind::Mapping || root.count < 2) return "(not a mapping)";
  return std::string(doc.node(doc.children(root)[1]).text());
}

// A stream that ends before any document starts is not an error: compose returns a Document whose
// root is empty. The inputs include UTF-8 and UTF-16 byte order marks with nothing after them.
TEST(Compose, StreamsWithoutDocument) {
  for (std::string_view text :
       {"", "\n\n  \n", "# only\n# comments\n", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    et::Result<Document> doc = composeText(text);
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_FALSE(doc->root.has_value()) << testing::PrintToString(text);
  }
}

// A lone "---" starts a document whose only node is an empty plain scalar.
TEST(Compose, MarkerAloneIsAnEmptyPlainScalar) {
  et::Result<Document> doc = composeText("---\n");
  ASSERT_TRUE(doc && doc->root);
  const Node& n = doc->node(*doc->root);
  EXPECT_EQ(n.kind, Kind::Scalar);
  EXPECT_TRUE(n.plain);
  EXPECT_EQ(n.text(), "");
}

TEST(Compose, KeepsKindTagStyleLineAndAliasTarget) {
  et::Result<Document> doc = composeText("a: &x [1, 'two', !!int 3, !local x]\n\nb: *x\n");
  ASSERT_TRUE(doc) << doc.error().text();
  const Node& root = doc->node(*doc->root);
  ASSERT_EQ(root.kind, Kind::Mapping);
  ASSERT_EQ(root.count, 4u);
  const auto entries = doc->children(root);
  const NodeId seqId = entries[1];
  const Node& seq = doc->node(seqId);
  ASSERT_EQ(seq.kind, Kind::Sequence);
  ASSERT_EQ(seq.count, 4u);
  const auto items = doc->children(seq);
  EXPECT_TRUE(doc->node(items[0]).plain);
  EXPECT_EQ(doc->node(items[1]).text(), "two");
  EXPECT_FALSE(doc->node(items[1]).plain);
  EXPECT_EQ(doc->tag(doc->node(items[2])), "tag:yaml.org,2002:int");
  EXPECT_EQ(doc->node(items[2]).explicitTag, Tag::Int);
  EXPECT_EQ(doc->tag(doc->node(items[3])), "!local");
  EXPECT_EQ(doc->node(items[3]).explicitTag, Tag::Other);
  const Node& alias = doc->node(entries[3]);
  EXPECT_EQ(alias.kind, Kind::Alias);
  EXPECT_EQ(alias.text(), "x");
  EXPECT_EQ(alias.first, seqId);
  EXPECT_EQ(alias.line, 3u);
}

// entries[3] is the value of "b", which carries the second &x. entries[5], the alias under "c",
// must point to it and not to the value of "a".
TEST(Compose, LaterAnchorOfTheSameNameWins) {
  et::Result<Document> doc = composeText("a: &x 1\nb: &x 2\nc: *x\n");
  ASSERT_TRUE(doc);
  const auto entries = doc->children(doc->node(*doc->root));
  EXPECT_EQ(doc->node(entries[5]).first, entries[3]);
}

// Nothing after the end of the first document is examined: neither its syntax nor, although
// libyaml decodes a whole chunk of input ahead, its encoding.
TEST(Compose, OnlyTheFirstDocumentIsExamined) {
  // Each text has a valid first document. What follows its marker is bad syntax, an unsupported
  // %YAML, or a bad byte. The bad bytes fail libyaml's reader and are caught by the re-parse of
  // the prefix.
  for (std::string_view text : {
           "a: 1\n---\nb: [\n",
           "a: 1\n...\n]]]: : :\n",
           "a: 1\n--- {\n",
           "a: 1\n...\n%YAML 1.2\n---\nb\n",
           "a: 1\n---\nb: \x01\n",
           "a: 1\n...\n\xFF",
           "a: 1\n--- \xC3\x28\n",
           "a: 1\n---\n\xE2\x82",
           "a: 1\n...\n---\n\xF0\x9F\x98\x28",
           "a: 1\n--- # comment \x7F\n",
       }) {
    et::Result<Document> doc = composeText(text);
    ASSERT_TRUE(doc) << testing::PrintToString(text) << ": " << doc.error().text();
    EXPECT_EQ(firstValue(*doc), "1");
  }
}

// These reader errors fall inside the first document. The re-parsed prefix has no end marker, so
// the original error is returned.
TEST(Compose, EncodingErrorsInTheFirstDocument) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a: \xFF\n", "yaml: invalid leading UTF-8 octet"},
      {"a: \x01\n", "yaml: control characters are not allowed"},
      {"a: b\n\x7F", "yaml: control characters are not allowed"},
      {"a: \xC3", "yaml: incomplete UTF-8 octet sequence"},
      {"a: \xC3\x28\n", "yaml: invalid trailing UTF-8 octet"},
      // A bad byte right after "---" keeps it from being a marker, so the document goes on.
      {"a: 1\n---\xFF\n", "yaml: invalid leading UTF-8 octet"},
      {"a: 1\n...\xC3\x28\n", "yaml: invalid trailing UTF-8 octet"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(errorOf(text), error) << text;
}

// UTF-16 input in either byte order yields node text in UTF-8.
TEST(Compose, Utf16WithEitherByteOrderMark) {
  for (bool bigEndian : {false, true}) {
    et::Result<Document> doc = composeText(utf16(u"k\u00E9y: v\u20AC\n", bigEndian));
    ASSERT_TRUE(doc) << doc.error().text();
    const auto entries = doc->children(doc->node(*doc->root));
    EXPECT_EQ(doc->node(entries[0]).text(), "k\xC3\xA9y");
    EXPECT_EQ(doc->node(entries[1]).text(), "v\xE2\x82\xAC");

    // A lone high surrogate after the end of the first document is never examined...
    et::Result<Document> first = composeText(utf16(u"a: 1\n---\n\xD800x", bigEndian));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(firstValue(*first), "1");
    // ... but inside it, it is an error.
    EXPECT_EQ(errorOf(utf16(u"a: \xD800x", bigEndian)), "yaml: expected low surrogate area");
  }
}

TEST(Compose, SyntaxErrorsCarryTheLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a: 1\nb: {c: 1\n", "yaml: line 3: did not find expected ',' or '}'"},
      {"a:\n  b: 1\n c: 2\n", "yaml: line 3: did not find expected key"},
      {"a: 1\n@b\n", "yaml: line 2: found character that cannot start any token"},
      {"a: 1\n{b\n", "yaml: line 3: could not find expected ':'"},
      {"a: 1\n\"b\n", "yaml: line 3: found unexpected end of stream"},
      {"a\nb: 1\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"%YAML 1.2\n---\na: 1\n", "yaml: line 1: found incompatible YAML document"},
      {"%YAML 2.0\n---\na: 1\n", "yaml: line 1: found incompatible YAML document"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(errorOf(text), error) << text;
  EXPECT_TRUE(composeText("%YAML 1.1\n---\na: 1\n"));
}

// Aliases resolve only to anchors seen earlier, so a forward reference fails even though the
// anchor appears later.
TEST(Compose, AliasToAnAnchorNotDefinedBefore) {
  EXPECT_EQ(errorOf("a: *x\n"), "yaml: unknown anchor 'x' referenced");
  EXPECT_EQ(errorOf("a: *x\nb: &x 1\n"), "yaml: unknown anchor 'x' referenced");
}

TEST(Compose, NestingIsLimitedInBothStyles) {
  auto flow = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto block = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += "- ";
    return s + "x\n";
  };
  auto mappings = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += std::string(i, ' ') + "k:\n";
    return s + std::string(n, ' ') + "v\n";
  };
  EXPECT_TRUE(composeText(flow(kMaxDepth)));
  EXPECT_TRUE(composeText(block(kMaxDepth)));
  EXPECT_TRUE(composeText(mappings(kMaxDepth)));
  EXPECT_EQ(errorOf(flow(kMaxDepth + 1)), "yaml: line 1: exceeded max depth of 10000");
  EXPECT_EQ(errorOf(block(kMaxDepth + 1)), "yaml: line 1: exceeded max depth of 10000");
  EXPECT_EQ(errorOf(mappings(kMaxDepth + 1)), "yaml: line 10001: exceeded max depth of 10000");
  // A hostile depth fails at the limit without reading the rest.
  EXPECT_EQ(errorOf(flow(1 << 20)), "yaml: line 1: exceeded max depth of 10000");
}

// The fixture writes files into a temporary directory that lives as long as the test.
class ComposeFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view text) {
    return tmp_.write(name, text);
  }
  // The first value of the file at `path`, composed from the file read by parts, and by
  // composeFile, which reads a small file in one go.
  void expectFirstValueBothWays(const std::string& path, std::string_view value) {
    // Composes once through the opened file's Source and once through composeFile, expecting the
    // same first value from both.
    et::Result<OpenFile> file = OpenFile::open(path);
    ASSERT_TRUE(file);
    Source source = file->source();
    const auto expect = [&](const et::Result<Document>& doc) {
      ASSERT_TRUE(doc) << doc.error().text();
      EXPECT_EQ(firstValue(*doc), value);
    };
    expect(compose(source));
    expect(composeFile(path));
  }
  // tmp_ is declared before dir_, so it is built first and dir_ can read its path.
  const et::test::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(ComposeFile, ReadsTheFileInChunks) {
  // Larger than libyaml's chunk, with the bad byte of the second document in a later chunk
  // than the marker that ends the first one; and larger than a file read in one go, too.
  for (const size_t size : {20000, 70000}) {
    // Pads so the control byte lands on the last byte of a 16384-byte block. For size 20000 the
    // text is 20013 bytes, remainder 3629, so 12754 spaces put "\x01" at offset 32767.
    std::string text = "a: 1\nb: " + std::string(size, 'x') + "\n---\n";
    text += std::string(16383 - text.size() % 16384, ' ') + "\x01\n";
    expectFirstValueBothWays(write("big.yaml", text), "1");
  }
}

TEST_F(ComposeFile, CorrectionReadsTheFileAgain) {
  // The correction reads the prefix again from the file through Source::prefix, so it must work on
  // file input too.
  expectFirstValueBothWays(write("two.yaml", "a: 1\n---\n\xFF"), "1");
}

// A huge sparse file fails on its first NUL without being read whole.
TEST_F(ComposeFile, SparseFileFailsOnTheFirstNul) {
  // Truncating to 1 GiB makes a sparse file of NUL bytes. The first NUL is a control character, so
  // reading stops there.
  const std::string path = dir_ + "/sparse.yaml";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);
  et::Result<OpenFile> file = OpenFile::open(path);
  ASSERT_TRUE(file);
  Source source = file->source();
  et::Result<Document> doc = compose(source);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "yaml: control characters are not allowed");
}

TEST_F(ComposeFile, ReadFailureIsAnInputError) {
  // Opening a directory succeeds but reading it fails. The Source records that error, and fail
  // reports it under "yaml: input error".
  et::Result<OpenFile> file = OpenFile::open(dir_);
  ASSERT_TRUE(file);
  Source source = file->source();
  et::Result<Document> doc = compose(source);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "yaml: input error: read " + dir_ + ": is a directory");
  doc = composeFile(dir_);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "yaml: input error: read " + dir_ + ": is a directory");
}

TEST_F(ComposeFile, OpenFailureNamesThePath) {
  // The parent directory is missing, so OpenFile::open fails and its message names the full path.
  et::Result<OpenFile> file = OpenFile::open(dir_ + "/missing/x.yaml");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "open " + dir_ + "/missing/x.yaml: no such file or directory");
}

}  // namespace
}  // namespace yaml
