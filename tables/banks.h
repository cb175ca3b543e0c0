#pragma once
// Memory banks, their antenna tables and the station name.
namespace varno {
struct Works;
int LoadNameVARNO(Works& works);
int LoadAllBankTable(Works& works, int bank);
}  // namespace varno
