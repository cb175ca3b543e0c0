/*
 * Streams I/Q samples from the maker's USB receiver and turns them into spectrum lines for the
 * connected peer. ZOLRead opens the host session, finds and checks the device, reads three
 * calibration offsets from its EEPROM, resets the FIFO and submits four bulk transfers. It then
 * pumps USB events while the station runs and EnableFFT is '1'. Each finished transfer reaches
 * cb_in, which scales its samples, hands every Divide-th block to fftCalc and resubmits it. The
 * module state g and g_records are shared by these steps; once transfers were started, the stream
 * is drained before the session closes, and ExitZolread records an error, clears EnableFFT and
 * asks for a remote restart.
 */
#include "sdr/zolread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/usb.h"
#include "radio/trx_params.h"
#include "sdr/fft.h"
#include "station/peer_frames.h"
#include "station/works.h"

namespace varno {
namespace {

using plat::logErr;
using plat::logInfo;
using plat::UsbTransferStatus;

constexpr const char* kModule = "ZOLRead";

// The device.
constexpr uint16_t kVendorId = 0x6B2D;
struct Product {
  uint16_t id;
  const char* name;
  bool accepted;
};
// Only the first entry is accepted; the other two are refused with their name logged, and a
// product id missing from the table is refused as well.
constexpr Product kProducts[] = {{0x0D41, "ZUR ZOL ", true}, {0x0D42, "ZUR B2 ", false}, {0x0D43, "ZUR B1 ", false}};
constexpr int kInterface = 0;
constexpr uint8_t kBulkInEndpoint = 0x86;

// Vendor requests (device to host, no timeout).
constexpr unsigned kNoTimeout = 0;
constexpr uint8_t kReqDriverVersion = 0xFF;
constexpr uint8_t kReqEeprom = 0xA2;
constexpr uint16_t kEepromIndex = 0x0151;
constexpr uint16_t kEepromHwVersion = 0x404C;
constexpr uint16_t kEepromSerial = 0x4000;
constexpr uint16_t kEepromGlobalOffset = 0x4028;
constexpr uint16_t kEepromLpOffset = 0x402C;
constexpr uint16_t kEepromAttOffset = 0x4030;
constexpr uint8_t kReqFifo = 0xE1;
constexpr uint16_t kFifoStop = 0xE900, kFifoInit = 0xE800;
constexpr uint8_t kSynAnswer = 0xE9;
constexpr int kSerialLength = 32;

// The stream.
constexpr int kTransfers = 4;
constexpr int kTransferBytes = 32768;
// 32768 bytes give 8192 floats, that is 4096 complex samples, so one transfer is exactly the 2 *
// 4096 floats that fftCalc needs at its larger size.
constexpr int kSamplesPerTransfer = kTransferBytes / 4;  // I and Q interleaved, 32-bit
constexpr unsigned kTransferTimeoutMs = 2000;
// The limit counts consecutive failed transfers, since any completed transfer resets the counter
// in cb_in.
constexpr int kMaxTransferErrors = 11;
// How long one pass of the event loop waits, so that a cleared EnableFFT is
// seen even when the device has gone quiet.
constexpr unsigned kEventWaitMs = 100;
// How long the in-flight transfers get to come back after the stream ends.
constexpr uint64_t kDrainMs = 3000;

// One record per transfer: the transfer writes into buffer, takeSamples fills samples from it, and
// inFlight is true from a successful submit until the callback runs, which is what drainTransfers
// waits on.
struct ZolRecord {
  int index = 0;
  plat::UsbBulkTransfer transfer;
  std::array<uint8_t, kTransferBytes> buffer{};
  std::vector<float> samples = std::vector<float>(kSamplesPerTransfer);
  Works* works = nullptr;
  bool inFlight = false;
};

// Module state, reset when the worker starts.
struct ZolState {
  bool sessionOpen = false;  // the USB host session is up
  int status_usb_open = 0;
  int err_counter = 0;
  float globalOffset = 0, lpOffset = 0, attOffset = 0;
  // recalc is the linear gain from the offsets; divide counts down the transfers left before the
  // next transform.
  double recalc = 1.0;
  int divide = 1;
  bool stopping = false;  // a failed resubmission ended the stream
};
ZolState g;
ZolRecord g_records[kTransfers];
// Kept for the whole process so that prepare rebuilds the window and twiddles only when the length
// changes.
SpectrumFft g_fft;  // lives until the process ends

void sendToRemote(Works& works, const uint8_t* line, int length) {
  spectrumToPeer(works, line, static_cast<size_t>(length));
}
// setSpectrumLineSink replaces this; a null sink restores sendToRemote.
SpectrumLineSink g_sink = sendToRemote;

plat::UsbHost& host() { return plat::usbHost(); }

// result carries the raw controlIn return for the caller's log; any count other than 4 is a
// failure.
bool readFloat(uint16_t address, float& value, int& result) {
  uint8_t raw[4] = {};
  result = host().controlIn(kReqEeprom, address, kEepromIndex, raw, sizeof raw, kNoTimeout);
  if (result != 4) return false;
  std::memcpy(&value, raw, sizeof value);  // little-endian IEEE single, as the host
  return true;
}

// answer is zeroed first so that a failed request never leaves an older byte to be compared.
int fifoRequest(uint16_t value, uint16_t index, uint8_t& answer) {
  answer = 0;
  return host().controlIn(kReqFifo, value, index, &answer, 1, kNoTimeout);
}

// Without trxParams or trxMutex the LP offset is simply not applied.
bool lpIsOn(Works& works) {
  if (!works.trxParams || !works.trxMutex) return false;
  std::lock_guard<std::mutex> lock(*works.trxMutex);
  return works.trxParams->values[kTrxLp] >= 1;
}

// Opens the first device of the maker, checks what it is and reads its
// offsets; false when the worker must stop.
bool openReceiver() {
  std::vector<plat::UsbDeviceIds> devices;
  if (host().listDevices(devices) < 0) {
    logErr("Get Device Error\n");
    return false;
  }
  // Devices are checked in list order until the first of the maker; a descriptor error on any
  // device met before it, or on it, ends the search.
  for (size_t i = 0; i < devices.size(); ++i) {
    const plat::UsbDeviceIds& d = devices[i];
    if (d.descriptorResult < 0) {
      logErr("Get Device Descriptor %d %d\n", static_cast<int>(i), d.descriptorResult);
      return false;
    }
    logInfo("%d vid %04x pid %04x %d\n", static_cast<int>(i), d.vendor, d.product, d.descriptorResult);
    if (d.vendor != kVendorId) continue;

    if (host().open(i) < 0) {
      logErr("Cannot open ZUR Device\n");
      return false;
    }
    logInfo("ZUR Device Opened\n");
    g.status_usb_open = 1;
    // Values other than 0 and 1 are only logged; whether the interface can be claimed decides.
    const int detached = host().detachKernelDriver(kInterface);
    if (detached != 0) logInfo("Kernel Driver Active\n");
    if (detached == 1) logInfo("Kernel Driver Detached\n");
    if (host().claimInterface(kInterface) < 0) {
      logErr("Cannot claim Interface\n");
      return false;
    }
    logInfo("Interface claimed\n");

    // The version reads are informative: a failure is logged and the opening goes on.
    uint8_t version[2] = {};
    if (host().controlIn(kReqDriverVersion, 0, 0, version, 2, kNoTimeout) > 0)
      logInfo("USB Driver Version: %d.%d\n", version[0], version[1]);
    else
      logInfo("USB Driver Version read failed\n");
    if (host().controlIn(kReqEeprom, kEepromHwVersion, kEepromIndex, version, 2, kNoTimeout) == 2)
      logInfo("HW Version: %d.%d\n", version[0], version[1]);
    else
      logInfo("HW Version read failed\n");
    // One byte longer than the read and zeroed, so the 32 bytes are always NUL-terminated for the
    // %s log.
    char serial[kSerialLength + 1] = {};
    const int r = host().controlIn(kReqEeprom, kEepromSerial, kEepromIndex, reinterpret_cast<uint8_t*>(serial),
                                   kSerialLength, kNoTimeout);
    if (r != kSerialLength) {
      logErr("Serial read failed (%d)\n", r);
      return false;
    }
    const Product* product = nullptr;
    for (const Product& p : kProducts)
      if (p.id == d.product) product = &p;
    if (!product) {
      // Another product of the maker: its stream is unknown, so it is not used.
      logErr("ZUR product %04x not supported\n", d.product);
      return false;
    }
    if (!product->accepted) {
      logErr("%s\n", product->name);
      return false;
    }
    logInfo("%s\n", product->name);
    logInfo("Serial: %-s\n", serial);
    logInfo("Device caught\n");
    logInfo("libusb devices list freed\n");
    return true;
  }
  logErr("Cannot find ZUR Device\n");
  return false;
}

// Any offset read that fails ends the worker; the three FIFO requests that follow are only logged,
// and true is returned once the offsets are in.
bool readOffsetsAndStart() {
  struct Offset {
    uint16_t address;
    float* value;
    const char* name;
  };
  const Offset offsets[] = {{kEepromGlobalOffset, &g.globalOffset, "Global Offset"},
                            {kEepromLpOffset, &g.lpOffset, "LP Offset"},
                            {kEepromAttOffset, &g.attOffset, "ATT Offset"}};
  for (const Offset& o : offsets) {
    int r = 0;
    if (!readFloat(o.address, *o.value, r)) {
      logErr("%s failed (%d)\n", o.name, r);
      return false;
    }
    logInfo("%s: %f\n", o.name, static_cast<double>(*o.value));
  }
  uint8_t answer = 0;
  int r = fifoRequest(0, kFifoStop, answer);
  if (r == 1)
    logInfo("Stop FIFO\n");
  else
    logErr("Stop FIFO failed (%d)\n", r);
  r = fifoRequest(0, kFifoInit, answer);
  if (r == 1)
    logInfo("Init FIFO\n");
  else
    logErr("Init FIFO failed (%d)\n", r);
  // The same index as the stop request with value 1; the device is expected to answer kSynAnswer.
  r = fifoRequest(1, kFifoStop, answer);
  if (r != 1 || answer != kSynAnswer) logErr("Enable SYN failed (%d %02X)\n", r, answer);
  logInfo("SYN Enabled\n");
  return true;
}

// All four transfers are prepared before any is submitted; a submit failure leaves the earlier
// ones in flight for drainTransfers to cancel.
bool startTransfers(Works& works) {
  for (int i = 0; i < kTransfers; ++i) {
    ZolRecord& rec = g_records[i];
    rec.index = i;
    rec.works = &works;
    rec.inFlight = false;
    rec.transfer = {};
    rec.transfer.endpoint = kBulkInEndpoint;
    rec.transfer.buffer = rec.buffer.data();
    rec.transfer.length = kTransferBytes;
    rec.transfer.timeoutMs = kTransferTimeoutMs;
    rec.transfer.callback = cb_in;
    rec.transfer.userData = &rec;
    if (host().prepare(rec.transfer) < 0) {
      logErr("libusb_alloc_transfer failed\n");
      return false;
    }
  }
  logInfo("libusb_alloc_transfer succedeed\n");
  for (ZolRecord& rec : g_records) {
    const int r = host().submit(rec.transfer);
    if (r < 0) {
      logErr("libusb_submit_transfer failed (%d)\n", r);
      return false;
    }
    rec.inFlight = true;
  }
  logInfo("libusb_submit_transfer succedeed\n");
  logInfo("SYN transfer starting\n");
  return true;
}

// Cancels what is still in flight and lets it come back, so that no
// transfer outlives its record or the device.
void drainTransfers() {
  // Set first, so that cb_in for a cancelled transfer returns without using the samples or
  // resubmitting.
  g.stopping = true;
  for (ZolRecord& rec : g_records)
    if (rec.inFlight) host().cancel(rec.transfer);
  // Events are pumped in 100 ms slices for at most 3 s so that the callbacks can run and clear
  // inFlight.
  const uint64_t deadline = plat::nowMs() + kDrainMs;
  auto anyInFlight = [] { return std::any_of(std::begin(g_records), std::end(g_records), [](auto& r) { return r.inFlight; }); };
  while (anyInFlight() && plat::nowMs() < deadline) host().handleEvents(kEventWaitMs);
  if (anyInFlight()) logErr("%s: transfers still in flight at the end\n", kModule);
}

const char* resultFormat(UsbTransferStatus status) {
  switch (status) {
    case UsbTransferStatus::TimedOut: return "CB result: Timedout %d\n";
    case UsbTransferStatus::Cancelled: return "CB result: Cancelled %d\n";
    case UsbTransferStatus::Stall: return "CB result: Stalled %d\n";
    case UsbTransferStatus::NoDevice: return "CB result: Nodevice %d\n";
    case UsbTransferStatus::Overflow: return "CB result: Overflowed %d\n";
    // Completed never gets here from cb_in, which logs only failed transfers.
    case UsbTransferStatus::Error:
    case UsbTransferStatus::Completed: break;
  }
  return "CB result: Error %d\n";
}

// Scales a completed transfer to floats and transforms every Divide-th one.
void takeSamples(ZolRecord& rec) {
  Works& works = *rec.works;
  // With EnableFFTData '0' nothing is scaled and the divide countdown does not move.
  if (works.setup->EnableFFTData.load() == '0') return;
  // The gain in dB is 21.4 minus the global offset, plus the LP offset when LP is on, made linear
  // by 10^(dB/20): with both offsets 0 this is about 11.75.
  g.recalc = std::pow(10.0, (21.4 - g.globalOffset + (lpIsOn(works) ? g.lpOffset : 0.0f)) / 20.0);
  // 2 * 1024^3 is 2^31, so a full-scale 32-bit value maps to plus or minus recalc.
  const double scale = g.recalc / 2 / 1024 / 1024 / 1024;
  // A short transfer of 1000 bytes gives 250 samples; a negative or oversized length is clamped to
  // 0 .. 8192.
  const int received = std::clamp(rec.transfer.actualLength / 4, 0, kSamplesPerTransfer);
  for (int i = 0; i < received; ++i) {
    int32_t value;
    std::memcpy(&value, rec.buffer.data() + 4 * i, sizeof value);
    rec.samples[i] = static_cast<float>(static_cast<float>(value) * scale);
  }
  // A short transfer leaves no samples of an older one behind.
  std::fill(rec.samples.begin() + received, rec.samples.end(), 0.0f);
  // Divide 0 or 1 transforms every transfer.
  if (--g.divide <= 0) {
    // With Divide 3 the countdown reaches 0 on every third transfer and is set back to 3, so one
    // transfer in three is transformed.
    g.divide = std::max(1, works.divide.load());
    if (works.wsConnected) fftCalc(rec.samples.data(), kSamplesPerTransfer, works);
  }
}

void closeSession() {
  // Closes the host only when the session is up, so it can be called again after an earlier close.
  if (g.sessionOpen) host().close();
  g.sessionOpen = false;
  g.status_usb_open = 0;
}

}  // namespace

void setSpectrumLineSink(SpectrumLineSink sink) { g_sink = sink ? sink : sendToRemote; }

void fftCalc(const float* samples, int count, Works& works) {
  // Enable1600 '0' selects 2048 points, any other value 4096; a block shorter than 2n floats is
  // skipped.
  const int n = works.setup->Enable1600.load() == '0' ? 2048 : 4096;
  if (count < 2 * n) return;
  g_fft.prepare(n);
  const std::span<const uint8_t> line = g_fft.compute(samples);
  // The line holds 854 bytes at 2048 points and 1706 at 4096, per spectrumDecimation.
  if (works.wsConnected) g_sink(works, line.data(), static_cast<int>(line.size()));
}

void cb_in(plat::UsbBulkTransfer& transfer) {
  ZolRecord& rec = *static_cast<ZolRecord*>(transfer.userData);
  // inFlight is cleared before the stopping check, so that a drain sees the transfer as returned
  // even when it is not processed.
  rec.inFlight = false;
  if (g.stopping) return;
  if (transfer.status == UsbTransferStatus::Completed) {
    g.err_counter = 0;
    takeSamples(rec);
  } else {
    logErr(resultFormat(transfer.status), rec.index);
    ++g.err_counter;
  }
  // At the limit the transfer is not resubmitted and stays out of flight; the event loop in
  // ZOLRead then ends on the same count.
  if (g.err_counter >= kMaxTransferErrors) {
    logErr("libusb_err_counter (%d), %s:%d\n", g.err_counter, kModule, __LINE__);
    return;
  }
  const int r = host().submit(transfer);
  if (r < 0) {
    logErr("libusb_submit_transfer failed (%d)  %s:%d\n", r, kModule, __LINE__);
    g.stopping = true;  // the worker ends the stream and calls ExitZolread
    return;
  }
  rec.inFlight = true;
}

void ExitZolread(Works& works) {
  // The device is closed before the flags change: a restart of the remote
  // group may start the next worker as soon as EnableFFT reads '0'.
  closeSession();
  AddErrore(works, 5);
  works.setup->EnableFFT = '0';
  works.remoteRestart = 1;
}

void ZOLRead(Works& works) {
  logInfo("Operations init tavo-comms version 1.0\n");
  plat::trace("Operations init tavo-comms version 1.0\n");
  // A restarted worker begins with no errors, divide at 1 and stopping false, and no record marked
  // in flight.
  g = ZolState{};
  for (ZolRecord& rec : g_records) rec.inFlight = false;

  const int r = host().init();
  if (r < 0) {
    logErr("Init Error %d\n", r);
    ExitZolread(works);
    return;
  }
  g.sessionOpen = true;
  // Whichever step fails, the drain cancels only the records marked in flight, so it also serves
  // when nothing was submitted.
  if (!openReceiver() || !readOffsetsAndStart() || !startTransfers(works)) {
    drainTransfers();
    ExitZolread(works);
    return;
  }

  int result = 0;
  // The loop ends when the station stops, EnableFFT is cleared, the error limit is reached or a
  // resubmission failed.
  while (works.running && works.setup->EnableFFT.load() == '1' && g.err_counter < kMaxTransferErrors && !g.stopping) {
    result = host().handleEvents(kEventWaitMs);
    if (result != 0) plat::trace("%d\n", result);
    plat::sleepMs(1);
  }
  logInfo("libusb_handle events completed (%d)\n", result);
  logInfo("%s Operations end\n", kModule);
  drainTransfers();
  if (!works.running) {
    // The station is stopping: the receiver did not fail, so no error and
    // the flag stays for the orderly join.
    closeSession();
    return;
  }
  ExitZolread(works);
}

}  // namespace varno
