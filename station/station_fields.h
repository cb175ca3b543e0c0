#pragma once
// Station-record fields of start-up and supervision: life cycle, identity,
// devices, the shared locks and buffers, the supervisor and the front-panel
// micro mailbox.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "station/hooks.h"
#include "station/run_flag.h"

namespace varno {

struct FbInfo;
struct SetupRecord;
struct TrxParams;

// Two plot buffers of 1024 words each (spectrum lines).
struct PlotBuffers {
  int32_t plot1[1024];
  int32_t plot2[1024];
};

struct StationFields {
  // Life cycle.
  RunFlag running;  // 1 while the station runs; workers with nothing to do sleep on it
  std::atomic<int> fatalError{0};
  char fatalText[128] = {};
  std::atomic<uint8_t> loadDone{0};  // the start-up splash has ended
  // Start-up has started every worker: a radio port missing when its worker
  // starts later (a work mode switched on) is an outage the worker waits out,
  // not a start-up error.
  std::atomic<uint8_t> workersStarted{0};
  StationHooks hooks;  // calls up the layers, filled at start-up
  // bit 0 firmware update armed, 1 remote support on, 2 micro held in reset, 3 UI update armed
  std::atomic<uint8_t> fwUpdateFlags{0};

  // Identity.
  char swVersion[16] = {};

  // Devices and the shared locks and buffers (owned by main).
  std::atomic<int> catFD{0};     // CAT port (the WebSocket server writes to it)
  std::atomic<int> serFD{0};     // EXT IO serial link
  std::atomic<int> catSerFD{0};  // serial CAT transceiver
  SetupRecord* setup = nullptr;
  std::mutex* wsMutex = nullptr;
  std::mutex* sendMutex = nullptr;
  std::mutex* trxMutex = nullptr;
  TrxParams* trxParams = nullptr;
  PlotBuffers* plotBufs = nullptr;

  // Supervisor.
  std::atomic<int> tickUs{0};
  std::atomic<uint32_t> framesShown{0};  // frames the supervisor has shown since start
  std::atomic<int64_t> startTime{0};  // last user activity, monotonic seconds
  std::atomic<uint8_t> reloadBg{0};
  std::atomic<uint8_t> saverOn{0};  // the screen saver picture is up
  char dateTime[80] = {};
  mutable std::mutex dateTimeMutex;  // the supervisor rewrites dateTime while others read it
  std::atomic<float> cpuTemp{0};
  std::atomic<float> gpuTemp{0};
  char statusText[32] = {};  // connection status shown in the status line
  std::atomic<uint8_t> updateFlag{0};  // 1 newer UI package, 2 it needs newer amplifier firmware first
  std::atomic<int> webFwMajor{0};      // amplifier firmware the published package needs
  std::atomic<int> webFwMinor{0};
  char stationName[100] = {};
  std::atomic<uint8_t> lanBusy{0};
  std::atomic<int64_t> lanTime{0};  // last LAN/update read, monotonic seconds
  // Meter needles (radians, 0 = straight up; positive to the left) and the
  // peak decay: ticks since the last decrement of each held peak.
  std::atomic<float> needleFwd{0};
  std::atomic<float> needle2{0};
  std::atomic<float> needleFwdPeak{0};
  std::atomic<float> needle2Peak{0};
  std::atomic<int> peakDecCntFwd{0};
  std::atomic<int> peakDecCnt2{0};
  std::atomic<double> tempLogMs{0};  // elapsed ms towards the next temperature log line

  // Remote group.
  std::atomic<int> remoteOn{0};
  std::atomic<int> remoteRestart{0};

  // Front-panel micro mailbox: a producer waits until tinyCmd is 0, then posts;
  // the GPIO worker takes the code and clears it.
  std::atomic<uint8_t> tinyCmd{0};
  std::atomic<uint8_t> tinyCmdCur{0};  // byte being sent, 255 = idle
  std::atomic<int> tinyPollIdx{0};     // next supply poll of the front-panel micro
  std::atomic<int> tinyPollCount{0};   // GPIO loops until the next exchange
  // Replies to 0xD0..0xD3: firmware version, 12 V, 15 V and amplifier supply readings.
  std::atomic<uint8_t> tinyReply[4] = {};
};

}  // namespace varno
