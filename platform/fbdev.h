#pragma once
// The frame buffer device: open, variable screen information, mapping. The
// product uses Linux fbdev; the simulator installs a memory frame buffer.
#include <cstddef>
#include <cstdint>

namespace varno::plat {

struct FbVarInfo {
  uint32_t xres = 0;
  uint32_t yres = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t xoffset = 0;
  uint32_t yoffset = 0;
};

class FbDevice {
 public:
  virtual ~FbDevice() = default;
  virtual bool open(const char* path) = 0;
  virtual bool getVarInfo(FbVarInfo& info) = 0;
  // Asks for the panning offsets and depth of info; on success info holds what
  // the driver actually set (a driver may keep its own depth).
  virtual bool putVarInfo(FbVarInfo& info) = 0;
  // Bytes from one row of the screen memory to the next (the driver's line
  // length, which may exceed width x bytes per pixel); 0 when unknown.
  virtual uint32_t lineLength() = 0;
  // Shared read-write mapping of the screen memory; nullptr on failure.
  virtual uint8_t* map(size_t bytes) = 0;
  virtual void close() = 0;
};

FbDevice& fbDevice();
void setFbDevice(FbDevice* replacement);  // nullptr restores Linux fbdev

}  // namespace varno::plat
