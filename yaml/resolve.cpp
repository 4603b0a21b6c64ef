/*
 * Decides which YAML 1.1 type a plain scalar's text resolves to by branching on its first
 * character, and leaves number syntax to readInteger and readFloat. standardTag maps full tag URIs
 * back to Tag through the names shortTag gives. looksSexagesimal recognizes base-60 text. The
 * helpers digits and isTimestamp walk the text with a shared index that each step advances.
 */
#include "yaml/resolve.h"

#include <array>

#include "base/ascii.h"
#include "yaml/numeral.h"

namespace yaml {
namespace {

// standardTag strips this prefix and compares the rest with a short name minus its "!!".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// resolvePlain scans these only for texts of at most five characters, the length of the longest
// words (false, False, FALSE).
constexpr std::array<std::string_view, 22> kBoolWords = {
    "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
    "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};

// Counts the digits at s[i...], at most `most`, and moves i past them.
size_t digits(std::string_view s, size_t& i, size_t most = std::string_view::npos) {
  const size_t start = i;
  // `most` defaults to npos, so without it the run is unbounded; with most 4 on "20011" the count
  // stops after "2001".
  while (i < s.size() && i - start < most && et::isAsciiDigit(s[i]))
    ++i;
  return i - start;
}

// A YAML 1.1 timestamp: a date (yyyy-m-d, one or two digits for month and day), optionally
// followed by 'T', 't' or blanks and a time h:mm:ss, a fraction and a zone (Z or +-h[:mm])
// that blanks may precede.
bool isTimestamp(std::string_view s) {
  size_t i = 0;
  // Exactly four year digits: in "20011-12-14" the count stops at 4 and s[4] is '1', not '-', so
  // the text is rejected.
  if (digits(s, i, 4) != 4 || i == s.size() || s[i] != '-') return false;
  ++i;
  if (digits(s, i, 2) == 0 || i == s.size() || s[i] != '-') return false;
  ++i;
  if (digits(s, i, 2) == 0) return false;
  if (i == s.size()) return true;
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
      ++i;
  } else {
    return false;
  }
  // The hour takes one or two digits; minutes and seconds below need exactly two each.
  if (digits(s, i, 2) == 0) return false;
  for (int part = 0; part < 2; ++part) {
    if (i == s.size() || s[i] != ':') return false;
    ++i;
    if (digits(s, i, 2) != 2) return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits(s, i);
  }
  // Blanks may precede a zone but cannot end the text: in "21:59:43 " the blank is skipped, no
  // zone follows, and the check below fails on the end.
  if (i == s.size()) return true;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
    ++i;
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i == s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  // Zone hours take one or two digits, as in "-5"; minutes, when a colon follows, take exactly
  // two.
  if (digits(s, i, 2) == 0) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (digits(s, i, 2) != 2) return false;
  }
  return i == s.size();
}

}  // namespace

std::string_view shortTag(Tag tag) {
  switch (tag) {
    case Tag::Null:
      return "!!null";
    case Tag::Bool:
      return "!!bool";
    case Tag::Int:
      return "!!int";
    case Tag::Float:
      return "!!float";
    case Tag::Str:
      return "!!str";
    case Tag::Timestamp:
      return "!!timestamp";
    case Tag::Binary:
      return "!!binary";
    case Tag::Merge:
      return "!!merge";
    case Tag::Map:
      return "!!map";
    case Tag::Seq:
      return "!!seq";
    case Tag::Other:
      break;
  }
  return "";
}

Tag resolvePlain(std::string_view text) {
  if (text.empty()) return Tag::Null;
  const char first = text[0];
  if (et::isAsciiDigit(first)) {
    // The timestamp check runs before the numeral checks because a date such as 2001-12-14 also
    // begins with a digit.
    if (isTimestamp(text)) return Tag::Timestamp;
    if (readInteger(text)) return Tag::Int;
    return readFloat(text) ? Tag::Float : Tag::Str;
  }
  switch (first) {
    case '+':
    case '-':
      if (readInteger(text)) return Tag::Int;
      // A sign that does not start an integer may still start a float such as -.5 or +.inf.
      [[fallthrough]];
    case '.':
      return readFloat(text) ? Tag::Float : Tag::Str;
    case '~':
      return text.size() == 1 ? Tag::Null : Tag::Str;
    case '<':
      return text == "<<" ? Tag::Merge : Tag::Str;
    case 'n':
    case 'N':
      if (text == "null" || text == "Null" || text == "NULL") return Tag::Null;
      // Any other n or N word goes on to the boolean check, which holds n, N, no, No and NO.
      break;
    default:
      break;
  }
  if (text.size() <= 5) {
    for (std::string_view word : kBoolWords) {
      if (text == word) return Tag::Bool;
    }
  }
  return Tag::Str;
}

Tag standardTag(std::string_view uri) {
  if (!uri.starts_with(kTagPrefix)) return Tag::Other;
  const std::string_view name = uri.substr(kTagPrefix.size());
  for (Tag tag : {Tag::Null, Tag::Bool, Tag::Int, Tag::Float, Tag::Str, Tag::Timestamp, Tag::Binary,
                  Tag::Merge, Tag::Map, Tag::Seq}) {
    // substr(2) drops the "!!", so "tag:yaml.org,2002:int" compares "int" with "int"; Other is not
    // in the list.
    if (shortTag(tag).substr(2) == name) return tag;
  }
  return Tag::Other;
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool looksSexagesimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size() || !et::isAsciiDigit(s[i])) return false;
  while (i < s.size() && (et::isAsciiDigit(s[i]) || s[i] == '_'))
    ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    const size_t start = i;
    digits(s, i, 2);
    // A group takes one or two digits, and a two-digit group must start with 0 to 5, so 1:60
    // fails; 1:300 reads 30 and then fails at the final check on the leftover 0.
    if (i == start || (i - start == 2 && s[start] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (et::isAsciiDigit(s[i]) || s[i] == '_'))
      ++i;
  }
  return i == s.size();
}

}  // namespace yaml
