#pragma once
// The simulated amplifier micro. It is a pseudo-terminal peer at the station's
// device path (sim/pty_peer.h: the line, its control FIFO, drop and back), checks
// the CRC of every command (two lower-case digits) and its exact form,
// refuses anything else with the letters and '?', answers each command in the
// micro's reply layout and keeps the amplifier's state: bypass, attenuator, antenna, filters,
// thresholds, tuner word, fan, protections, EEPROM identity, and telemetry
// from a simulated carrier calibrated like the shipped band table.
//
// Tests (and varno-sim, through the control FIFO) can make it misbehave, and
// every command it received is recorded so the wire traffic can be checked.
// Control FIFO lines: normal, silent, badcrc, error, garbage, noterm,
// lowercrc, reset, drop, back, "carrier WATTS [SWR]", "freq HZ", and the
// antenna behind the tuner: "load R X" (ohms), "vertical HEIGHT_M RADIUS_M LOSS_OHM".
// Replies go out at the pace of the micro's line (115200 baud, 8N1): each
// begins once the command would have arrived and is delivered in the chunks a
// UART's receive FIFO hands over, each when its last byte would have arrived.
// Without an SWR the carrier's SWR follows the tuner model (sim/tuner_model.h)
// from the last tune word, the frequency and the antenna. "temp C1 C2" holds the two PA
// temperatures, "temp auto" returns to the thermal model, "highswr 1|0" sets the
// high-SWR status bit, "prot HEX" the protection byte.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/recent_window.h"
#include "sim/tuner_model.h"

namespace varno::sim {

enum class AmpBehaviour {
  Normal,
  Silent,        // records commands, answers nothing
  BadCrc,        // answers with wrong CRC digits
  ErrorReply,    // answers the command's letters and '?'
  Garbage,       // answers bytes that hold no ';'
  NoTerminator,  // answers the reply without its ';'
  LowerCaseCrc,  // answers with lower-case CRC digits
};

struct ReceivedCommand {
  std::string text;  // without the CRC digits, ';' included
  bool crcOk = false;
};

// The amplifier as the micro keeps it.
struct AmpState {
  bool bypassed = true;
  int attenuator = 0;  // 0..3: bit 0 the 2 dB pad, bit 1 the 3 dB pad
  int antenna = 1;
  int an = 0;
  unsigned filterMask = 0;
  int thresholds[4] = {4095, 4095, 1500, 3700};
  uint32_t tuneWord = 0;
  int fanPercent = 0;
  bool protectionMode = false;
  uint8_t protection = 0;  // the status protection byte; bit 7: the micro was reset
  bool heldInReset = false;
  uint32_t frequency = 14070000;
  double forwardW = 0;  // the carrier at the output coupler
  // The transceiver's carrier at the input. The power amplifier keys on it
  // (the status transmit bit, the gain) only while the amplifier operates (AN
  // not 0) and is in line; otherwise the carrier passes at its own power to the
  // tuner, as during a tune, where the station turns AN off first.
  double driveW = 0;
  bool paKeyed = false;
  double swr = 1.0;     // a fixed SWR, used while swrFromTuner is false
  bool swrFromTuner = true;
  AntennaLoad load;  // the antenna behind the tuner
  // PA temperatures: they rise towards a level set by the carrier and fall
  // with the fan, unless held by the "temp" control line.
  double paTemp[2] = {30, 30};
  bool tempHeld = false;
  bool highSwrForced = false;
  char generalSettings[11] = "0000000000";
  uint8_t modelVariant = '0';
};

// The link's frame check (CRC-8, polynomial 0x31 taken least significant bit
// first, start 0), the micro's own: test peers sign and check frames with it.
uint8_t linkCrc8(std::string_view text);

// Removes a device link whose pseudo-terminal is gone (left by a simulator
// that did not stop), so that the device path is free again.
void removeStaleDeviceLink(const std::string& hostPath);

class AmpMicro : public PtyPeer {
 public:
  // devicePath: host path of the station's device (a symlink to the pty is
  // made there). logFile: every command and reply is appended there, and
  // each control line once acted on, after "# " (empty: none). controlFifo: the FIFO read for control lines (empty: none).
  // keptCommands: how many of the latest commands commands() keeps.
  AmpMicro(std::string devicePath, std::string logFile = {}, std::string controlFifo = {},
           size_t keptCommands = kRecentExchangesKept);
  ~AmpMicro() override;

  void setBehaviour(AmpBehaviour behaviour);
  // The micro restarted by itself: status replies report protection bit 7
  // until the protections are cleared.
  void reportMicroReset();
  // A carrier at a fixed SWR, or (without one) at the SWR of the tuner model.
  void setCarrier(double forwardW, double swr);
  void setCarrier(double forwardW);
  void setAntenna(const AntennaLoad& antenna);
  // The transceiver's carrier (0 in receive): the output follows at the
  // amplifier's gain while it operates and is in line, else at the drive's own power.
  void setDrive(double driveW);
  void setModelVariant(uint8_t variant);

  // The commands received so far (the latest RecentWindow::kKept), and their texts.
  std::vector<ReceivedCommand> commands() const;
  std::vector<std::string> commandTexts() const;
  void clearCommands();
  // Waits until at least n commands were received (since the last clear, those
  // no longer kept included); false after timeoutMs.
  bool waitForCommands(size_t n, int timeoutMs) const;
  AmpState state() const;

 private:
  void received(const uint8_t* bytes, size_t n) override;
  void control(const std::string& line) override;
  void controlDone(const std::string& line) override;
  void lineClosed() override;
  void timer() override;
  void handleFrame(const std::string& frame);
  std::string answer(const std::string& text);  // caller holds mutex_
  std::string statusReply() const;              // caller holds mutex_
  void updateTemperatures();                    // caller holds mutex_
  void routeDrive();                            // caller holds mutex_
  std::string eepromReply(char page) const;
  void sendReply(const std::string& text, AmpBehaviour behaviour);
  void writeBytes(const std::string& bytes);
  void armLineTimer();
  void logLine(const char* direction, const std::string& text);

  std::FILE* log_ = nullptr;
  std::string rx_;  // the frame being received (device thread)
  // Reply bytes on their way over the line (device thread): each chunk with
  // the time its last byte arrives, and when the line is free again.
  struct LineChunk {
    uint64_t dueUs;
    std::string bytes;
  };
  std::deque<LineChunk> onTheLine_;
  uint64_t lineFreeUs_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  AmpState state_;
  AmpBehaviour behaviour_ = AmpBehaviour::Normal;
  RecentWindow<ReceivedCommand> received_;
  uint64_t lastThermalMs_ = 0;
};

}  // namespace varno::sim
