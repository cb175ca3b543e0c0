#pragma once
// LAN status, published-version check and the boot-time update worker.
namespace varno {
struct Works;
void ReadLANconnection(Works& works);
void AggFWThread(Works& works);
// The user-interface update item of the parameter menu confirmed: armed (bit 3
// of fwUpdateFlags), shows the update state and, when the published package
// fits the amplifier's firmware, runs the installer; disarmed, nothing.
void confirmUiUpdate(Works& works);
// The firmware update item confirmed: armed (bit 0), holds the amplifier
// micro in reset for the flashing tool; disarmed, drops the reset hold (bit 2).
void confirmFirmwareUpdate(Works& works);
}  // namespace varno
