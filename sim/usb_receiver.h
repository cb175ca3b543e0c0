#pragma once
// A simulated receiver of the ZUR family on a simulated USB bus: it answers the
// vendor requests as the device does and streams I/Q samples (known tones plus
// noise) through the station's own bulk-transfer callback. It can be told to
// fail transfers, to be another product, or to be unplugged mid-stream.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace varno::sim {

struct ReceiverTone {
  double offsetHz;  // from the centre of the band
  double level;     // amplitude, 1.0 = full scale of the 32-bit samples
};

struct ReceiverOptions {
  bool present = true;
  uint16_t product = 0x0D41;  // the ZOL receiver
  std::string serial = "ZUR-ZOL-SIM-0001";
  // Calibration offsets in dB. A global offset of 21.4 dB makes full scale
  // of the samples 0 dB in the station's spectrum line.
  float globalOffset = 21.4f, lpOffset = 3.0f, attOffset = 20.0f;
  std::vector<ReceiverTone> tones = {{20000, 0.01}, {-45000, 0.001}, {61000, 0.0001}};
  double noiseLevel = 1e-6;  // amplitude of the uniform noise on I and Q
  bool paced = true;  // deliver at the sample rate, as the device does; else as fast as asked
};

class UsbReceiver final : public plat::UsbHost {
 public:
  static constexpr double kSampleRate = 192000;  // complex samples per second

  explicit UsbReceiver(ReceiverOptions options = {});

  // The next `count` transfers end with this status instead of samples.
  void failNext(int count, plat::UsbTransferStatus status);
  // The device disappears after `transfers` more transfers with samples
  // (0: at the next event handling, so between two transfers and never while
  // a callback runs): transfers in flight end with "no device", submissions fail.
  void unplugAfter(int transfers);
  int transfersDelivered() const;
  bool unplugged() const;

  int init() override;
  int listDevices(std::vector<plat::UsbDeviceIds>& devices) override;
  int open(size_t index) override;
  int detachKernelDriver(int interfaceNumber) override;
  int claimInterface(int interfaceNumber) override;
  int controlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                unsigned timeoutMs) override;
  int prepare(plat::UsbBulkTransfer& transfer) override;
  int submit(plat::UsbBulkTransfer& transfer) override;
  int cancel(plat::UsbBulkTransfer& transfer) override;
  int handleEvents(unsigned timeoutMs) override;
  void close() override;

 private:
  struct Pending {
    plat::UsbBulkTransfer* transfer;
    bool cancelled;
  };
  void fillSamples(uint8_t* buffer, int bytes);  // caller holds mutex_
  size_t receiverIndex() const;

  const ReceiverOptions options_;
  mutable std::mutex mutex_;
  std::deque<Pending> queue_;
  bool opened_ = false;
  bool unplugged_ = false;
  bool unplugAtNextEvent_ = false;
  int unplugCountdown_ = -1;
  int failCount_ = 0;
  plat::UsbTransferStatus failStatus_ = plat::UsbTransferStatus::Error;
  int delivered_ = 0;
  uint64_t nextDueUs_ = 0;
  uint64_t sampleIndex_ = 0;
  uint32_t noiseState_ = 12345;
};

}  // namespace varno::sim
