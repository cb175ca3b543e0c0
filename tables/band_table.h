#pragma once
// The band configuration table (/opt/set/config.txt) and the receive filter
// table (/opt/set/filter.txt), and the lookups that map the frequency onto them.
namespace varno {
struct Works;
int ReadConfigFile(Works& works);
int LoadTabFiltri(Works& works);
// Queues the band row's protection thresholds when the row changed.
void SearchCambioSoglie_TS(Works& works);
}  // namespace varno
