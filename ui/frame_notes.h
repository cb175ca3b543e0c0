#pragma once
// What the supervisor drew in its last frame, kept so that the next frame
// redraws and shows only what changed (see fbBeginFrame in ui/fb.h).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace varno {

// A rectangle of pixels, x0 <= x < x1, y0 <= y < y1.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool overlaps(const PixelRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool operator==(const PixelRect&) const = default;
};

// One drawing primitive on the back buffer, with every argument that decides
// its pixels and the rectangle those pixels lie in.
struct DrawOp {
  enum class Kind : uint8_t { HorizontalLine, Line, Text };
  Kind kind = Kind::HorizontalLine;
  std::array<int, 6> args{};  // lines: the end points; text: slot, x, y, direction, rotate, mirror
  std::array<int, 3> colour{};
  std::string text;
  PixelRect box;
  bool operator==(const DrawOp&) const = default;
};

struct FrameNotes {
  // The thread drawing a frame now (none between frames): only its drawing is noted.
  std::atomic<std::thread::id> drawer{};
  // Set by any change of the images outside a frame: the next frame is drawn
  // and shown whole.
  std::atomic<bool> whole{true};
  std::vector<DrawOp> shown;    // the previous frame, as on the screen
  std::vector<DrawOp> drawing;  // the frame being drawn
  // What the last frame redrew and showed: its rectangles, or every pixel.
  std::vector<PixelRect> damage;
};

}  // namespace varno
