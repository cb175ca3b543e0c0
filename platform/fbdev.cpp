/*
 * Implements the frame buffer device with Linux fbdev ioctls and a shared mapping, and keeps one
 * process-wide current device that setFbDevice can swap. putVarInfo starts from the var_ record
 * that getVarInfo read and changes only the offsets and depth, so getVarInfo must come first or
 * the other fields go to the driver as zeros.
 */
#include "platform/fbdev.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/paths.h"

namespace varno::plat {
namespace {

class LinuxFbDevice final : public FbDevice {
 public:
  bool open(const char* path) override {
    fd_ = ::open(hostPath(path).c_str(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
  }

  bool getVarInfo(FbVarInfo& info) override {
    if (ioctl(fd_, FBIOGET_VSCREENINFO, &var_) != 0) return false;
    info = {var_.xres, var_.yres, var_.bits_per_pixel, var_.xoffset, var_.yoffset};
    return true;
  }

  bool putVarInfo(FbVarInfo& info) override {
    fb_var_screeninfo wanted = var_;
    wanted.xoffset = info.xoffset;
    wanted.yoffset = info.yoffset;
    wanted.bits_per_pixel = info.bitsPerPixel;
    // The driver writes back what it set.
    if (ioctl(fd_, FBIOPUT_VSCREENINFO, &wanted) != 0) return false;
    // var_ keeps the driver's answer, so the next putVarInfo starts from the settings it accepted.
    var_ = wanted;
    info = {var_.xres, var_.yres, var_.bits_per_pixel, var_.xoffset, var_.yoffset};
    return true;
  }

  uint32_t lineLength() override {
    fb_fix_screeninfo fix{};
    // A failed ioctl gives 0, the interface's value for an unknown length.
    return ioctl(fd_, FBIOGET_FSCREENINFO, &fix) == 0 ? fix.line_length : 0;
  }

  uint8_t* map(size_t bytes) override {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // With fd_ at -1 a second close does nothing.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  fb_var_screeninfo var_{};
};

LinuxFbDevice g_linux;
FbDevice* g_current = &g_linux;

}  // namespace

FbDevice& fbDevice() { return *g_current; }
// Null restores the built-in Linux device; the replaced device is only unhooked, never deleted
// here.
void setFbDevice(FbDevice* replacement) { g_current = replacement ? replacement : &g_linux; }

}  // namespace varno::plat
