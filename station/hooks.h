#pragma once
// Calls from a lower layer into a higher one. The link, the tables and the
// front panel sit below the tuner's automatic tune, the remote group and the
// start-up, and do not include them; where one of them must have a higher
// layer act (the reply decoder stepping a running automatic tune, an error
// reset restarting the remote workers, a bank change or a menu item saving the
// setup file) it calls the hook the record holds. The start-up fills the hooks
// with the record's defaults; a hook left empty does nothing (or answers the
// caller's fallback).
#include <string>
#include <utility>

namespace varno {

struct Works;

struct StationHooks {
  using Action = void (*)(Works&);
  // Tuner: one step of the running automatic tune; the stored tune of the
  // operating frequency into the tune word (the caller holds its semaphore).
  Action stepAutoTune = nullptr;
  void (*loadTuneFromMemory)(Works&, int antenna) = nullptr;
  // Start-up: queue the amplifier's start-up commands; rewrite the setup file.
  Action queueMicroStart = nullptr;
  Action saveSetup = nullptr;
  // Worker starters, each starting its worker when its setup flag allows.
  Action startAudioRead = nullptr;
  Action startAudioWrite = nullptr;
  Action startCat = nullptr;
  Action startReceiverFft = nullptr;
  Action startExtIo = nullptr;
  Action startCatSerial = nullptr;

  // Front panel: the setup file back to its defaults (written and read
  // again); the remote support shell; the remote group's server, start and stop.
  Action restoreDefaultSetup = nullptr;
  Action startSupportShell = nullptr;
  Action startRemoteServer = nullptr;
  Action startRemoteGroup = nullptr;
  Action stopRemoteGroup = nullptr;
  // Whether remote operation can start: 0 yes, else what is missing; and the
  // number of the transceiver's sound interfaces found.
  int (*remoteDevicesMissing)(Works&) = nullptr;
  int (*soundInterfaces)(Works&) = nullptr;
  // The menu's update items: confirm of the user-interface and of the firmware
  // update, and the line shown while the first is armed.
  Action confirmUiUpdate = nullptr;
  Action confirmFirmwareUpdate = nullptr;
  std::string (*uiUpdateMessage)(const Works&) = nullptr;
  // Rewrites the interfaces file from the menu's addresses and restarts the
  // network: 0, or -1 when nothing could be written.
  int (*saveLanSettings)(Works&) = nullptr;
};

// Calls hook when it is set.
template <class Hook, class... Args>
void callHook(Hook hook, Works& works, Args&&... args) {
  if (hook) hook(works, std::forward<Args>(args)...);
}
// hook's answer, or fallback when it is not set.
template <class Hook, class Result>
Result askHook(Hook hook, Works& works, Result fallback) {
  return hook ? hook(works) : fallback;
}

}  // namespace varno
