#pragma once
// The station's list of errors and warnings: up to 27 distinct codes in order
// of arrival, with the table of their flags and texts.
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

// End of the error reset, run by the first status reply after the reset commands were sent.
void GestErroreSerial(Works& works);
}  // namespace varno
