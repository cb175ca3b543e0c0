#pragma once
// The station's list of errors and warnings: up to 27 distinct codes in order
// of arrival, with the table of their flags and texts.
#include <cstddef>
#include <string>
#include <string_view>

namespace varno {
struct Works;

// Fills works.errTab from the table of codes (done once at start, with the screens).
void fillErrorTable(Works& works);

// Records code unless errors are masked or it is already listed; raising a
// protection or a temporary warning sets its bit in errFlags.
void AddErrore(Works& works, int code);
// Removes code (code 25, the EXT IO port error, is never removed).
void DeleteErrore(Works& works, int code);
bool ExistError(const Works& works, int code);
// The first listed code, or -1 when the list is empty.
int ExistAnError(const Works& works);

// The texts the link rewrites while other threads read them (line 2 of
// errors 4 and 15, microVersion, the EEPROM pages, generalSettings) are
// written and read only through these, under the error-list lock.
// Stores at most fieldSize - 1 bytes of text and a terminating NUL.
void setLinkText(char* field, size_t fieldSize, std::string_view text);
// A copy of the field's text, up to its NUL.
std::string linkText(const char* field, size_t fieldSize);

template <size_t N>
void setLinkText(char (&field)[N], std::string_view text) {
  setLinkText(field, N, text);
}
template <size_t N>
std::string linkText(const char (&field)[N]) {
  return linkText(field, N);
}

// End of the error reset, run by the first status reply after the reset commands were sent.
void GestErroreSerial(Works& works);
}  // namespace varno
