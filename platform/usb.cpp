/*
 * Puts libusb behind UsbHost, with one session, one device list, one open handle and a map of
 * prepared transfers. listDevices keeps libusb's list so that open can pick a position from it,
 * and open frees that list again. Each caller record gets an Entry whose address libusb carries as
 * user data. completed copies the outcome into the record and calls the record's callback on the
 * thread inside handleEvents. close releases everything and leaves the object ready for another
 * init.
 */
#include "platform/usb.h"

#include <libusb.h>

#include <map>
#include <memory>

namespace varno::plat {
namespace {

// Device to host, vendor request, to the device (0xC0).
constexpr uint8_t kVendorIn = 0xC0;

// Any status not listed, LIBUSB_TRANSFER_ERROR included, becomes Error.
UsbTransferStatus statusOf(libusb_transfer_status s) {
  switch (s) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbTransferStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbTransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED: return UsbTransferStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL: return UsbTransferStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbTransferStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbTransferStatus::Overflow;
    case LIBUSB_TRANSFER_ERROR: break;
  }
  return UsbTransferStatus::Error;
}

class LibUsbHost final : public UsbHost {
 public:
  int init() override {
    int r = libusb_init(&ctx_);
    if (r < 0) {
      ctx_ = nullptr;
      return r;
    }
    libusb_set_option(ctx_, LIBUSB_OPTION_LOG_LEVEL, 3);
    return 0;
  }

  int listDevices(std::vector<UsbDeviceIds>& devices) override {
    // Dropping the earlier list first keeps two calls from leaking one and resets count_, so after
    // a failed listing open has nothing to pick.
    freeList();
    ssize_t n = libusb_get_device_list(ctx_, &list_);
    if (n < 0) {
      list_ = nullptr;
      return static_cast<int>(n);
    }
    devices.clear();
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      UsbDeviceIds ids;
      // A device whose descriptor fails still gets an entry, with zero ids from the
      // value-initialised d, so positions in devices stay those of list_.
      ids.descriptorResult = libusb_get_device_descriptor(list_[i], &d);
      ids.vendor = d.idVendor;
      ids.product = d.idProduct;
      devices.push_back(ids);
    }
    count_ = static_cast<size_t>(n);
    return 0;
  }

  int open(size_t index) override {
    if (!list_ || index >= count_) return LIBUSB_ERROR_NOT_FOUND;
    int r = libusb_open(list_[index], &handle_);
    // Whatever libusb_open returned, the list is gone afterwards: a second open needs a new
    // listDevices.
    freeList();  // an open device keeps its own reference
    if (r < 0) handle_ = nullptr;
    return r;
  }

  int detachKernelDriver(int interfaceNumber) override {
    // An error from the query is reported like no driver, as 0.
    if (libusb_kernel_driver_active(handle_, interfaceNumber) != 1) return 0;
    int r = libusb_detach_kernel_driver(handle_, interfaceNumber);
    // Success becomes 1 so the caller can tell a detach from nothing to detach.
    return r == 0 ? 1 : r;
  }

  int claimInterface(int interfaceNumber) override {
    int r = libusb_claim_interface(handle_, interfaceNumber);
    // Only the last interface claimed is remembered, for close to release.
    if (r == 0) claimed_ = interfaceNumber;
    return r;
  }

  int controlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                unsigned timeoutMs) override {
    return libusb_control_transfer(handle_, kVendorIn,
                                   request, value, index, data, length, timeoutMs);
  }

  int prepare(UsbBulkTransfer& t) override {
    // Records are keyed by address: preparing one twice allocates nothing, and a record must not
    // move while it is prepared.
    if (transfers_.count(&t)) return 0;
    libusb_transfer* lt = libusb_alloc_transfer(0);
    if (!lt) return LIBUSB_ERROR_NO_MEM;
    transfers_[&t] = std::make_unique<Entry>(Entry{lt, &t, false});
    return 0;
  }

  int submit(UsbBulkTransfer& t) override {
    auto it = transfers_.find(&t);
    if (it == transfers_.end()) return LIBUSB_ERROR_INVALID_PARAM;
    Entry& e = *it->second;
    // Filled again on every submit, so changes to the record's buffer, length or timeout take
    // effect on the next one.
    libusb_fill_bulk_transfer(e.transfer, handle_, t.endpoint, t.buffer, t.length, &LibUsbHost::completed, &e,
                              t.timeoutMs);
    int r = libusb_submit_transfer(e.transfer);
    e.inFlight = r == 0;
    return r;
  }

  int cancel(UsbBulkTransfer& t) override {
    auto it = transfers_.find(&t);
    // A cancelled transfer still ends through completed, with status Cancelled.
    if (it == transfers_.end() || !it->second->inFlight) return LIBUSB_ERROR_NOT_FOUND;
    return libusb_cancel_transfer(it->second->transfer);
  }

  int handleEvents(unsigned timeoutMs) override {
    // 1500 ms gives 1 s and 500000 µs.
    timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
    return libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
  }

  void close() override {
    // A transfer still in flight stays allocated: freeing it would leave
    // libusb a dangling record.
    for (auto& [record, entry] : transfers_)
      if (!entry->inFlight) libusb_free_transfer(entry->transfer);
    transfers_.clear();
    freeList();
    if (handle_) {
      if (claimed_ >= 0) libusb_release_interface(handle_, claimed_);
      libusb_close(handle_);
    }
    handle_ = nullptr;
    claimed_ = -1;
    if (ctx_) libusb_exit(ctx_);
    ctx_ = nullptr;
  }

 private:
  struct Entry {
    libusb_transfer* transfer;
    UsbBulkTransfer* record;
    bool inFlight;
  };

  // inFlight is cleared before the caller's callback, so a resubmit from inside the callback
  // leaves it set.
  static void LIBUSB_CALL completed(libusb_transfer* lt) {
    Entry& e = *static_cast<Entry*>(lt->user_data);
    e.inFlight = false;
    UsbBulkTransfer& t = *e.record;
    t.status = statusOf(lt->status);
    t.actualLength = lt->actual_length;
    if (t.callback) t.callback(t);
  }

  void freeList() {
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    count_ = 0;
  }

  libusb_context* ctx_ = nullptr;
  libusb_device** list_ = nullptr;
  size_t count_ = 0;
  libusb_device_handle* handle_ = nullptr;
  int claimed_ = -1;
  std::map<UsbBulkTransfer*, std::unique_ptr<Entry>> transfers_;
};

LibUsbHost g_libusb;
UsbHost* g_current = &g_libusb;

}  // namespace

UsbHost& usbHost() { return *g_current; }
void setUsbHost(UsbHost* replacement) { g_current = replacement ? replacement : &g_libusb; }

}  // namespace varno::plat
