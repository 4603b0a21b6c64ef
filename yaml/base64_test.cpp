#include "yaml/base64.h"

#include <gtest/gtest.h>

namespace yaml {
namespace {

TEST(DecodeBase64, Table) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"", ""},
      {"QURNSU4=", "ADMIN"},
      {"aGk=", "hi"},
      {"aA==", "h"},
      {"YWJj", "abc"},
      {"YW\nJj\r\n", "abc"},  // the line breaks of a block scalar
      {"+/+/", "\xFB\xFF\xBF"},
      {"QURNSU4", std::nullopt},  // unpadded
      {"aA=", std::nullopt},
      {"a===", std::nullopt},
      {"aGk=aGk=", std::nullopt},  // padding only at the end
      {"aGk ", std::nullopt},
      {"aG-k", std::nullopt},  // the URL-safe alphabet is not the standard one
      {"====", std::nullopt},
  };
  for (const auto& [text, decoded] : cases)
    EXPECT_EQ(decodeBase64(text), decoded) << text;
}

}  // namespace
}  // namespace yaml
