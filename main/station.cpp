#include "main/station.h"

#include <opus/opus.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "control/control_port.h"
#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/fan.h"
#include "link/linear.h"
#include "main/network.h"
#include "main/supervisor.h"
#include "main/update.h"
#include "main/workers.h"
#include "main/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/stop_signal.h"
#include "radio/cat.h"
#include "radio/cat_serial.h"
#include "radio/serial.h"
#include "radio/trx_params.h"
#include "remote/audio.h"
#include "remote/wsocket.h"
#include "sdr/zolread.h"
#include "tables/band_table.h"
#include "tables/banks.h"
#include "ui/display_lock.h"
#include "ui/fb.h"
#include "ui/input.h"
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
std::atomic<int> CntIP{3}, CntNetMask{3}, CntGateway{3}, CntDNS{3};

namespace {

// How long a post waits for the GPIO worker to empty the mailbox before the
// code is dropped; a worker that died must not hang its callers.
constexpr uint64_t kTinyCmdWaitMs = 1000;

bool flagIs(const std::atomic<char>& flag, char value) { return flag.load() == value; }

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
  SetupRecord& s = *works.setup;
  joinWorker(thrKey, flagIs(s.EnableKeyb, '1'), "Communicator joined Key end");
  joinWorker(thrFFT, flagIs(s.EnableFFT, '1'), "Communicator joined FFT end");
  joinWorker(thrLeggi, flagIs(s.EnableRead, '1'), "Communicator joined Touch end");
  joinWorker(thrScrivi, flagIs(s.EnableWrite, '1'), "Communicator joined Spi end");
  joinWorker(thrWsock, !flagIs(s.WebSocket, '0'), "Communicator joined Wsocket end");
  joinWorker(thrCat, flagIs(s.EnableCAT, '1'), "Communicator joined Cat end");
  joinWorker(thrCatSer, flagIs(s.EnableCatSerial, '1'), "Communicator joined CatSerial end");
  joinWorker(thrSer, flagIs(s.EnableExtIO, '1'), "Communicator joined Serial end");
  joinWorker(thrLin, flagIs(s.EnableLinear, '1'), "Communicator joined Linear end");
  joinWorker(thrTime, flagIs(s.EnableTime, '1'), "Communicator joined Time end");
  joinWorker(thrGPIO, flagIs(s.EnableGPIO, '1'), "Communicator joined GPIO end");
  joinWorker(thrWeb, true, "Communicator joined WebPanel end");
  // Workers stopped earlier by their flag, and the short-lived ones, have ended
  // on their own; collect them so that no thread outlives the record.
  for (WorkerSlot* slot : {&thrKey, &thrFFT, &thrLeggi, &thrScrivi, &thrWsock, &thrCat, &thrCatSer, &thrSer,
                           &thrLin, &thrTime, &thrGPIO, &thrWeb, &thInit, &thDebug, &thAggFw, &thrControl})
    slot->join();

  if (works.audioCompress > 0) destroyOpusCodec(works);
  fbClose(works.fb);
  works.fb = nullptr;
  trace("Closed!\n");
}

}  // namespace

void InitGlobalVar(Works& w) {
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

void postTinyCmd(Works& works, uint8_t code) {
  if (!flagIs(works.setup->EnableGPIO, '1')) return;
  uint64_t deadline = plat::nowMs() + kTinyCmdWaitMs;
  uint8_t empty = 0;
  while (!works.tinyCmd.compare_exchange_weak(empty, code)) {
    empty = 0;
    if (plat::nowMs() > deadline) {
      logErr("front panel micro busy: code %02X dropped", code);
      return;
    }
    std::this_thread::yield();
  }
}

void StartThreadLinear(Works& works) {
  if (flagIs(works.setup->EnableLinear, '1')) thrLin.start([&works] { Linear(works); });
}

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

void StartThreadZOL(Works& works) {
  if (!flagIs(works.setup->EnableExtIO, '1')) return;
  trace("ZOLread start\n");
  thrSer.start([&works] { Serial(works); });
}

void StartThreadCAT(Works& works) {
  if (!flagIs(works.setup->EnableCAT, '1')) return;
  trace("Cat.c start\n");
  thrCat.start([&works] { Cat(works); });
}

void StartThreadCATserial(Works& works) {
  if (flagIs(works.setup->EnableCatSerial, '1')) thrCatSer.start([&works] { CatSerial(works); });
}

void StartThreadAudioRead(Works& works) {
  if (!flagIs(works.setup->EnableRead, '1')) return;
  trace("Th_leggi start\n");
  thrLeggi.start([&works] { th_leggi(works); });
}

void StartThreadAudioWrite(Works& works) {
  if (!flagIs(works.setup->EnableWrite, '1')) return;
  trace("Th_scrivi start\n");
  thrScrivi.start([&works] { th_scrivi(works); });
}

void StartZolReadFFT(Works& works) {
  if (flagIs(works.setup->EnableFFT, '1')) thrFFT.start([&works] { ZOLRead(works); });
}

void StartThreadLANinfo(Works& works) {
  thDebug.start([&works] { LANInfoThread(works); });
}

void StartThreadCommRemote(Works& works) {
  works.remoteRestart = 0;
  SetupRecord& s = *works.setup;
  struct {
    std::atomic<char>& flag;
    void (*start)(Works&);
  } const group[] = {{s.EnableWrite, StartThreadAudioWrite},
                     {s.EnableRead, StartThreadAudioRead},
                     {s.EnableCAT, StartThreadCAT},
                     {s.EnableFFT, StartZolReadFFT}};
  for (const auto& member : group) {
    if (member.flag.load() == '0') {
      member.flag = '1';
      member.start(works);
    }
  }
  writeSetup(works);
  postTinyCmd(works, kTinyRemoteOn);
}

void ExitThreadRemote(Works& works) {
  SetupRecord& s = *works.setup;
  for (std::atomic<char>* flag : {&s.EnableWrite, &s.EnableRead, &s.EnableCAT, &s.EnableFFT}) *flag = '0';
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
  // SIGTERM and SIGINT stop the station as F12 does; one that arrives during
  // start-up is kept until the wait below.
  plat::StopSignals stopSignals;
  // 1-2. Banner and frame buffer.
  trace("START Main ----------------------------------------------------------------\n");
  trace("VARNO version %s\n", kSwVersion);
  logInfo("VARNO version %s", kSwVersion);
  FbInfo* fb = fbInit();
  if (!fb) {
    logErr("VARNO: no frame buffer on /dev/fb0, the station cannot start");
    std::fprintf(stderr, "VARNO: cannot open the frame buffer /dev/fb0: the station cannot start.\n");
    return 1;
  }

  // 3-5. The record and main's own storage.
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

  // 6-7. Defaults and tables.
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

  // 8-10. Plot buffers, network settings, fonts.
  std::memset(plotBuffers.get(), 0, sizeof(PlotBuffers));
  works.plotBufs = plotBuffers.get();
  ReadLanParam();
  for (const FontSlot& f : kFonts) TTFLoad(f.file, f.size, f.slot);

  // 11-12. Push-buttons and the amplifier link.
  SetupRecord& s = setupRecord;
  if (flagIs(s.EnableGPIO, '1')) thrGPIO.start([&works] { GPIO(works); });
  plat::sequencePauseMs(1000);
  postTinyCmd(works, kTinyReboot);
  StartThreadLinear(works);
  plat::sequencePauseMs(1000);

  // 13-15. Splash with its countdown.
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

  // 16-17. LAN and update readers, the main screen.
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

  // 18. Opus codec for compressed remote audio.
  if (works.audioCompress > 0) createOpusCodec(works);

  // 19-23. The remaining workers.
  if (flagIs(s.EnableKeyb, '1')) thrKey.start([&works] { keyb(works); });
  StartThreadSoket(works);
  thrControl.start([&works] { ControlPort(works); });
  StartThreadZOL(works);
  if (flagIs(s.EnableWrite, '1') || flagIs(s.EnableRead, '1') || flagIs(s.EnableCAT, '1') ||
      flagIs(s.EnableFFT, '1')) {
    ExitThreadRemote(works);
    plat::sequencePauseMs(2000);
    StartThreadCommRemote(works);
    plat::sequencePauseMs(2000);
    works.remoteOn = 1;
  }
  StartThreadCATserial(works);
  if (flagIs(s.EnableTime, '1')) thrTime.start([&works] { timer(works); });
  if (readWebConfig()) thrWeb.start([&works] { WebPanel(works); });  // off unless /opt/set/web.txt gives a port

  // 24. Run until F12 or a stop signal.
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
