#pragma once
// The visible screen as the faces publish it (the paired station's screen
// stream and the browser panel): change detection against the last image
// taken, and the image as JPEG on the station's own codec.
#include <cstdint>
#include <vector>

namespace varno {

struct Works;
struct FbInfo;

// Looks for changes of the visible screen: keeps a copy of the last image
// taken and compares the screen with it under the display lock (the drawing
// buffer may hold a frame that is still being composed).
class ScreenWatch {
 public:
  // True, with the screen copied into pixels(), when the visible screen
  // differs from the last image taken (or none was taken yet).
  bool takeChanged(const Works& works);
  const std::vector<uint8_t>& pixels() const { return last_; }
  // The next look takes the screen whatever it shows.
  void forget() { last_.clear(); }

 private:
  std::vector<uint8_t> last_;
};

// Encodes a 32-bit screen image of fb's size (4 bytes a pixel as they lie in
// memory) at the given quality (1-100). size: in the capacity of out, out the
// encoded length. False when the codec fails or the image does not fit.
bool compressScreen(const FbInfo& fb, const uint8_t* pixels, int quality, uint8_t* out, int& size);

}  // namespace varno
