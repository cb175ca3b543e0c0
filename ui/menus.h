#pragma once
// The parameter menu (screens 1 and 2) and the full-screen tables it opens.
// SET on the main screen shows a scrolling list of 31 settings; ENTER opens
// the editor of the selected one, where -/+ change the value (and </> move
// the cursor inside a network address) and ENTER confirms, which writes the
// setup file (the interfaces file for the addresses). A few entries are
// actions: the filter table, factory default, remote service, the software
// and firmware updates, power-off.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "station/lan_addresses.h"

namespace varno {

struct Works;

struct MenuItem {
  char label[20];
  uint8_t readOnly;   // 1: ENTER does not open the editor
  uint8_t isAddress;  // 1: a dotted address edited octet by octet
};
struct MenuEntry {
  int32_t id;  // number shown before the title
  char title[20];
  MenuItem items[10];  // only item 0 is filled
  int32_t itemCount;
};
static_assert(sizeof(MenuEntry) == 248, "a menu entry is 248 bytes");

constexpr int kMenuEntries = 31;
// The menu table: filled once at start-up, read-only afterwards.
extern MenuEntry menuPar[kMenuEntries];

// Entries of the menu, by menuSel.
enum MenuEntryIndex : int {
  kMenuMaxBanks = 0,
  kMenuFilters = 1,
  kMenuUseMode = 2,
  kMenuLongPress = 3,
  kMenuScreensaver = 4,
  kMenuPeakOn = 5,
  kMenuPeakRelease = 6,
  kMenuTuneOn = 7,
  kMenuTuneAttenuator = 8,
  kMenuTargetSwr = 9,
  kMenuTuneTimeout = 10,
  kMenuAtuInstalled = 11,
  kMenuPowerUnits = 12,
  kMenuTempUnits = 13,
  kMenuRefLevel = 14,
  kMenuRefPos = 15,
  kMenuPointDiv = 16,
  kMenuOffset = 17,
  kMenuIp = 18,
  kMenuSubnet = 19,
  kMenuGateway = 20,
  kMenuDns = 21,
  kMenuAlarm1 = 22,
  kMenuAlarm2 = 23,
  kMenuFreqPeriod = 24,
  kMenuFactoryDefault = 25,
  kMenuRemoteService = 26,
  kMenuUiUpdate = 27,
  kMenuFirmwareUpdate = 28,
  kMenuPowerOff = 29,
  // Added after the original list, so the indices above keep their meaning.
  kMenuTuneSearch = 30,
};

// The octet under the cursor of each address editor.
extern std::atomic<int> CntIP, CntNetMask, CntGateway, CntDNS;

// Screen-saver delays in minutes and their menu labels, by saveScreenIdx.
constexpr int kSaveScreenChoices = 5;
extern const int SaveScreen[kSaveScreenChoices];
extern const char* const SaveScreenVal[kSaveScreenChoices];

// Keys of the parameter editor.
enum ParamKey : int { kParamConfirm = 0, kParamMinus = 1, kParamPlus = 2, kParamLeft = 3, kParamRight = 4 };

// Fills the menu table menuPar (start-up, from InitMenuNova).
void fillMenuTable(Works& works);
// Back to the menu's start-up state: the filter, factory-default and
// power-off choices off (start-up and tests).
void resetParameterMenu();

// Draws the menu, the antenna or filter table, the firmware-update notice or
// the status bar, as the current screen asks. Callers hold the display lock.
void DrawParameters(Works& works);
// Whether the selected menu item is edited octet by octet (a network address).
bool menuItemIsAddress(const Works& works);
// Whether ENTER on the selected menu item opens no editor.
bool menuItemIsReadOnly(const Works& works);

// One key of the parameter editor on entry menuSel (ParamKey); 1 asks a held
// key to repeat. Edits take effect at once; confirm stores them.
int ModifyParameter(Works& works, int key);
// One key of the address editor on bytes: minus and plus step the octet at
// index (wrapping 0 <-> 255), left and right move the index (wrapping 0 <-> 3).
// Returns the new index.
int ModifyIP(int action, int index, AddrBytes& bytes);
// The value text of an entry's item, as the menu shows it on the right.
std::string LoadParameterMenu(Works& works, int entry, int item);

// The three entries the list shows: previous, current, next (wrapping).
std::array<int, 3> visibleMenuEntries(const Works& works);
// The address as the editor draws it: the octets before the cursor, the
// cursor's octet, the octets after it.
std::array<std::string, 3> addressPieces(const AddrBytes& bytes, int cursor);

}  // namespace varno
