#pragma once
// Memory banks: per bank a work mode (where the operating frequency comes
// from), an antenna table that says per band which antenna, attenuator, tuner
// bypass and amplifier state to use, and three tune memories. Also the bank
// file operations of the menus and the station name.
#include <cstdint>
#include <string>

#include "station/table_fields.h"

namespace varno {

struct Works;

// A copy of the antenna table, taken under its lock.
struct AntennaTable {
  AntennaRow rows[kAntennaRows];
  int count = 0;
};
AntennaTable antennaTable(const Works& works);

constexpr int kWorkModes = 3;  // 0 Generic (amplifier counter), 1 ZURZOL (EXT IO), 2 FT-817 (serial CAT)
// Labels of the work modes, as the antenna and interface menu shows them.
extern const char MODEwork[kWorkModes][8];

// Kinds of bank file for DeleteFileConf: 0..2 the tune memory of antenna kind+1.
constexpr int kBankFileAntenna = 3;
constexpr int kBankFileKinds = 4;

// The station path of the antenna file of a bank ("antenna.txt" for bank 0 and above 19).
std::string antennaFilePath(int bank);

// Antenna file, tune memories and work mode of the bank; starts the worker of its mode.
void LoadAllBankTable(Works& works, int bank);
// Reads the bank's antenna file into antTab; returns the work mode of its header.
int LoadTabConfig(Works& works, int bank);
// Writes antTab under the bank, headed by the current work mode. 0 or -1.
int SaveTabConfig(Works& works, int bank);
// The default rows; full = false resets only the names and ranges.
void InitTabAntenna(Works& works, bool full);
// Applies the antenna-table row of the current frequency (antenna, tuner, amplifier, attenuator).
void GestioneAntennaAutomatica(Works& works);
// Records the present antenna, tuner bypass, attenuator and operate state in
// the row of the current frequency and saves the bank's file.
void SaveToBank(Works& works, int bank, int antenna);
// Edits the selected cell (antRowSel, antColSel) of the antenna menu; down = 1 lowers.
void ModifytabAntenna(Works& works, int down);
// Next bank (wrapping at maxBank); saves the setup and loads the bank.
void ChangeBanco(Works& works);
// Next work mode; starts its worker and rewrites the bank's file.
void ChangeInterfaceBanco(Works& works);
// Starts and stops the frequency-source workers for modeWorkIdx.
void SetModeWorkIDX(Works& works);
// Deletes one file of a bank (kinds as above). 0 or -1.
int DeleteFileConf(Works& works, int bank, int kind);
// Copies the antenna table (with its work mode) and the three tune memories
// of bank `from` to bank `to`; the current bank stays loaded.
void copyBank(Works& works, int from, int to);
// Deletes the four files of a bank (of every bank when bank is maxBank) and
// reloads the current bank, which is applied again at the next tick.
void deleteBank(Works& works, int bank);
// stationName := the last line of /opt/set/name.txt (empty when missing). Returns its length.
int LoadNameVARNO(Works& works);

}  // namespace varno
