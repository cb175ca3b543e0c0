#include "main/station.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "control/control_port.h"
#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "link/linear.h"
#include "link/metering.h"
#include "main/network.h"
#include "main/setup.h"
#include "main/supervisor.h"
#include "main/update.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "platform/stop_signal.h"
#include "radio/cat.h"
#include "radio/cat_serial.h"
#include "radio/serial.h"
#include "radio/trx_params.h"
#include "remote/audio.h"
#include "remote/frames.h"
#include "remote/wsocket.h"
#include "sdr/zolread.h"
#include "station/workers.h"
#include "station/works.h"
#include "tables/band_table.h"
#include "tables/banks.h"
#include "tuner/autotune.h"
#include "tuner/tune_memory.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/input.h"
#include "ui/menus.h"
#include "ui/png.h"
#include "ui/screens.h"
#include "ui/spectrum.h"
#include "ui/text.h"
#include "web/config.h"
#include "web/panel_server.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

std::atomic<int> waitZOL{10};
std::atomic<int> startInitThread{0};
std::atomic<int> StepTune1{8};

namespace {

int64_t nowSeconds() { return static_cast<int64_t>(plat::nowMs() / 1000); }

struct FontSlot {
  int slot;
  const char* file;
  int size;
};

// Slot 3 stays empty and is never drawn with.
constexpr FontSlot kFonts[] = {
    {0, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24},
    {1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22},
    {2, "/opt/fonts/PTS55F_W.ttf", 22},
    {4, "/opt/fonts/PTS75F_W.ttf", 24},
    {5, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 8},
    {6, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14},
    {7, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24},
    {8, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20},
    {9, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 30},
    {10, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18},
    {11, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21},
};

// Makes the named picture the background and the back buffer. The caller holds the display lock.
void setBackgroundPicture(Works& works, const char* name) {
  std::snprintf(works.bgImage, sizeof works.bgImage, "%s", name);
  getPng(works, 1);
  fbSetBack(works.fb);
}

void showPicture(Works& works, const char* name) {
  DisplayLock lock(displayMutex);
  setBackgroundPicture(works, name);
  fbRealize(works.fb);
}

void createOpusCodec(Works& works) {
  int err = 0;
  works.opusEnc = opus_encoder_create(works.sampleRate, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || !works.opusEnc) {
    logErr("failed to create an encoder: %s", opus_strerror(err));
    works.opusEnc = nullptr;
    works.audioCompress = 0;
    return;
  }
  err = opus_encoder_ctl(works.opusEnc, OPUS_SET_BITRATE(works.audioCompress.load()));
  if (err < 0) {
    logErr("failed to set bitrate: %s", opus_strerror(err));
    opus_encoder_destroy(works.opusEnc);
    works.opusEnc = nullptr;
    works.audioCompress = 0;
    return;
  }
  works.opusDec = opus_decoder_create(works.sampleRate, 2, &err);
  if (err != OPUS_OK || !works.opusDec) {
    logErr("failed to create decoder: %s", opus_strerror(err));
    works.opusDec = nullptr;
    works.audioCompress = 0;
  }
}

void destroyOpusCodec(Works& works) {
  if (works.opusEnc) opus_encoder_destroy(works.opusEnc);
  if (works.opusDec) opus_decoder_destroy(works.opusDec);
  works.opusEnc = nullptr;
  works.opusDec = nullptr;
}

// The long-lived workers, in the order of the orderly stop. A worker runs
// while its setup flag holds one of `on`; it is started with its trace line,
// if any, and logged with its join message once joined.
struct WorkerRow {
  WorkerSlot& slot;
  std::atomic<char> SetupRecord::*flag;
  std::string_view on;     // the flag values it runs at: "12" for the socket, server or client
  void (*body)(Works&);     // nullptr: the socket, started by StartThreadSoket with the body of its mode
  const char* startTrace;   // nullptr: none
  const char* joinMessage;
};

const WorkerRow kWorkers[] = {
    {thrKey, &SetupRecord::EnableKeyb, "1", keyb, nullptr, "Communicator joined Key end"},
    {thrFFT, &SetupRecord::EnableFFT, "1", ZOLRead, nullptr, "Communicator joined FFT end"},
    {thrLeggi, &SetupRecord::EnableRead, "1", th_leggi, "Th_leggi start\n", "Communicator joined Touch end"},
    {thrScrivi, &SetupRecord::EnableWrite, "1", th_scrivi, "Th_scrivi start\n", "Communicator joined Spi end"},
    {thrWsock, &SetupRecord::WebSocket, "12", nullptr, nullptr, "Communicator joined Wsocket end"},
    {thrCat, &SetupRecord::EnableCAT, "1", Cat, "Cat.c start\n", "Communicator joined Cat end"},
    {thrCatSer, &SetupRecord::EnableCatSerial, "1", CatSerial, nullptr, "Communicator joined CatSerial end"},
    {thrSer, &SetupRecord::EnableExtIO, "1", Serial, "ZOLread start\n", "Communicator joined Serial end"},
    {thrLin, &SetupRecord::EnableLinear, "1", Linear, nullptr, "Communicator joined Linear end"},
    {thrTime, &SetupRecord::EnableTime, "1", timer, nullptr, "Communicator joined Time end"},
    {thrGPIO, &SetupRecord::EnableGPIO, "1", GPIO, nullptr, "Communicator joined GPIO end"},
};

// The remote-operation group, in the order it is started.
WorkerSlot* const kRemoteGroup[] = {&thrScrivi, &thrLeggi, &thrCat, &thrFFT};

const WorkerRow& workerRow(const WorkerSlot& slot) {
  for (const WorkerRow& row : kWorkers)
    if (&row.slot == &slot) return row;
  std::abort();  // every slot started through the table has a row
}

bool runs(const WorkerRow& row, const SetupRecord& s) {
  return row.on.find((s.*row.flag).load()) != std::string_view::npos;
}

// Starts the worker of a slot when its setup flag allows.
void startWorker(Works& works, WorkerSlot& slot) {
  const WorkerRow& row = workerRow(slot);
  if (!row.body || !runs(row, *works.setup)) return;
  if (row.startTrace) trace("%s", row.startTrace);
  // A start kept until the slot's last worker ended looks at the flag again then.
  row.slot.start([&works, &row] {
    if (runs(row, *works.setup)) row.body(works);
  });
}

// Joins a worker whose flag says it runs, with its log line.
void joinWorker(WorkerSlot& slot, bool flagSet, const char* message) {
  if (flagSet && slot.join()) logInfo("%s", message);
}

void closeStation(Works& works) {
  trace("Close..\n");
  {
    // Workers that draw are still running until they are joined below.
    DisplayLock lock(displayMutex);
    setBackgroundPicture(works, "start");
    putString(9, 330, 400, "Error! Close Program! Restart hw.", 255, 255, 255, works.fb, 0, 0, 0, 0);
    fbRealize(works.fb);
    works.fb->frozen = true;  // a worker's last frame must not cover the message
  }
  plat::sequencePauseMs(2000);

  logInfo("Communicator operations end");
  wakeAudioWorkers();
  // A site program still running (a hung my_tavo, the installer) would hold
  // its worker, and the stop, until its time limit.
  plat::endShellCommands();
  SetupRecord& s = *works.setup;
  for (const WorkerRow& row : kWorkers) joinWorker(row.slot, runs(row, s), row.joinMessage);
  joinWorker(thrWeb, true, "Communicator joined WebPanel end");
  // Workers stopped earlier by their flag, and the short-lived ones, have ended
  // on their own; collect them so that no thread outlives the record.
  for (const WorkerRow& row : kWorkers) row.slot.join();
  for (WorkerSlot* slot : {&thInit, &thDebug, &thAggFw, &thrControl, &thrUiInstaller, &thrSupportShell, &thrLanRestart})
    slot->join();

  if (works.audioCompress > 0) destroyOpusCodec(works);
  fbClose(works.fb);
  works.fb = nullptr;
  trace("Closed!\n");
}

}  // namespace

void InitGlobalVar(Works& w) {
  w.peerFrames = &pairFrameSink();  // the pair takes what the radio links and the receiver hand over
  w.hooks.stepAutoTune = TuneTask;
  w.hooks.loadTuneFromMemory = LoadTuneFromMEM;
  w.hooks.queueMicroStart = InitMicroCmd;
  w.hooks.saveSetup = writeSetup;
  w.hooks.startAudioRead = StartThreadAudioRead;
  w.hooks.startAudioWrite = StartThreadAudioWrite;
  w.hooks.startCat = StartThreadCAT;
  w.hooks.startReceiverFft = StartZolReadFFT;
  w.hooks.startExtIo = StartThreadZOL;
  w.hooks.startCatSerial = StartThreadCATserial;
  w.hooks.restoreDefaultSetup = [](Works& works) {
    initSetup(works);
    writeSetup(works);
    readSetup(works);
  };
  w.hooks.startSupportShell = RemoteConnection;
  w.hooks.startRemoteServer = StartThreadSoket;
  w.hooks.startRemoteGroup = StartThreadCommRemote;
  w.hooks.stopRemoteGroup = ExitThreadRemote;
  w.hooks.remoteDevicesMissing = Find_Remote_Settings;
  w.hooks.soundInterfaces = Get_AudioZOL;
  w.hooks.confirmUiUpdate = confirmUiUpdate;
  w.hooks.confirmFirmwareUpdate = confirmFirmwareUpdate;
  w.hooks.uiUpdateMessage = UiUpdateMessage;
  w.hooks.saveLanSettings = SaveLanParam;
  w.running = 1;
  w.reloadBg = 1;
  w.modelCode = 0xff;
  w.modelVariant = 0xff;
  w.tcpPort = 6666;
  w.wsSock = -1;
  w.wsConnected = 0;
  w.audioPeriod = 240;
  w.audioFormat = 2;  // SND_PCM_FORMAT_S16_LE
  w.sampleRate = 48000;
  w.audioBuffers = 20;
  w.tickUs = 40000;
  w.meterPage = 1;
  w.freq = 14070000;
  w.lastFreq = 14070000;
  w.spanHz = 160000;
  w.freqPeriodTime = 10;
  w.thrPwin = 4095;
  w.thrFwd = 4095;
  w.thrRefl = 1500;
  w.thrCurrent = 3700;
  w.tinyCmdCur = 0xB0;
  w.maxTemperature = 60.0f;
  w.maxTemperature2 = 80.0f;
  w.maxTempAllowed = 60;
  w.psPar1 = 1;
  w.psPar2 = 1000;
  w.gmPar1 = 2;
  w.gmPar2 = 100;
  w.isteresi1 = 1;
  w.isteresi2 = 1;
  w.bandIdx = -1;
  w.errorsMasked = 1;
  w.bypassState = 1;
  w.antColSel = -1;
  w.numBanco = 1;
  w.maxBank = 3;
  w.antCfgIdx = -1;
  w.modeWorkIdx = -1;
  w.pwrMultiplier = 1.0;
  w.fanPercentSent = -1;
  w.cpuPercVentola = 70;
  w.cpuTempVentola = 80;
  w.refPosPlot = 10;
  w.pointDivPlot = 10;
  w.setup->AutoTuneTipo = '0';

  TIME_LONG_PRESS = 0.5;
  number_ofStep_meter_FWD = 60;
  number_ofStep_meter_REFL = 60;
  number_ofStep_meter_SWR = 60;
  number_ofStep_meter_PW = 60;
  fattoremedia = 2;
  PeakDecrement = 1.0;
  PeakDecrementTime = 1;
  TimerPeakSec = 3000;
}

void InitMicroCmd(Works& works) {
  trace("Init CRT ... \n");
  for (int cmd : {kCmdVersion, kCmdEepromPage0, kCmdEepromPage1, kCmdEepromPage2, kCmdEepromPage3, kCmdProtectionOff})
    IncPNTIn_CMDLinear(cmd, works);
  works.bandIdx = -1;
  SearchCambioSoglie_TS(works);
  works.fanPercent = 100;
  works.fanPercentSent = works.fanPercent.load();
  for (int cmd : {kCmdFan, kCmdAn, kCmdAntenna, kCmdFrequencySensor, kCmdTuneWord, kCmdPsParams, kCmdGmParams,
                  kCmdGeneralSettingsQuery, kCmdClearProtections, kCmdArmResetWatch, kCmdPowerMultiplier})
    IncPNTIn_CMDLinear(cmd, works);
}

void StartThreadLinear(Works& works) { startWorker(works, thrLin); }

void StartThreadSoket(Works& works) {
  char mode = works.setup->WebSocket.load();
  if (mode == '1') {
    trace(">>>>>>>>>> SOCKET SERVER start\n");
    thrWsock.start([&works] { Wsocket(works); });
  } else if (mode == '2') {
    trace(">>>>>>>>>> SOCKET CLIENT start\n");
    thrWsock.start([&works] { Wclient(works); });
  }
}

void StartThreadZOL(Works& works) { startWorker(works, thrSer); }
void StartThreadCAT(Works& works) { startWorker(works, thrCat); }
void StartThreadCATserial(Works& works) { startWorker(works, thrCatSer); }
void StartThreadAudioRead(Works& works) { startWorker(works, thrLeggi); }
void StartThreadAudioWrite(Works& works) { startWorker(works, thrScrivi); }
void StartZolReadFFT(Works& works) { startWorker(works, thrFFT); }

void StartThreadLANinfo(Works& works) {
  thDebug.start([&works] { LANInfoThread(works); });
}

void StartThreadCommRemote(Works& works) {
  works.remoteRestart = 0;
  for (WorkerSlot* slot : kRemoteGroup) {
    std::atomic<char>& flag = (*works.setup).*workerRow(*slot).flag;
    if (flag.load() == '0') {
      flag = '1';
      startWorker(works, *slot);
    }
  }
  writeSetup(works);
  postTinyCmd(works, kTinyRemoteOn);
}

void ExitThreadRemote(Works& works) {
  for (WorkerSlot* slot : kRemoteGroup) (*works.setup).*workerRow(*slot).flag = '0';
  works.running.wakeAll();  // workers asleep on the run flag look at their own flag now
  wakeAudioWorkers();
  plat::sleepMs(500);
  for (int code : {9, 10, 5, 20}) DeleteErrore(works, code);
  writeSetup(works);
  postTinyCmd(works, kTinyRemoteOff);
  trace(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n");
}

void LoadThread(Works& works) {
  int counter = waitZOL;
  bool posted = false;
  while (startInitThread) {
    plat::sequencePauseMs(1000);
    char text[32];
    std::snprintf(text, sizeof text, "Loading ...%2d", counter);
    if (counter < 5 && !posted) {
      postTinyCmd(works, kTinySplash);
      posted = true;
    }
    {
      DisplayLock lock(displayMutex);
      fbSetBack(works.fb);
      putString(9, 300, 400, text, 255, 255, 255, works.fb, 0, 0, 0, 0);
      fbRealize(works.fb);
    }
    --counter;
    trace("Time %s..\n", text);
  }
  postTinyCmd(works, kTinySplash);
  works.loadDone = 1;
}

void LANInfoThread(Works& works) {
  works.lanBusy = 1;
  ReadLANconnection(works);
  works.lanTime = nowSeconds();
  works.lanBusy = 0;
}

int runStation(Works& works, const std::function<void(Works&)>& onStarted) {
  if (!plat::keepAllocatorSmall()) logErr("VARNO: the allocator's limits were not taken");
  // SIGTERM and SIGINT stop the station as F12 does; one that arrives during
  // start-up is kept until the wait below.
  plat::StopSignals stopSignals;
  // Banner and frame buffer.
  trace("START Main ----------------------------------------------------------------\n");
  trace("VARNO version %s\n", kSwVersion);
  logInfo("VARNO version %s", kSwVersion);
  FbInfo* fb = fbInit();
  if (!fb) {
    logErr("VARNO: no frame buffer on /dev/fb0, the station cannot start");
    std::fprintf(stderr, "VARNO: cannot open the frame buffer /dev/fb0: the station cannot start.\n");
    return 1;
  }

  // The record and main's own storage.
  std::snprintf(works.swVersion, sizeof works.swVersion, "%s", kSwVersion);
  works.fb = fb;
  cmdRingClear(works);
  works.microResetFlags = 0;
  works.loadDone = 0;
  SetupRecord setupRecord{};
  std::mutex wsMutex, sendMutex, trxMutex;
  TrxParams trxParams;
  auto plotBuffers = std::make_unique<PlotBuffers>();
  works.setup = &setupRecord;
  works.wsMutex = &wsMutex;
  works.sendMutex = &sendMutex;
  works.trxMutex = &trxMutex;
  works.trxParams = &trxParams;

  // Defaults and tables.
  InitGlobalVar(works);
  StepTune1 = 8;
  CntIP = CntDNS = CntNetMask = CntGateway = 3;
  ReadConfigFile(works);
  LoadNameVARNO(works);
  InitMicroCmd(works);
  ReadVentolaFile(works);
  LoadTabFiltri(works);
  readSetup(works);
  InitGrid(works);
  LoadAllBankTable(works, works.numBanco);
  trace("ModeWorkIdx %i \n", works.modeWorkIdx.load());

  // Plot buffers, network settings, fonts.
  std::memset(plotBuffers.get(), 0, sizeof(PlotBuffers));
  works.plotBufs = plotBuffers.get();
  ReadLanParam();
  for (const FontSlot& f : kFonts) TTFLoad(f.file, f.size, f.slot);

  // Push-buttons and the amplifier link.
  SetupRecord& s = setupRecord;
  startWorker(works, thrGPIO);
  plat::sequencePauseMs(1000);
  postTinyCmd(works, kTinyReboot);
  StartThreadLinear(works);
  plat::sequencePauseMs(1000);

  // Splash with its countdown.
  waitZOL = 10;
  works.startTime = nowSeconds();
  showPicture(works, works.modelVariant == '1' ? "start120" : "start");
  startInitThread = 1;
  thInit.start([&works] { LoadThread(works); });
  plat::sequencePauseMs(static_cast<unsigned>(waitZOL + 1) * 1000);
  startInitThread = 0;
  // The countdown ends its last turn before the main screen is drawn, so that
  // no "Loading ..." text lands on the main screen.
  thInit.join();

  // LAN and update readers, the main screen.
  StartThreadLANinfo(works);
  thAggFw.start([&works] { AggFWThread(works); });
  showPicture(works, "statusB");
  InitMenuNova(works);
  TrxParams params;  // zero-filled: no parameter copy has been made yet
  {
    DisplayLock lock(displayMutex);
    LoadButtons(works, params);
  }
  getParameters(works, params);
  works.freq = static_cast<uint32_t>(params.values[kTrxFreq]);

  // Opus codec for compressed remote audio.
  if (works.audioCompress > 0) createOpusCodec(works);

  // The remaining workers.
  startWorker(works, thrKey);
  StartThreadSoket(works);
  thrControl.start([&works] { ControlPort(works); });
  StartThreadZOL(works);
  if (std::any_of(std::begin(kRemoteGroup), std::end(kRemoteGroup),
                  [&s](const WorkerSlot* slot) { return runs(workerRow(*slot), s); })) {
    ExitThreadRemote(works);
    plat::sequencePauseMs(2000);
    StartThreadCommRemote(works);
    plat::sequencePauseMs(2000);
    works.remoteOn = 1;
  }
  StartThreadCATserial(works);
  startWorker(works, thrTime);
  if (readWebConfig()) thrWeb.start([&works] { WebPanel(works); });  // off unless /opt/set/web.txt gives a port
  works.workersStarted = 1;

  // Run until F12 or a stop signal.
  // The wait sleeps until the run flag drops or a stop signal arrives.
  RunFlag::Wakeup wakeup(works.running);
  if (onStarted) onStarted(works);
  while (works.running) {
    if (int signal = stopSignals.take()) {
      logInfo("Exited by %s", plat::stopSignalName(signal));
      works.running = 0;
      break;
    }
    pollfd signalled{stopSignals.fd(), POLLIN, 0};
    wakeup.poll(signalled, signalled.fd >= 0 ? -1 : 100);
  }

  closeStation(works);
  return 0;
}

}  // namespace varno
