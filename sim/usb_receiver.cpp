/*
 * Stands in for the USB host with a fixed bus of two other devices, with the receiver listed after
 * them. After open and claim, controlIn answers the vendor requests from a fixed table. submit
 * queues bulk transfers, and each handleEvents call completes at most one of them: with samples
 * once its time is due, or early when it is cancelled, failed or unplugged. mutex_ guards all
 * state shared with the test-side controls, and callbacks run outside the lock so they can
 * resubmit.
 */
#include "sim/usb_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/clock.h"

namespace varno::sim {
namespace {

using plat::UsbTransferStatus;

// What the receiver is, as the bus sees it.
constexpr uint16_t kMakerVendor = 0x6B2D;
// Other devices on the simulated bus: a root hub and a keyboard.
constexpr plat::UsbDeviceIds kOtherDevices[] = {{0, 0x1D6B, 0x0002}, {0, 0x046D, 0xC31C}};

// libusb's error codes, as a host reports them.
constexpr int kErrIo = -1, kErrNoDevice = -4, kErrNotFound = -5, kErrPipe = -9;

constexpr uint8_t kDriverVersion[2] = {1, 4};
constexpr uint8_t kHardwareVersion[2] = {2, 1};
constexpr uint8_t kSynEnabled = 0xE9;
constexpr uint8_t kFifoDone = 0;

// Bulk transfer lengths must be a multiple of this size; submit rejects any other length.
constexpr int kBytesPerComplexSample = 8;  // 32-bit I, then 32-bit Q

}  // namespace

UsbReceiver::UsbReceiver(ReceiverOptions options) : options_(std::move(options)) {}

// Forced failures skip the pacing and complete at once; they do not count as delivered and do not
// advance the unplug countdown.
void UsbReceiver::failNext(int count, UsbTransferStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  failCount_ = count;
  failStatus_ = status;
}

// A positive count is decremented only by transfers completed with samples; a count of 0 or less
// unplugs at the next handleEvents.
void UsbReceiver::unplugAfter(int transfers) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (transfers <= 0)
    unplugAtNextEvent_ = true;
  else
    unplugCountdown_ = transfers;
}

int UsbReceiver::transfersDelivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

bool UsbReceiver::unplugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unplugged_;
}

int UsbReceiver::init() { return 0; }

// The receiver is appended after kOtherDevices, so its list index is 2.
size_t UsbReceiver::receiverIndex() const { return std::size(kOtherDevices); }

// The fixed devices are constant and are copied before the lock is taken; the receiver is listed
// only while present and not unplugged.
int UsbReceiver::listDevices(std::vector<plat::UsbDeviceIds>& devices) {
  devices.assign(std::begin(kOtherDevices), std::end(kOtherDevices));
  std::lock_guard<std::mutex> lock(mutex_);
  if (options_.present && !unplugged_) devices.push_back({0, kMakerVendor, options_.product});
  return 0;
}

// Only the receiver's own list position can be opened, and only while it is on the bus.
int UsbReceiver::open(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index != receiverIndex() || !options_.present || unplugged_) return kErrNotFound;
  opened_ = true;
  return 0;
}

int UsbReceiver::detachKernelDriver(int) { return 0; }

int UsbReceiver::claimInterface(int interfaceNumber) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kErrNoDevice;
  return opened_ && interfaceNumber == 0 ? 0 : kErrNotFound;
}

// answer copies no more than the caller's length and returns the byte count. Unknown requests get
// kErrPipe. For example, value 0x4028 returns the 4 bytes of the float globalOffset.
int UsbReceiver::controlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                           unsigned) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!opened_ || unplugged_) return kErrNoDevice;
  auto answer = [&](const void* bytes, size_t n) {
    n = std::min<size_t>(n, length);
    std::memcpy(data, bytes, n);
    return static_cast<int>(n);
  };
  auto answerFloat = [&](float f) { return answer(&f, sizeof f); };
  if (request == 0xFF && value == 0 && index == 0) return answer(kDriverVersion, 2);
  if (request == 0xA2 && index == 0x0151) {
    switch (value) {
      case 0x404C: return answer(kHardwareVersion, 2);
      case 0x4000: {
        char serial[32] = {};
        // Longer serials are cut to 31 characters; the buffer is zero-padded to 32 bytes.
        std::strncpy(serial, options_.serial.c_str(), sizeof serial - 1);
        return answer(serial, sizeof serial);
      }
      case 0x4028: return answerFloat(options_.globalOffset);
      case 0x402C: return answerFloat(options_.lpOffset);
      case 0x4030: return answerFloat(options_.attOffset);
      default: return kErrPipe;
    }
  }
  if (request == 0xE1 && length >= 1) {
    if (value == 0 && (index == 0xE900 || index == 0xE800)) return answer(&kFifoDone, 1);  // FIFO stop, init
    if (value == 1 && index == 0xE900) return answer(&kSynEnabled, 1);                 // streaming on
  }
  return kErrPipe;
}

int UsbReceiver::prepare(plat::UsbBulkTransfer&) { return 0; }

// The transfer is kept by pointer until its callback runs or close drops it. The first submission
// starts the pacing clock at now, so the first transfer is due at once.
int UsbReceiver::submit(plat::UsbBulkTransfer& transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_) return kErrNoDevice;
  if (!opened_ || transfer.endpoint != 0x86 || transfer.length % kBytesPerComplexSample) return kErrIo;
  if (nextDueUs_ == 0) nextDueUs_ = plat::nowUs();
  queue_.push_back({&transfer, false});
  return 0;
}

// Cancel only marks the transfer; its callback, with status Cancelled, comes from a later
// handleEvents. A transfer that has already completed gives kErrNotFound.
int UsbReceiver::cancel(plat::UsbBulkTransfer& transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Pending& p : queue_)
    if (p.transfer == &transfer) {
      p.cancelled = true;
      return 0;
    }
  return kErrNotFound;
}

int UsbReceiver::handleEvents(unsigned timeoutMs) {
  // The period assumes 4096 complex samples per transfer, whatever its length: 4096 / 192000 s is
  // 21333 us.
  const uint64_t periodUs = static_cast<uint64_t>(1e6 * 4096 / kSampleRate);
  const uint64_t deadline = plat::nowUs() + uint64_t{timeoutMs} * 1000;
  for (;;) {
    plat::UsbBulkTransfer* done = nullptr;
    uint64_t dueUs = deadline;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unplugAtNextEvent_) unplugged_ = true;
      const uint64_t now = plat::nowUs();
      if (!queue_.empty()) {
        const Pending p = queue_.front();
        // Only a due sample transfer waits for the clock; cancels, unplugs and forced failures
        // complete at once.
        const bool deliverNow = p.cancelled || unplugged_ || failCount_ > 0 || !options_.paced || now >= nextDueUs_;
        dueUs = nextDueUs_;
        if (deliverNow) {
          queue_.pop_front();
          done = p.transfer;
          done->actualLength = 0;
          if (p.cancelled) {
            done->status = UsbTransferStatus::Cancelled;
          } else if (unplugged_) {
            done->status = UsbTransferStatus::NoDevice;
          } else if (failCount_ > 0) {
            --failCount_;
            done->status = failStatus_;
          } else {
            fillSamples(done->buffer, done->length);
            done->status = UsbTransferStatus::Completed;
            done->actualLength = done->length;
            ++delivered_;
            // A station that fell behind does not get a burst to catch up.
            nextDueUs_ = std::max(nextDueUs_ + periodUs, now);
            if (unplugCountdown_ > 0 && --unplugCountdown_ == 0) unplugged_ = true;
          }
        }
      }
    }
    if (done) {
      // Called after the lock is released, so the callback may submit or cancel.
      if (done->callback) done->callback(*done);
      return 0;
    }
    const uint64_t now = plat::nowUs();
    if (now >= deadline) return 0;
    // Short naps, so that an unplug or a cancel is answered promptly.
    const uint64_t wakeAt = std::min(dueUs, deadline);
    // The nap lasts between 100 and 2000 us, even when the due time has already passed.
    plat::sleepUs(static_cast<unsigned>(std::clamp<uint64_t>(wakeAt > now ? wakeAt - now : 0, 100, 2000)));
  }
}

// Queued transfers are dropped without callbacks, and the unplugged state stays.
void UsbReceiver::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_ = false;
  queue_.clear();
}

// sampleIndex_ runs on across transfers, so each tone's phase is continuous from one buffer to the
// next. The noise is a linear congruential generator scaled to -1..1.
void UsbReceiver::fillSamples(uint8_t* buffer, int bytes) {
  const int count = bytes / kBytesPerComplexSample;
  for (int i = 0; i < count; ++i, ++sampleIndex_) {
    double re = 0, im = 0;
    for (const ReceiverTone& t : options_.tones) {
      // Taking the fractional cycle keeps the phase accurate when sampleIndex_ grows large.
      const double cycles = std::fmod(t.offsetHz * static_cast<double>(sampleIndex_) / kSampleRate, 1.0);
      re += t.level * std::cos(2 * std::numbers::pi * cycles);
      im += t.level * std::sin(2 * std::numbers::pi * cycles);
    }
    for (double* part : {&re, &im}) {
      noiseState_ = noiseState_ * 1664525u + 1013904223u;
      *part += options_.noiseLevel * (static_cast<double>(noiseState_) / 2147483648.0 - 1.0);
    }
    // The upper clamp keeps the scaled value below INT32_MAX, and -1.0 maps exactly to INT32_MIN.
    const int32_t iq[2] = {static_cast<int32_t>(std::clamp(re, -1.0, 0.999999999) * 2147483648.0),
                           static_cast<int32_t>(std::clamp(im, -1.0, 0.999999999) * 2147483648.0)};
    std::memcpy(buffer + i * kBytesPerComplexSample, iq, sizeof iq);
  }
}

}  // namespace varno::sim
