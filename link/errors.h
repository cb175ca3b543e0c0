#pragma once
// The station's list of errors and warnings.
namespace varno {
struct Works;
void AddErrore(Works& works, int code);
void DeleteErrore(Works& works, int code);
bool ExistError(const Works& works, int code);
// End of the error reset, run by the first status reply after the reset commands were sent.
void GestErroreSerial(Works& works);
}  // namespace varno
