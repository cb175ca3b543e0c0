#pragma once
// Start-up and shutdown of the station: the defaults, the amplifier start-up
// commands, the worker starters, the remote group, the splash countdown and
// the front-panel micro mailbox.
#include <atomic>
#include <cstdint>
#include <functional>

namespace varno {

struct Works;

constexpr const char* kSwVersion = "00.064";

// Module state of start-up.
extern std::atomic<int> waitZOL;          // splash seconds
extern std::atomic<int> startInitThread;  // 1 while the splash countdown runs
extern std::atomic<int> StepTune1;        // tuner step of the automatic tune

// The record's defaults, with the calls up the layers (works.hooks) and the
// pair's sink for the radios' frames (works.peerFrames).
void InitGlobalVar(Works& works);
// Queues the amplifier start-up commands.
void InitMicroCmd(Works& works);

// Worker starters: each starts its worker when its setup flag allows.
void StartThreadLinear(Works& works);
void StartThreadSoket(Works& works);
void StartThreadZOL(Works& works);
void StartThreadCAT(Works& works);
void StartThreadCATserial(Works& works);
void StartThreadAudioRead(Works& works);
void StartThreadAudioWrite(Works& works);
void StartZolReadFFT(Works& works);
void StartThreadLANinfo(Works& works);

// Start and stop the four remote-operation workers as a group.
void StartThreadCommRemote(Works& works);
void ExitThreadRemote(Works& works);

void LoadThread(Works& works);
void LANInfoThread(Works& works);

// The whole life of the station on an empty record: start-up, the wait for
// works.running to drop, the closing screen and the joins. onStarted, when
// given, is called once start-up is complete. Returns the process exit status:
// 0 after an orderly shutdown, 1 when the frame buffer cannot be opened.
int runStation(Works& works, const std::function<void(Works&)>& onStarted = {});

}  // namespace varno
