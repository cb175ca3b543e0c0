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

// Queues the band row's protection thresholds when the row changed.
void SearchCambioSoglie_TS(Works& works);
// Selects the first enabled low-pass filter whose range holds freq.
void SetFilterFromfreq(Works& works);
// Enables (1) or disables (0) the filter of row filterSel, reselects the filter, saves the file.
void EnDisFilter(Works& works, int value);

}  // namespace varno
