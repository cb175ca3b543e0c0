#pragma once
// LAN status, published-version check and the boot-time update worker, and
// the two update actions of the parameter menu.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace varno {

struct Works;

// The query program that reports the published user-interface package.
constexpr const char* kVersionQueryCommand = "my_tavo";
// The external installer of a newer user interface.
constexpr const char* kUiInstallerCommand = "/opt/Varno/getpack.sh";
// Time limits: the query asks a server on the network; the installer announces
// "max 5 min" before the reset.
constexpr plat::ShellLimit kVersionQueryLimit{60 * 1000};
constexpr plat::ShellLimit kUiInstallerLimit{10 * 60 * 1000};

// The first line of the query program: the published user-interface version
// and the amplifier firmware version it needs.
struct PublishedVersion {
  int uiMajor = 0, uiMinor = 0;
  int fwMajor = 0, fwMinor = 0;
};
// Reads "MM.mmm   FFF.fff" (two-digit major, separator, three-digit minor,
// blanks, three-digit major, one separator, three-digit minor). False when the
// line does not have that shape.
bool parsePublishedVersion(std::string_view line, PublishedVersion& out);
// updateFlag for a published version: 0 when it is not newer than own
// (swVersion "00.064"), 1 when newer and the amplifier firmware (microVersion
// "001.023") is the one it needs, 2 when newer and the firmware must be
// updated first.
uint8_t updateFlagFor(const PublishedVersion& published, std::string_view swVersion, std::string_view microVersion);

// Runs the query program and sets statusText, updateFlag, webFwMajor and
// webFwMinor (run by LANInfoThread).
void ReadLANconnection(Works& works);
// A copy of statusText, consistent while ReadLANconnection rewrites it.
std::string statusTextCopy(const Works& works);
// The boot worker: 30 s after start it removes the marker file /opt/good.
void AggFWThread(Works& works);

// Confirm of the menu item "Software Update (UI)": with bit 3 of fwUpdateFlags
// set it sets bit 3 of keyFlags and, when a newer package fits the firmware
// (updateFlag 1), starts the installer.
void confirmUiUpdate(Works& works);
// The line the menu shows while bit 3 of keyFlags is set.
std::string UiUpdateMessage(const Works& works);
// Confirm of the menu item "Firmware Update": with bit 0 of fwUpdateFlags set
// it asks the link to hold the micro in reset (MR1); with bit 0 clear it drops
// the held-in-reset state (bit 2).
void confirmFirmwareUpdate(Works& works);

}  // namespace varno
