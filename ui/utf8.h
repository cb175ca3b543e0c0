#pragma once
// UTF-8 decoding for the panel's texts. Every call consumes at least one byte;
// a malformed sequence becomes one invalid character (codepoint 0).
#include <cstddef>
#include <cstdint>

namespace varno {

// Decodes the character at bytes[position]: returns 1 and advances position
// when a character (possibly invalid) was consumed, -1 at the end.
int utf8_get_next_char(const uint8_t* bytes, size_t length, size_t& position, bool& valid, uint32_t& codepoint);

// Number of characters, each invalid sequence counting as one.
size_t utf8_length(const uint8_t* bytes, size_t length);

}  // namespace varno
