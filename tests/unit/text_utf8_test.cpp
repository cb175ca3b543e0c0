// UTF-8 decoding of the panel's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/utf8.h"

namespace varno::test {
namespace {

// Records one decoder step. The defaulted equality lets whole vectors of steps be compared in one
// expectation.
struct Decoded {
  bool valid;
  uint32_t codepoint;
  size_t consumed;
  bool operator==(const Decoded&) const = default;
};

// Calls the decoder until it stops returning 1 and records how far each call moved the position.
// The code point starts at 99, so a 0 in an invalid step was written by the decoder.
std::vector<Decoded> decodeAll(const std::string& s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  std::vector<Decoded> out;
  size_t position = 0;
  bool valid = true;
  uint32_t codepoint = 99;
  for (size_t before = 0; utf8_get_next_char(bytes, s.size(), position, valid, codepoint) == 1; before = position)
    out.push_back({valid, codepoint, position - before});
  // The decoder must stop exactly at the end: it must neither stall early nor run past the last
  // byte.
  EXPECT_EQ(position, s.size());
  return out;
}

TEST(Utf8, DecodesAndRejectsSequences) {
  // A rejected single byte comes back invalid with code point 0. Leads that cannot start a valid
  // sequence (overlong, surrogate, above U+10FFFF, F5 and up) are dropped one byte at a time. A
  // sound prefix that is cut short is consumed as one unit, as E2 82 gives one step of two bytes.
  const Decoded bad1{false, 0, 1};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Decoded> chars;
  } cases[] = {
      {"ascii", "aZ", {{true, 'a', 1}, {true, 'Z', 1}}},
      {"two bytes", "\xC3\xA9", {{true, 0xE9, 2}}},
      {"lone lead at the end", "a\xC3", {{true, 'a', 1}, bad1}},
      {"lead without continuation", "\xC3" "A", {bad1, {true, 'A', 1}}},
      {"continuation alone", "\x80", {bad1}},
      {"overlong lead C0", "\xC0\xAF", {bad1, bad1}},
      {"three bytes", "\xE2\x82\xAC", {{true, 0x20AC, 3}}},
      {"overlong three", "\xE0\x80\x80", {bad1, bad1, bad1}},
      {"surrogate", "\xED\xA0\x80", {bad1, bad1, bad1}},
      {"three cut after two", "\xE2\x82", {{false, 0, 2}}},
      {"three with bad third", "\xE2\x82" "A", {{false, 0, 2}, {true, 'A', 1}}},
      {"E lead alone", "\xE2", {bad1}},
      {"four bytes", "\xF0\x9F\x98\x80", {{true, 0x1F600, 4}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {bad1, bad1, bad1, bad1}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {{true, 0x10FFFF, 4}}},
      {"overlong four", "\xF0\x80\x80\x80", {bad1, bad1, bad1, bad1}},
      {"four cut after three", "\xF0\x9F\x98", {{false, 0, 3}}},
      {"four with bad third", "\xF0\x9F" "A", {{false, 0, 2}, {true, 'A', 1}}},
      {"F5 and above", "\xF5\xFF", {bad1, bad1}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.chars) << c.name;
}

// At the end of the text the call returns -1 and leaves the position where it was.
TEST(Utf8, EndOfTextConsumesNothing) {
  const uint8_t text[] = {'a'};
  size_t position = 1;
  bool valid = true;
  uint32_t codepoint = 7;
  EXPECT_EQ(utf8_get_next_char(text, 1, position, valid, codepoint), -1);
  EXPECT_EQ(position, 1u);
}

// Counts follow the decoder's steps: E2 82 is one character because its two bytes are consumed
// together, while E0 80 80 is three because each byte is rejected on its own.
TEST(Utf8, LengthCountsInvalidSequencesAsOne) {
  struct Case {
    std::string bytes;
    size_t length;
  } cases[] = {{"abc", 3}, {"", 0}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xE2\x82", 1}, {"\xE0\x80\x80", 3}};
  for (const Case& c : cases)
    EXPECT_EQ(utf8_length(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.length) << c.bytes;
}

}  // namespace
}  // namespace varno::test
