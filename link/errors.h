#pragma once
// The station's list of errors and warnings: up to 27 distinct codes in order
// of arrival, with the table of their flags and texts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varno {
struct Works;
struct ErrorDescriptor;

// Fills works.errTab from the table of codes (done once at start, with the screens).
void fillErrorTable(Works& works);

// Records code unless errors are masked or it is already listed; raising a
// protection or a temporary warning sets its bit in errFlags.
void AddErrore(Works& works, int code);
// Removes code (code 25, the EXT IO port error, is never removed).
void DeleteErrore(Works& works, int code);
// Removes the EXT IO port's open error once the port opened (or its worker
// ended): the one code DeleteErrore and the reset keys leave listed.
void DeleteExtIoOpenError(Works& works);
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

// The listed codes in order of arrival (a consistent copy).
std::vector<int> listedErrors(const Works& works);
// True when a code other than the temperature alarms and warnings (2, 22, 23,
// 24) is listed: the main screen then offers the reset key.
bool VerifyError(const Works& works);
// Removes every listed temporary warning.
void VerifyWarningTemporanei(Works& works);
// Removes every listed code but the EXT IO port error.
void VerifyWarningTemporaneiDopoResetBias(Works& works);
// Queues the protection reset: clear protections (when the micro reports one
// or high SWR), the start-up list (after a micro reset), protection mode off,
// the current bypass state, the current attenuator.
void ResetBiasCmd(Works& works);
// The user cleared the display: flag it and drop the tune results.
void ClearDisplayError(Works& works);
// With any error listed: the protection reset, then the list emptied.
void VerificaEsistonoErrori(Works& works);
// End of the error reset, run by the first status reply after the reset commands were sent.
void GestErroreSerial(Works& works);
// The error-reset key: with a protection active, queues the reset commands
// to be sent back to back and starts the reset sequence.
void GestErrore(Works& works);
// Restarts the remote workers that stopped, when the remote group is on and marked for restart.
void GestErroreRemote(Works& works);
// The error-reset key from key dispatch: 1 when handled.
int GPIO_Errori(Works& works);

// The texts and flags of the error at list position `position`, taken under
// the list's lock (texts NUL-terminated); false when no valid error is there.
bool activeErrorBox(const Works& works, int position, ErrorDescriptor& box);
}  // namespace varno
