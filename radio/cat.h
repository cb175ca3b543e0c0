#pragma once
// The CAT port worker and the serial CAT (FT-817) worker.
namespace varno {
struct Works;
void Cat(Works& works);
void CatSerial(Works& works);
// Closes the CAT port and marks the CAT function failed.
void ExitCAT(Works& works);
// Finds and opens the transceiver's CAT device: 0 (catFD set) or -1.
int VerifyCAT(Works& works);
}  // namespace varno
