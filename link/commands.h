#pragma once
// The amplifier link's commands by number. A part of the station asks for one
// by queueing its number (IncPNTIn_CMDLinear); the link's send state of the
// same number formats it and sends it. The numbers appear in traces and in the
// command ring, so they stay as they are; 2, 3, 25 and 31 are link states
// that send nothing.
namespace varno {

constexpr int kCmdVersion = 0;               // "VSM;"
constexpr int kCmdStatus = 1;                // "ST;": the poll
constexpr int kCmdTuneOn = 4;                // "TU1;"
constexpr int kCmdTuneOff = 5;               // "TU0;"
constexpr int kCmdTuneQuery = 6;             // "TU;"
constexpr int kCmdAntenna = 7;               // "SA%d;": numAntenna + 1
constexpr int kCmdFrequencyQuery = 8;        // "FM;": the measured frequency
constexpr int kCmdFrequency = 9;             // "FA%011lu;": the frequency to the micro
constexpr int kCmdTunerQuery = 10;           // "MT;"
constexpr int kCmdTuneWord = 11;             // "MT1%08X;": the tune word
constexpr int kCmdFrequencySensor = 12;      // "FS%01d%04d;": sensor input and period
constexpr int kCmdClearProtections = 13;     // "CPFFFF;"
constexpr int kCmdAttenuator = 14;           // "ATxx;": the operating attenuator
constexpr int kCmdAttenuatorTune = 15;       // "ATxx;": the tuning attenuator
constexpr int kCmdAttenuatorProtect = 16;    // "AT11;": both pads in
constexpr int kCmdProtectionOff = 17;        // "MP0;"
constexpr int kCmdProtectionOn = 18;         // "MP1;"
constexpr int kCmdOperate = 19;              // "AB0;": bypass off, the amplifier in line
constexpr int kCmdStandBy = 20;              // "AB1;": bypass on, the amplifier out of line
constexpr int kCmdAn = 21;                   // "AN%d;": the operate state
constexpr int kCmdThresholds = 22;           // "TS%04d%04d%04d%04d;": the band row's protections
constexpr int kCmdFan = 23;                  // "FN1%03d;": the amplifier fan
constexpr int kCmdPsParams = 24;             // "PS%04d%04d%04d%04d;"
constexpr int kCmdRelayQuery = 26;           // "SF;"
constexpr int kCmdTuneFromMemory = 27;       // "MT1%08X;": the antenna's stored tune word
constexpr int kCmdFilter = 28;               // "SF30000%02x;": the low-pass filter mask
constexpr int kCmdServiceMode = 29;          // "GS93490;"
constexpr int kCmdHoldMicroInReset = 30;     // "MR1;": the port goes to the firmware update
constexpr int kCmdArmResetWatch = 32;        // "MR0;"
constexpr int kCmdGmParams = 33;             // "GM%04d%04d;"
constexpr int kCmdGeneralSettingsQuery = 34;  // "GS;"
constexpr int kCmdWorkMode = 35;             // "GS%s;": the general settings with the work mode
constexpr int kCmdEepromPage0 = 36;          // "ER0000;"
constexpr int kCmdEepromPage1 = 37;          // "ER0001;"
constexpr int kCmdEepromPage2 = 38;          // "ER0002;"
constexpr int kCmdTunerBypass = 39;          // "MT1%08X;": the tune word with the bypass bit
constexpr int kCmdTunerClear = 40;           // "MT1%08X;": a cleared tune word
constexpr int kCmdCpuFan = 41;               // "FN1%03d;": the processor fan
constexpr int kCmdPowerMultiplier = 42;      // "CM%01.09f;"
constexpr int kCmdEepromPage3 = 43;          // "ER0003;"

}  // namespace varno
