/*
 * Runs the EXT IO worker: ExtIoLink opens the transceiver port, polls it in short slices and hands
 * each chunk of bytes to an ExtIoFrameReader, whose complete frames come back to frame() on the
 * same thread. Spectrum frames go to the plot buffer and, rotated, to the remote peer; parameter
 * frames are decoded by storeInto into the shared record under trxMutex and forwarded as they
 * came. After each frame, carrierControl turns pending autoTuneMode and anFlags bits into commands
 * written to the same descriptor. Silence raises a timeout report gated by commErrHoldoff, and a
 * lost port is closed under extIoPortMutex and reopened every kReopenMs until the worker stops.
 */
#include "radio/serial.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "link/errors.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "radio/serial_port.h"
#include "radio/trx_params.h"
#include "station/peer_frames.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::logInfo;
using plat::trace;

std::mutex extIoPortMutex;

namespace {

constexpr int kErrExtIo = 8;
constexpr int kErrExtIoOpen = 25;
constexpr int kRunCheckMs = 100;   // the run flag is looked at least this often
constexpr unsigned kReopenMs = 500;  // between attempts to reopen a vanished port
// Written to works.txHoldoff when carrierControl sends the receive command for an anFlags request.
constexpr int kTxHoldoffTicks = 30;
constexpr double kBinsPerHz = 0.005333;  // 187.5 Hz per bin

// Parameter record fields set from byte 0, the frequency digits and byte 9.
enum Field {
  kFlagA = 0, kVfoUpd = 2, kFreqRx = 4, kFreqSlot0 = 5, kFreqSlot2 = 7, kFreqPrev = 8, kFreqNow = 9,
  kModeBits = 14, kModeSlot0 = 15, kSlot2Used = 50, kByte0Bits23 = 51,
};

// Payload layout.
constexpr int kFreqDigits = 8;  // bytes 1..8
constexpr int kLevelZero = 211;

int bit(uint8_t b, int n) { return (b >> n) & 1; }

// "0 keeps off": a value above 0 is on at that level; 0 turns the setting off
// and remembers the last level as its negative; the start value stands in
// when there is no level to remember.
int32_t keepsOff(int value, int32_t previous, int32_t start) {
  if (value > 0) return value;
  // Widening to 64 bits keeps llabs defined for the most negative int32, whose negation still fits
  // back; previous 5 or -5 both give -5, and previous 0 gives start.
  const int64_t remembered = -std::llabs(static_cast<int64_t>(previous));
  return remembered != 0 ? static_cast<int32_t>(remembered) : start;
}

// Bytes tagged by their two top bits as a group (01xxxxxx).
bool tagged01(uint8_t b) { return (b & 0xC0) == 0x40; }

// n digits carried in the low four bits of consecutive bytes, most significant first.
uint32_t nibbles(const uint8_t* p, int n) {
  uint32_t v = 0;
  // Digits combine in base 16: low nibbles 2, 5, 8 give 0x258, that is 600.
  for (int i = 0; i < n; ++i) v = (v << 4) | (p[i] & 0x0F);
  return v;
}

// A byte group is decoded only when len reaches past its last byte and, for most groups, when its
// tag bits match; a group that is skipped keeps the values from earlier frames. The caller holds
// trxMutex.
void storeInto(int32_t* f, int len, const uint8_t* b) {
  if (len > 0) {
    f[kFlagA] = bit(b[0], 6);
    f[kTrxVfoSel] = bit(b[0], 5);
    f[kVfoUpd] = bit(b[0], 4);
    f[kSlot2Used] = bit(b[0], 0);
    f[kByte0Bits23] = (b[0] >> 2) & 3;
  }
  // len > 8 means bytes 1..8 are present. With slot 2 in use the reading goes to slot 2 and
  // becomes the active frequency; otherwise bit 4 of byte 0 picks slot 0 or 1 to update and bit 5
  // picks the slot read as active, so an update can land in the slot that is not active.
  if (len > kFreqDigits) {
    f[kFreqRx] = static_cast<int32_t>(nibbles(b + 1, kFreqDigits));
    if (f[kSlot2Used]) {
      f[kFreqSlot2] = f[kFreqRx];
      f[kTrxFreq] = f[kFreqSlot2];
    } else {
      f[kFreqSlot0 + f[kVfoUpd]] = f[kFreqRx];
      f[kTrxFreq] = f[kFreqSlot0 + f[kTrxVfoSel]];
    }
    f[kFreqPrev] = f[kFreqNow];
    f[kFreqNow] = f[kTrxFreq];
  }
  // Byte 9 counts only with its top bit set; its mode nibble is filed per slot through bits 4 and
  // 5 of byte 0, the same way as the frequency.
  if (len > 9 && (b[9] & 0x80)) {
    f[kTrxTx] = bit(b[9], 6);
    f[11] = bit(b[9], 5);
    f[12] = bit(b[9], 4);
    f[kModeBits] = b[9] & 0x0F;
    f[kModeSlot0 + (f[kVfoUpd] ? 1 : 0)] = f[kModeBits];
    f[kTrxMode] = f[kModeSlot0 + (f[kTrxVfoSel] ? 1 : 0)];
  }
  // Bits 3..1 give -1 when set and 1 when clear; bit 0 works the other way round.
  if (len > 10 && tagged01(b[10])) {
    f[kTrxVolSel] = (b[10] >> 4) & 3;
    f[18] = bit(b[10], 3) ? -1 : 1;
    f[19] = bit(b[10], 2) ? -1 : 1;
    f[20] = bit(b[10], 1) ? -1 : 1;
    f[22] = bit(b[10], 0) ? 1 : -1;
  }
  if (len > 11 && tagged01(b[11])) {
    f[kTrxSquelch] = keepsOff(b[11] & 0x0F, f[kTrxSquelch], -1);
    f[48] = bit(b[11], 5);
    f[49] = bit(b[11], 4);
  }
  // Byte 12 needs its top bit and byte 13 the 01 tag. Field 28 is (byte 12 >> 3) & 0xF plus 1 when
  // bit 2 of byte 12 is clear, else byte 13's low nibble plus 5: byte 12 = 0x9A gives 3, bit 2
  // clear, so 4.
  if (len > 13 && (b[12] & 0x80) && tagged01(b[13])) {
    const int b12High = (b[12] >> 3) & 0x0F;
    const int b13Low = b[13] & 0x0F;
    f[24] = bit(b[12], 2);
    f[26] = keepsOff(b[12] & 3, f[26], 0);
    f[27] = keepsOff(b12High, f[27], 0);
    f[31] = bit(b[13], 5);
    f[32] = bit(b[13], 4);
    f[25] = keepsOff(b13Low, f[25], 0);
    f[28] = f[24] == 0 ? b12High + 1 : b13Low + 5;
  }
  if (len > 14 && (b[14] >> 4) == 3) f[kTrxNr] = keepsOff(b[14] & 0x0F, f[kTrxNr], -1);
  if (len > 15 && (b[15] >> 4) == 3) f[kTrxNb] = keepsOff(b[15] & 0x0F, f[kTrxNb], -1);
  // Wire values start at 0 and are stored from 1, so fields 33 and 34 run 1..32, field 35 1..16,
  // field 36 1..8 and field 37 1..4.
  if (len > 19 && (b[16] & 0xE0) == 0x60 && (b[17] & 0xE0) == 0x60 && (b[19] & 0xE0) == 0x60 && (b[18] >> 4) == 3) {
    f[33] = (b[16] & 0x1F) + 1;
    f[34] = (b[17] & 0x1F) + 1;
    f[35] = (b[18] & 0x0F) + 1;
    f[36] = ((b[19] >> 2) & 7) + 1;
    f[37] = (b[19] & 3) + 1;
  }
  if (len > 20 && tagged01(b[20])) {
    f[kTrxAtt] = keepsOff(bit(b[20], 4), f[kTrxAtt], -1);
    f[kTrxLp] = keepsOff(bit(b[20], 3), f[kTrxLp], -1);
    f[kTrxAn] = keepsOff((b[20] >> 1) & 3, f[kTrxAn], -1);
    f[41] = bit(b[20], 0) ? 1 : -1;
  }
  // Byte 21 is stored relative to 211: a byte of 200 gives -11, and the whole range is -211..44.
  if (len > 21) f[kTrxLevel] = b[21] - kLevelZero;
  if (len > 22) {
    // volSel chooses the main (0), auxiliary (1) or side-tone volume.
    static constexpr int32_t kVolumeStart[3] = {50, 50, 5};
    // Selector values 2 and 3 both fall to index 2, so they set kTrxVolume + 2.
    const int which = f[kTrxVolSel] == 0 || f[kTrxVolSel] == 1 ? f[kTrxVolSel] : 2;
    f[kTrxVolume + which] = keepsOff(b[22] & 0x7F, f[kTrxVolume + which], kVolumeStart[which]);
  }
  if (len > 25) f[kTrxPitch] = static_cast<int32_t>(nibbles(b + 23, 3));
  if (len > 30) {
    int32_t first = b[26] & 0x0F;
    if (first >= 8) first -= 16;  // the first digit carries the sign
    // The five nibbles form a 20-bit two's-complement value: a first nibble F (so -1) followed by
    // F, C, 1, 8 gives -65536 + 0xFC18 = -1000.
    f[kTrxOffset] = first * 0x10000 + static_cast<int32_t>(nibbles(b + 27, 4));
  }
}

// One EXT IO session: the port, the frame reader and the idle accounting.
class ExtIoLink {
 public:
  // The port path is read from the setup record once, here, and reused by every reopen.
  explicit ExtIoLink(Works& works) : w_(works), path_(portPath(works.setup->SerPort)) {}
  // Closing on destruction releases the descriptor and clears works.serFD when Serial returns.
  ~ExtIoLink() { closePort(); }
  ExtIoLink(const ExtIoLink&) = delete;
  ExtIoLink& operator=(const ExtIoLink&) = delete;

  void run();

 private:
  bool keepRunning() const { return w_.running && w_.setup->EnableExtIO.load() == '1'; }
  bool openPort(bool first);
  void closePort();
  void serve();
  void idle();
  void lost(int err);
  void reportTimeout(int which);
  void frame(const ExtIoFrameReader::Frame& f);

  Works& w_;
  const std::string path_;
  // -1 while closed; works.serFD mirrors it but holds 0 while closed.
  int fd_ = -1;
  // Recreated on each open, so a frame cut short by a lost port is not continued with the new
  // port's bytes.
  ExtIoFrameReader reader_;
  // Time of the last received bytes, or of the last idle report made outside a frame; idle()
  // measures silence from here.
  uint64_t idleSince_ = 0;
};

// Only the first attempt logs and adds the open error; later attempts fail quietly so the reopen
// loop in run() does not flood the log. On success the descriptor is published in works.serFD and
// the reader and idle clock restart.
bool ExtIoLink::openPort(bool first) {
  const char* failure = "";
  if (first) logInfo("Init Serial Port %s", path_.c_str());
  int fd = openRawPort(plat::hostPath(path_), RawPortSettings{B115200, false}, failure);
  if (fd < 0) {
    if (!first) return false;
    logErr("Unable to open device %s", path_.c_str());
    if (std::strcmp(failure, "set") == 0) trace("Serial: Unable to open device %s\n", path_.c_str());
    AddErrore(w_, kErrExtIoOpen);
    return false;
  }
  fd_ = fd;
  w_.serFD = fd;
  logInfo("OK works->serFD=%d (%s)", fd, path_.c_str());
  trace("------------------ OK works->serFD=%d (%s)\n", fd, path_.c_str());
  reader_ = ExtIoFrameReader();
  idleSince_ = plat::nowMs();
  return true;
}

void ExtIoLink::closePort() {
  // Held so that a writer going through works.serFD cannot use the descriptor while it is being
  // closed.
  std::lock_guard<std::mutex> lock(extIoPortMutex);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  w_.serFD = 0;
}

void ExtIoLink::run() {
  // Missing at start-up the port is a start-up error; missing when a work mode
  // switched on later, the transceiver is waited for like one that vanished,
  // and its open error goes once the port opens (or the worker ends).
  const bool atStartUp = !w_.workersStarted;
  // raised records that the first open failed; a later successful reopen does not clear it.
  const bool raised = !openPort(true);
  if (raised && atStartUp) return;
  while (keepRunning()) {
    if (fd_ < 0) {
      // The transceiver vanished: look for it again now and then.
      pauseWhile([this] { return keepRunning(); }, kReopenMs);
      if (keepRunning() && openPort(false)) {
        logInfo("EXT IO port %s back", path_.c_str());
        if (raised) DeleteExtIoOpenError(w_);
      }
      continue;
    }
    // Wake up when the idle budget runs out, and to look at the run flag.
    const uint64_t waited = plat::nowMs() - idleSince_;
    // Example: 1450 ms after the last bytes the budget is 50 ms, so idle() runs just as 1500 ms
    // are reached; at 200 ms it is 1300, cut to 100 so the run flag is checked.
    const int budget = waited >= kExtIoIdleMs ? kRunCheckMs : static_cast<int>(kExtIoIdleMs - waited);
    // Lost carries EIO because the poll result brings no errno of its own.
    switch (waitForInput(fd_, std::min(budget, kRunCheckMs))) {
      case PortWait::Ready: serve(); break;
      case PortWait::Idle: idle(); break;
      case PortWait::Lost: lost(EIO); break;
    }
  }
  if (raised) DeleteExtIoOpenError(w_);
  trace("---------------------------------------Serial EXIT %x\n",
        static_cast<unsigned>(static_cast<uint8_t>(w_.setup->EnableExtIO.load())));
}

void ExtIoLink::serve() {
  uint8_t bytes[4096];
  long n = readAvailable(fd_, bytes, sizeof bytes);
  if (n < 0) {
    lost(errno);
    return;
  }
  // A 0 result (interrupted read) does not restart the idle clock. Frames completed inside feed
  // are handled by frame() before feed returns.
  if (n == 0) return;
  idleSince_ = plat::nowMs();
  reader_.feed(bytes, static_cast<size_t>(n), [this](const ExtIoFrameReader::Frame& f) { frame(f); });
}

void ExtIoLink::idle() {
  const uint64_t now = plat::nowMs();
  if (now - idleSince_ < kExtIoIdleMs) return;
  if (reader_.midFrame()) {
    // Inside a frame the count is not restarted: one report per hold-off.
    reportTimeout(3);
  } else {
    // Outside a frame the silence count restarts, so the next report comes at least kExtIoIdleMs
    // later.
    reportTimeout(1);
    idleSince_ = now;
  }
}

void ExtIoLink::lost(int err) {
  logErr("error %d", err);
  reportTimeout(2);
  logErr("EXT IO port %s lost: closed until it comes back", path_.c_str());
  // With fd_ back at -1, run() switches to reopening the port every kReopenMs.
  closePort();
}

void ExtIoLink::reportTimeout(int which) {
  // While commErrHoldoff is nonzero nothing happens; otherwise the holdoff is set and traced even
  // when modeWorkIdx is not 1 and no error is added.
  if (w_.commErrHoldoff != 0) return;
  if (w_.modeWorkIdx == 1) AddErrore(w_, kErrExtIo);
  w_.commErrHoldoff = kExtIoHoldoffMs;
  trace("---------------------------------------TIMEOUT EXT IO %d\n", which);
}

void ExtIoLink::frame(const ExtIoFrameReader::Frame& f) {
  // A spectrum is stored locally every time but sent to the peer only when EnableFFTData is '0';
  // getParameters takes a copy, so the rotation runs without trxMutex held.
  if (f.type == 0 && f.subType == '0' && f.payload) {
    storeFFT(w_, f.length, f.payload);
    if (w_.setup->EnableFFTData.load() == '0') {
      TrxParams params;
      getParameters(w_, params);
      uint8_t block[kSpectrumBlock];
      int n = rotateSpectrum(params, f.payload, f.length, block);
      if (n > 0) spectrumToPeer(w_, block, static_cast<size_t>(n));
    }
  } else if (f.type == 1 && f.subType == '1' && f.payload) {
    storeParameters(w_, f.length, f.payload);
    extIoParametersToPeer(w_, f.payload, static_cast<size_t>(f.length));
  } else if (f.type > 1) {
    logErr("Error3");
  }
  // Runs after every frame, with or without a payload, so commands go out only while the
  // transceiver keeps sending frames.
  carrierControl(w_, fd_);
}

void sendToRadio(int fd, const char* text) {
  // A failed write is only logged; the caller clears the request bits anyway.
  if (writeSerialPort(fd, text, std::strlen(text)) != 0) logErr("EXT IO: can't send %s", text);
}

}  // namespace

int writeSerialPort(int fd, const void* buffer, size_t n) { return writeAllBytes(fd, buffer, n); }

int decodeCmdParameters(const uint8_t digits[4]) {
  int value = 0;
  // digits[3] is the most significant: '0', ':', '1', '0' give 0x1A0 = 416. Four digits bound the
  // result to 0..65535.
  for (int i = 3; i >= 0; --i) {
    const uint8_t c = digits[i];
    int v;
    if (c >= '0' && c <= '?') {
      v = c - '0';  // ':'..'?' follow '9' as 10..15
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + v;
  }
  return value;
}

ExtIoFrameReader::Header ExtIoFrameReader::headerDone() {
  frame_.subType = header_[0];
  // feed has already gone back to Sync, so an invalid length drops the header and the scan for a
  // type byte resumes with the next byte.
  const int length = decodeCmdParameters(header_ + 1);
  if (length < 0) {
    logErr("EXT IO: bad length digits %02X %02X %02X %02X, frame skipped", header_[1], header_[2], header_[3],
           header_[4]);
    return Header::Invalid;
  }
  frame_.length = length;
  if (length > kExtIoMaxPayload) {
    trace("----------> 3SERIAL : ERROR dataLength %d   %.4s!!!!!!\n", length, reinterpret_cast<const char*>(header_ + 1));
    // The reader then takes only kExtIoMaxPayload bytes; the rest of the longer payload is scanned
    // as ordinary stream bytes.
    frame_.length = kExtIoMaxPayload;
  }
  const bool carriesPayload = (frame_.type == 0 && frame_.subType == '0') || (frame_.type == 1 && frame_.subType == '1');
  return carriesPayload ? Header::WithPayload : Header::WithoutPayload;
}

void storeFFT(Works& works, int length, const uint8_t* payload) {
  // Without plot buffers the line is dropped. Example: a payload byte of 150 becomes -42 dB.
  if (!works.plotBufs) return;
  float bins[kSpectrumBins] = {};
  for (int i = 0; i < kSpectrumBins && kSpectrumFirstByte + i < length; ++i)
    bins[i] = static_cast<float>(payload[kSpectrumFirstByte + i]) - kSpectrumZeroDb;
  static_assert(sizeof bins <= sizeof works.plotBufs->plot2, "the line fits the second plot buffer");
  std::lock_guard<std::mutex> lock(*works.trxMutex);
  std::memcpy(works.plotBufs->plot2, bins, sizeof bins);
}

void storeParameters(Works& works, int length, const uint8_t* payload) {
  if (length <= 0 || !works.trxParams) return;
  std::lock_guard<std::mutex> lock(*works.trxMutex);
  storeInto(works.trxParams->values, length, payload);
}

void getParameters(Works& works, TrxParams& copy) {
  // Without a record or mutex the copy is zeroed, so rotateSpectrum sees mode 0 and no offset.
  if (!works.trxParams || !works.trxMutex) {
    copy = TrxParams{};
    return;
  }
  std::lock_guard<std::mutex> lock(*works.trxMutex);
  copy = *works.trxParams;
}

int rotateSpectrum(const TrxParams& params, const uint8_t* payload, int length, uint8_t out[kSpectrumBlock]) {
  const int32_t* f = params.values;
  int shift = 0;
  // Casts truncate toward zero: mode 4 with pitch 600 gives 600 * -0.005333 = -3.2, so -3; adding
  // a 1000 Hz offset (5.33 bins) and 85 gives 87.33, so shift 87.
  if (f[kTrxMode] == 4) shift = static_cast<int>(f[kTrxPitch] * -kBinsPerHz);
  if (f[kTrxMode] == 6) shift = static_cast<int>(f[kTrxPitch] * kBinsPerHz);
  shift = static_cast<int>(shift + f[kTrxOffset] * kBinsPerHz + kSpectrumFirstByte);
  // Any offset the transceiver reports lands inside the block.
  const int start = ((shift % kSpectrumBlock) + kSpectrumBlock) % kSpectrumBlock;
  for (int i = 0; i < kSpectrumBlock; ++i) {
    const int at = (start + i) % kSpectrumBlock;
    out[i] = at < length ? payload[at] : 0;
  }
  // A full 1024-byte payload sends 854 bytes; a payload of 170 bytes or fewer sends nothing.
  return std::clamp(length - kSpectrumBlockTrim, 0, kSpectrumBlock);
}

void carrierControl(Works& works, int fd) {
  // Each served bit is cleared and its follow-up bit set with atomic operations, leaving other
  // bits untouched. The byte is read again between the two checks, so both requests can be served
  // in one call, receive first.
  uint8_t mode = works.autoTuneMode;
  if (mode & 0x04) {  // a tune has ended: back to receive
    sendToRadio(fd, kZolReceive);
    trace("SENT ZOL RX;! (0x%x)\n", mode);
    works.autoTuneMode.fetch_and(static_cast<uint8_t>(~0x04));
    works.autoTuneMode.fetch_or(0x08);
  }
  mode = works.autoTuneMode;
  if (mode & 0x20) {  // a tune wants its carrier
    sendToRadio(fd, kZolTuneCarrier);
    trace("SENT ZOL TX2;! (0x%x)\n", mode);
    works.autoTuneMode.fetch_and(static_cast<uint8_t>(~0x20));
    works.autoTuneMode.fetch_or(0x40);
  }
  const uint8_t an = works.anFlags;
  // Bit 0 marks a pending request. With bit 1 clear, the receive command is sent and the transmit
  // hold-off set; with bit 1 set, the carrier is sent only when bits 4 and 5 agree, otherwise bit
  // 0 stays set and the request is tried again after the next frame.
  if (!(an & 0x01)) return;
  if (!(an & 0x02)) {
    sendToRadio(fd, kZolReceive);
    trace("SENT ZOL RX...\n");
    works.txHoldoff = kTxHoldoffTicks;
    works.anFlags.fetch_and(static_cast<uint8_t>(~0x01));
  } else if (bit(an, 4) == bit(an, 5)) {
    sendToRadio(fd, kZolTuneCarrier);
    trace("SENT ZOL TX2...\n");
    works.anFlags.fetch_and(static_cast<uint8_t>(~0x01));
  }
}

// The link lives for the worker's whole run; its destructor closes the port.
void Serial(Works& works) {
  ExtIoLink link(works);
  link.run();
}

}  // namespace varno
