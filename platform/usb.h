#pragma once
// The USB host: the device list, one open device, vendor control requests and
// asynchronous bulk IN transfers whose completions run inside handleEvents.
// The product uses libusb-1.0; the simulator installs a synthetic receiver
// behind the same calls, so the station's completion callback is the same.
// Results are 0 (or a byte count) for success and libusb's negative error
// codes for failure.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varno::plat {

enum class UsbTransferStatus { Completed, Error, TimedOut, Cancelled, Stall, NoDevice, Overflow };

struct UsbDeviceIds {
  int descriptorResult = 0;  // < 0: the descriptor could not be read
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// One bulk IN transfer. The caller owns the record and the buffer while the
// transfer is in flight (from submit until its callback has run).
struct UsbBulkTransfer {
  uint8_t endpoint = 0;
  uint8_t* buffer = nullptr;
  int length = 0;
  unsigned timeoutMs = 0;
  void (*callback)(UsbBulkTransfer&) = nullptr;
  void* userData = nullptr;
  // Set before the callback runs.
  UsbTransferStatus status = UsbTransferStatus::Completed;
  int actualLength = 0;
};

class UsbHost {
 public:
  virtual ~UsbHost() = default;
  // Starts a session (debug level 3).
  virtual int init() = 0;
  // Vendor and product id of every device present.
  virtual int listDevices(std::vector<UsbDeviceIds>& devices) = 0;
  // Opens the device at this position of the last list.
  virtual int open(size_t index) = 0;
  // 0: no kernel driver on the interface; 1: one was active and is detached;
  // < 0: one was active and could not be detached.
  virtual int detachKernelDriver(int interfaceNumber) = 0;
  virtual int claimInterface(int interfaceNumber) = 0;
  // A vendor device-to-host control request (request type 0xC0); the bytes
  // received or an error.
  virtual int controlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                        unsigned timeoutMs) = 0;
  // Readies a transfer record for submission (allocates what the host needs).
  virtual int prepare(UsbBulkTransfer& transfer) = 0;
  virtual int submit(UsbBulkTransfer& transfer) = 0;
  virtual int cancel(UsbBulkTransfer& transfer) = 0;
  // Waits at most timeoutMs for events; completed transfers' callbacks run here.
  virtual int handleEvents(unsigned timeoutMs) = 0;
  // Releases prepared transfers that are no longer in flight, the interface,
  // the device and the session.
  virtual void close() = 0;
};

UsbHost& usbHost();
void setUsbHost(UsbHost* replacement);  // nullptr restores libusb

}  // namespace varno::plat
