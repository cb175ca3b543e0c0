#pragma once
// The simulated end of a serial device: the master side of a pseudo-terminal,
// offered to the station as a symlink at the device path, served by one
// thread that waits with poll() on the line, an optional control FIFO (one
// command a line) and the device's own timer. Simulated radios derive from it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace varno::sim {

// A new pseudo-terminal linked at devicePath (replacing what was there in one
// rename): the master side, and the slave side opened raw and held, so that
// the master never reads a hang-up while the station is away. False (logged)
// when it cannot be made.
bool openLinkedPty(const std::string& devicePath, bool nonBlockingMaster, int& master, int& slave);

class PtyPeer {
 public:
  // devicePath: host path of the station's device (a symlink to the pty is
  // made there). controlFifo: host path of the control FIFO (empty: none).
  PtyPeer(std::string devicePath, std::string controlFifo);
  virtual ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool ok() const { return ok_; }
  const std::string& devicePath() const { return devicePath_; }

  // The device vanishes: the pty is closed and the device path removed.
  void dropOff();
  // The device comes back on a new pty at the same path.
  bool comeBack();

 protected:
  // Derived constructors call start() once their state is ready (with the
  // first timer wake-up, < 0: none), and their destructors call stop() before
  // that state goes.
  void start(int firstWakeMs = -1);
  void stop();

  // Writes bytes to the station; what the line cannot take now is lost, as on
  // a serial line nobody reads. Any thread. False when nothing could be sent.
  bool send(const void* bytes, size_t n);

  // Called in the device thread. The control lines "drop" and "back" are
  // handled here (dropOff, comeBack); every other line goes to control().
  virtual void received(const uint8_t* bytes, size_t n) = 0;
  virtual void control(const std::string& line) = 0;
  // Called when the timer set by wakeIn() runs out.
  virtual void timer() {}
  // Called once each control line was acted on, "drop" and "back" included.
  virtual void controlDone(const std::string& /*line*/) {}
  // Called when the line closed (the device dropped off): input half received is stale.
  virtual void lineClosed() {}
  // Arms the timer (device thread only); ms < 0 disarms it.
  void wakeIn(int ms);
  // Arms the timer for a time of the steady clock, in microseconds (0 disarms it).
  void wakeAtUs(uint64_t steadyUs);

 private:
  enum class Request { None, Drop, Back };
  bool openPty();
  void closePty();
  void request(Request r);
  void run();
  void readControl();

  const std::string devicePath_;
  const std::string controlFifo_;
  bool ok_ = false;
  int controlFd_ = -1;
  int wakeFd_ = -1;  // eventfd: requests from other threads
  std::string controlRx_;

  std::mutex lineMutex_;  // the pty descriptors
  int masterFd_ = -1;
  int slaveFd_ = -1;  // held open so that the line never hangs up while the station is away

  std::mutex requestMutex_;
  std::condition_variable requestDone_;
  Request request_ = Request::None;
  bool requestOk_ = false;

  uint64_t wakeAt_ = 0;  // steady-clock microseconds; 0: no timer
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace varno::sim
