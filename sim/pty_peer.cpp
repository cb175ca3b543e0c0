/*
 * Serves one simulated serial device from one thread. openLinkedPty makes a raw pseudo-terminal
 * and publishes its slave path as a symlink at the device path. run() polls the eventfd, the pty
 * master and the control FIFO, then hands line bytes to received(), FIFO lines to readControl()
 * and an expired deadline to timer(). lineMutex_ guards the pty descriptors, so send() may write
 * from any thread while the device thread closes or reopens the line. Other threads pass Drop and
 * Back through request(), which sets request_, wakes the thread with the eventfd and waits on
 * requestDone_ until run() has acted on it.
 */
#include "sim/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"

namespace varno::sim {

bool openLinkedPty(const std::string& devicePath, bool nonBlockingMaster, int& masterOut, int& slaveOut) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (nonBlockingMaster ? O_NONBLOCK : 0));
  char name[128];
  // The chain stops at the first call that fails. On success ptsname_r leaves in name the slave
  // path, which is used both to open the slave and as the symlink target.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    plat::logErr("sim: no pseudo-terminal for %s: %s", devicePath.c_str(), std::strerror(errno));
    if (master >= 0) close(master);
    return false;
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    plat::logErr("sim: can't open %s: %s", name, std::strerror(errno));
    if (slave >= 0) close(slave);
    close(master);
    return false;
  }
  // Raw mode makes the slave's line discipline pass bytes unchanged, with no echo, line editing or
  // CR/NL translation.
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  // The link is made under a temporary name and then renamed over devicePath, so the path is
  // replaced in one step. A leftover .new is unlinked first because symlink fails on an existing
  // name.
  const std::string tmp = devicePath + ".new";
  unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), devicePath.c_str()) != 0) {
    plat::logErr("sim: can't link %s: %s", devicePath.c_str(), std::strerror(errno));
    unlink(tmp.c_str());
    close(slave);
    close(master);
    return false;
  }
  masterOut = master;
  slaveOut = slave;
  return true;
}

PtyPeer::PtyPeer(std::string devicePath, std::string controlFifo)
    : devicePath_(std::move(devicePath)), controlFifo_(std::move(controlFifo)) {
  if (!controlFifo_.empty()) {
    // An existing FIFO (EEXIST) is reused. If the open below fails, controlFd_ stays -1 and ppoll
    // ignores that entry.
    if (mkfifo(controlFifo_.c_str(), 0600) != 0 && errno != EEXIST)
      plat::logErr("sim: can't make %s: %s", controlFifo_.c_str(), std::strerror(errno));
    // Read-write, so that the FIFO never reads end-of-file between writers.
    controlFd_ = open(controlFifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // ok_ needs both the eventfd and the first pty; start() only spawns the thread when ok_ is set.
  ok_ = wakeFd_ >= 0 && openPty();
}

PtyPeer::~PtyPeer() {
  // stop() joins the thread before the descriptors it polls are closed.
  stop();
  closePty();
  if (wakeFd_ >= 0) close(wakeFd_);
  if (controlFd_ >= 0) close(controlFd_);
  if (!controlFifo_.empty()) unlink(controlFifo_.c_str());
}

void PtyPeer::start(int firstWakeMs) {
  wakeIn(firstWakeMs);
  if (ok_) thread_ = std::thread([this] { run(); });
}

void PtyPeer::stop() {
  stop_ = true;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

bool PtyPeer::openPty() {
  int master = -1, slave = -1;
  if (!openLinkedPty(devicePath_, true, master, slave)) return false;
  std::lock_guard<std::mutex> lock(lineMutex_);
  masterFd_ = master;
  slaveFd_ = slave;
  return true;
}

void PtyPeer::closePty() {
  {
    std::lock_guard<std::mutex> lock(lineMutex_);
    // A line that is already closed returns here, so lineClosed() is not called a second time.
    if (masterFd_ < 0) return;
    unlink(devicePath_.c_str());
    close(slaveFd_);
    close(masterFd_);
    masterFd_ = slaveFd_ = -1;
  }
  // lineClosed() runs outside lineMutex_, so an override may call send() without deadlocking on
  // the non-recursive mutex.
  lineClosed();
}

bool PtyPeer::send(const void* bytes, size_t n) {
  std::lock_guard<std::mutex> lock(lineMutex_);
  if (masterFd_ < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(masterFd_, p + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (!(w < 0 && errno == EINTR)) {
      break;  // the line is full: the rest is lost
    }
  }
  return done > 0;
}

// For example, ms=250 at now=1,000,000 us arms wakeAt_=1,250,000; a negative ms gives 0, which
// disarms the timer.
void PtyPeer::wakeIn(int ms) { wakeAt_ = ms < 0 ? 0 : plat::nowUs() + 1000 * static_cast<uint64_t>(ms); }

void PtyPeer::wakeAtUs(uint64_t steadyUs) { wakeAt_ = steadyUs; }

void PtyPeer::request(Request r) {
  std::unique_lock<std::mutex> lock(requestMutex_);
  // When no thread is running, the request acts directly on the caller's thread instead of waiting
  // for run().
  if (!thread_.joinable()) {
    lock.unlock();
    if (r == Request::Drop) closePty();
    requestOk_ = r == Request::Drop || openPty();
    return;
  }
  request_ = r;
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  requestDone_.wait(lock, [this] { return request_ == Request::None; });
}

void PtyPeer::dropOff() { request(Request::Drop); }

bool PtyPeer::comeBack() {
  request(Request::Back);
  std::lock_guard<std::mutex> lock(requestMutex_);
  return requestOk_;
}

void PtyPeer::run() {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(requestMutex_);
      if (request_ != Request::None) {
        bool done = true;
        if (request_ == Request::Drop) closePty();
        // Back on a line that is already open keeps the current pty and reports success.
        if (request_ == Request::Back && masterFd_ < 0) done = openPty();
        requestOk_ = done;
        request_ = Request::None;
        requestDone_.notify_all();
      }
    }
    timespec timeout{};
    const timespec* wait = nullptr;
    // With wakeAt_ at 0, wait stays null and ppoll blocks until a descriptor is ready. For
    // example, wakeAt_=5,200,300 and now=5,000,000 give tv_sec 0 and tv_nsec 200,300,000; a
    // deadline already past gives a zero timeout.
    if (wakeAt_) {
      const uint64_t now = plat::nowUs();
      const uint64_t us = wakeAt_ > now ? wakeAt_ - now : 0;
      timeout.tv_sec = static_cast<time_t>(us / 1000000);
      timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
      wait = &timeout;
    }
    int master;
    {
      std::lock_guard<std::mutex> lock(lineMutex_);
      // The descriptor is copied under the lock; after a drop it is -1, and ppoll then ignores
      // that entry.
      master = masterFd_;
    }
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {master, POLLIN, 0}, {controlFd_, POLLIN, 0}};
    int r = ppoll(fds, 3, wait, nullptr);
    // EINTR goes round the loop again; any other ppoll error ends the device thread.
    if (r < 0 && errno != EINTR) break;
    // Reading the eventfd resets its counter, so the next ppoll does not return at once.
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) {
      uint8_t buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) received(buf, static_cast<size_t>(n));
    }
    if (fds[2].revents & POLLIN) readControl();
    // The deadline is checked whether ppoll returned on timeout or on a descriptor. It is cleared
    // before timer(), so timer() may re-arm it.
    if (wakeAt_ && plat::nowUs() >= wakeAt_) {
      wakeAt_ = 0;
      timer();
    }
  }
  // On exit, a pending request is cleared and its waiter released, so request() does not block
  // forever.
  std::lock_guard<std::mutex> lock(requestMutex_);
  request_ = Request::None;
  requestDone_.notify_all();
}

void PtyPeer::readControl() {
  char buf[256];
  ssize_t n = read(controlFd_, buf, sizeof buf);
  // Bytes gather in controlRx_ across reads until a newline, so a line split over two reads is
  // joined. When read returns n <= 0, nothing runs.
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != '\n') {
      controlRx_ += buf[i];
      continue;
    }
    std::string line;
    line.swap(controlRx_);
    if (line == "drop") {
      closePty();
    } else if (line == "back") {
      if (masterFd_ < 0) openPty();
    } else {
      control(line);
    }
    controlDone(line);
  }
}

}  // namespace varno::sim
