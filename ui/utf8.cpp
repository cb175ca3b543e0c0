#include "ui/utf8.h"

namespace varno {

namespace {

bool isContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

int utf8_get_next_char(const uint8_t* bytes, size_t length, size_t& position, bool& valid, uint32_t& codepoint) {
  valid = false;
  codepoint = 0;
  if (position >= length) return -1;
  const uint8_t* b = bytes + position;
  const size_t n = length - position;
  size_t used = 1;  // an invalid lead byte, unless a rule below says otherwise

  if (b[0] < 0x80) {
    valid = true;
    codepoint = b[0];
  } else if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    if (n > 1 && isContinuation(b[1])) {
      valid = true;
      codepoint = uint32_t(b[0] & 0x1F) << 6 | (b[1] & 0x3F);
      used = 2;
    }
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    // E0 must not start an overlong form, ED must not start a surrogate.
    const uint8_t low = b[0] == 0xE0 ? 0xA0 : 0x80;
    const uint8_t high = b[0] == 0xED ? 0x9F : 0xBF;
    if (n >= 2 && b[1] >= low && b[1] <= high) {
      if (n > 2 && isContinuation(b[2])) {
        valid = true;
        codepoint = uint32_t(b[0] & 0x1F) << 12 | uint32_t(b[1] & 0x3F) << 6 | (b[2] & 0x3F);
        used = 3;
      } else {
        used = 2;
      }
    }
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    // F0 must not start an overlong form, F4 must stay at or below U+10FFFF.
    const uint8_t low = b[0] == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = b[0] == 0xF4 ? 0x8F : 0xBF;
    if (n >= 2 && b[1] >= low && b[1] <= high) {
      if (n > 2 && isContinuation(b[2])) {
        if (n > 3 && isContinuation(b[3])) {
          valid = true;
          codepoint = uint32_t(b[0] & 7) << 18 | uint32_t(b[1] & 0x3F) << 12 | uint32_t(b[2] & 0x3F) << 6 |
                      (b[3] & 0x3F);
          used = 4;
        } else {
          used = 3;
        }
      } else {
        used = 2;
      }
    }
  }
  position += used;
  return 1;
}

size_t utf8_length(const uint8_t* bytes, size_t length) {
  size_t count = 0;
  size_t position = 0;
  bool valid = false;
  uint32_t codepoint = 0;
  while (utf8_get_next_char(bytes, length, position, valid, codepoint) == 1) ++count;
  return count;
}

}  // namespace varno
