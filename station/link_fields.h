#pragma once
// Station-record fields of the amplifier link: the command ring, the retry
// bookkeeping, the decoded replies and telemetry, the metering, the error list
// and the fans. The link thread writes the reply fields; the screens, the
// supervisor loop and the remote sender read them.
#include <atomic>
#include <cstdint>
#include <vector>

namespace varno {

constexpr int kCmdRingSize = 30;
constexpr int kErrorCodes = 27;

// One entry of the error table: how the error box looks and its two lines.
struct ErrorDescriptor {
  uint8_t flags = 0;  // bit 0 red, bit 1 protection, bit 2 temporary warning
  char line1[30] = {};
  char line2[30] = {};
};

// One step of the fan table: at or above temp degrees Celsius the fan runs at percent.
struct FanStep {
  float temp = 0;
  int percent = 0;
};

struct LinkFields {
  std::atomic<int> linFD{-1};  // the micro's serial port

  // Command ring: producers in any thread, the link thread consumes.
  std::atomic<int> cmdRing[kCmdRingSize] = {};
  std::atomic<int> cmdRingWr{0};
  std::atomic<int> cmdRingRd{0};
  std::atomic<int> cmdRingDrain{0};  // 1: send the queued commands back to back

  // Retry bookkeeping of the link.
  std::atomic<char> lastCmd[2] = {};   // letters of the command last sent
  std::atomic<int> lastCmdState{0};    // link state that sent it
  std::atomic<int> retryCount{0};      // consecutive retries of the current command
  std::atomic<int> retryTotal{0};      // all retries since start
  std::atomic<int> linkRestarts{0};    // commands given up
  std::atomic<int> commErrHoldoff{0};  // ms until error 4 may be raised again

  // Status reply.
  std::atomic<uint8_t> stStatus1{0};  // bit 0 AN state, bits 3..2 attenuator pads
  std::atomic<uint8_t> stStatus2{0};  // bit 0 TX, 1 high SWR, 2 hold protection, 3 bypassed
  std::atomic<uint8_t> stProt{0};     // protection byte, bit 7 micro was reset
  std::atomic<uint16_t> rawPw{0};     // ADC counts of input, forward, reflected power
  std::atomic<uint16_t> rawFwd{0};
  std::atomic<uint16_t> rawRefl{0};
  std::atomic<float> pwrIn{0};  // watts
  std::atomic<float> pwrFwd{0};
  std::atomic<float> pwrRefl{0};
  std::atomic<float> swr{0};        // 1..100, 100 = no valid ratio
  std::atomic<float> pwrPeakIn{0};  // watts, from the peak field
  std::atomic<float> rawCurrent{0};  // PA current ADC count
  std::atomic<float> tempPa1{0};     // degrees Celsius, smoothed
  std::atomic<float> tempPa2{0};

  // Identity and settings read from the micro (written by the link thread only).
  char microVersion[8] = {};
  char eeprom0[33] = {};
  char eeprom1[33] = {};
  std::atomic<uint8_t> modelCode{0};
  std::atomic<uint8_t> modelVariant{0};  // '1' marks the high-power variant
  std::atomic<double> pwrMultiplier{0.0};
  char generalSettings[11] = {};

  // Other replies.
  std::atomic<int> freqMeter{0};  // Hz, measured by the micro
  std::atomic<uint8_t> tuneReply{0};
  std::atomic<int> anValue{0};
  std::atomic<uint8_t> anFlags{0};
  std::atomic<uint8_t> attAck{0};    // value of the last AT reply
  std::atomic<uint8_t> attLabel{0};  // attenuator label index, 4 = "StBy"
  std::atomic<uint8_t> bypassState{0};  // reported by the micro
  std::atomic<uint8_t> bypassCmd{0};    // last commanded
  std::atomic<uint8_t> microResetFlags{0};  // bit 0 watch armed, bit 1 error raised

  // Metering: peak hold of the forward meter and of the second meter.
  std::atomic<float> peakFwd{0};
  std::atomic<int> peakHoldFwd{0};
  std::atomic<float> peak2{0};
  std::atomic<int> peakHold2{0};
  std::atomic<uint8_t> paVoltAdc{0};  // PA supply voltage count, front-panel ADC channel 3

  // Errors.
  ErrorDescriptor errTab[kErrorCodes];
  std::atomic<int> errList[kErrorCodes] = {};  // codes in order of arrival
  std::atomic<int> errCount{0};
  std::atomic<uint8_t> errFlags{0};       // bit 0 protection, 1 display cleared, 2 warnings
  std::atomic<uint8_t> errResetPhase{0};  // 0 idle, 1 reset queued, 2 all sent
  std::atomic<uint8_t> errorsMasked{0};   // bit 0: nothing is recorded

  // Fans.
  std::atomic<int> fanPercent{0};
  std::atomic<int> fanPercentSent{0};
  std::atomic<int> cpuFanPercent{0};
  std::atomic<int> cpuFanPercentSent{0};
  std::atomic<int> fanCmdPending{0};  // 1 while a fan command is queued and not sent
  std::atomic<int> fanLastSent{0};    // percent of the last fan command sent
  std::atomic<uint8_t> tempLogActive{0};  // the temperature log was restarted in this run
  // Fan table (/opt/set/ventola.txt) in file order: filled before the workers
  // start, read-only afterwards.
  std::vector<FanStep> fanTab;
};

}  // namespace varno
