#pragma once
// A frame buffer in memory (800x480, 32 bits per pixel unless told otherwise)
// that can be saved as a PNG picture. Like a real driver it may pad its rows
// and may or may not let the station change its depth.
#include <string>
#include <vector>

#include "platform/fbdev.h"

namespace varno::sim {

class MemoryFbDevice final : public plat::FbDevice {
 public:
  // What a request for another depth does: the device takes it, keeps its own
  // depth and reports success, or fails the whole request.
  enum class DepthChange { Taken, Kept, Refused };

  // lineLength 0: rows of exactly width x bytes per pixel.
  explicit MemoryFbDevice(uint32_t width = 800, uint32_t height = 480, uint32_t bitsPerPixel = 32,
                          DepthChange depthChange = DepthChange::Kept, uint32_t lineLength = 0);

  bool open(const char* path) override;
  bool getVarInfo(plat::FbVarInfo& info) override;
  bool putVarInfo(plat::FbVarInfo& info) override;
  uint32_t lineLength() override;
  uint8_t* map(size_t bytes) override;
  void close() override {}

  // Snapshots hold the display lock while they copy the screen, so they never
  // see a half-realised frame, nor meet the memory while map() replaces it.
  // Before the screen is mapped there is nothing to save.

  // Writes the visible screen as an RGB PNG; false (logged) on failure.
  bool snapshot(const std::string& pngFile) const { return save(capture(), pngFile); }
  // A copy of the visible screen now, to be saved later (empty before map()).
  std::vector<uint8_t> capture() const;
  // Writes a captured screen as an RGB PNG; false (logged) on failure.
  bool save(const std::vector<uint8_t>& frame, const std::string& pngFile) const;
  // The memory itself, for a test that draws and looks in one thread.
  const std::vector<uint8_t>& memory() const { return memory_; }

 private:
  plat::FbVarInfo var_;
  DepthChange depthChange_;
  uint32_t paddedLineLength_;
  std::vector<uint8_t> memory_;
};

// Writes a 32-bit (B, G, R, 0) image as an RGB PNG.
bool writePng32(const std::string& file, const uint8_t* pixels, uint32_t width, uint32_t height,
                uint32_t lineSize);

}  // namespace varno::sim
