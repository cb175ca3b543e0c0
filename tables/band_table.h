#pragma once
// The band configuration table (/opt/set/config.txt) and the receive filter
// table (/opt/set/filter.txt), and the lookups that map the frequency onto them.
#include <cstdint>

namespace varno {

struct Works;

// Reads config.txt into bandTab/bandRows (no table when it is missing). Returns the row count.
int ReadConfigFile(Works& works);
// Reads filter.txt into filterTab; rows the file lacks are disabled. Returns the rows read.
int LoadTabFiltri(Works& works);
// Writes filterTab back to filter.txt (header and the 8 rows). Returns 0 or -1.
int SaveTabFiltri(Works& works);

// The band row containing f: the first row whose fStart <= f below the next
// row's fStart. The last row only closes the range; -1 when no row contains f.
int SearchBandRow(const Works& works, uint32_t f);
// Calibration coefficient for freq: kind 0 forward, 1 reflected, 2 input, 3 directivity.
float SearchK(const Works& works, int kind);
// Queues the band row's protection thresholds when the row changed.
void SearchCambioSoglie_TS(Works& works);
// Selects the first enabled low-pass filter whose range holds freq.
void SetFilterFromfreq(Works& works);
// Enables (1) or disables (0) the filter of row filterSel, reselects the filter, saves the file.
void EnDisFilter(Works& works, int value);

}  // namespace varno
