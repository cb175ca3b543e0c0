#include "ui/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "platform/paths.h"
#include "ui/fb.h"
#include "ui/utf8.h"

namespace varno {

using plat::logErr;
using plat::logInfo;

namespace {

// A glyph as FreeType rendered it, with what the blit and the pen need.
// left/top are the bitmap's position relative to the pen's whole pixel.
struct Glyph {
  int rows = 0;
  int pitch = 0;
  int left = 0;
  int top = 0;
  FT_Pos height = 0;    // metrics, 26.6
  FT_Pos bearingY = 0;  // metrics, 26.6
  FT_Vector advance{};  // 26.6
  std::vector<uint8_t> bitmap;
};

// One font slot. FreeType faces are not thread-safe and the cache is shared,
// so every use of a slot holds its mutex.
struct FontSlot {
  FT_Face face = nullptr;
  FT_GlyphSlot slot = nullptr;
  int fontSize = 0;
  std::mutex mutex;
  std::unordered_map<uint64_t, Glyph> cache;
};

// A hostile text could name every code point; past this many glyphs a slot
// renders without caching.
constexpr size_t kMaxCachedGlyphs = 4096;

FT_Library library = nullptr;
std::array<FontSlot, kFontSlots> fonts;
std::atomic<bool> cacheOn{true};

FontSlot* slotFor(int index) {
  if (index < 0 || index >= kFontSlots) return nullptr;
  return &fonts[static_cast<size_t>(index)];
}

// 16.16 matrices: identity for plain text, a quarter turn clockwise for rotated text.
FT_Matrix matrixFor(bool rotate) {
  if (!rotate) return {0x10000, 0, 0, 0x10000};
  const double angle = -1.5707964;
  const auto c = static_cast<FT_Fixed>(std::cos(angle) * 0x10000);
  const auto s = static_cast<FT_Fixed>(std::sin(angle) * 0x10000);
  return {c, -s, s, c};
}

// Loads and renders one character with the pen as translation; false when
// the face cannot load it. The bitmap is copied out of the face's glyph slot.
bool renderGlyph(FontSlot& font, uint32_t codepoint, bool rotate, FT_Vector pen, Glyph& out) {
  FT_Matrix matrix = matrixFor(rotate);
  FT_Set_Transform(font.face, &matrix, &pen);
  if (FT_Load_Char(font.face, codepoint, FT_LOAD_RENDER) != 0) return false;
  const FT_GlyphSlot g = font.slot;
  if (g->bitmap.pitch < 0) return false;  // gray bitmaps always flow downwards
  out.rows = static_cast<int>(g->bitmap.rows);
  out.pitch = g->bitmap.pitch;
  // The translation moved the bitmap by the pen's whole pixels; keep the rest.
  out.left = g->bitmap_left - static_cast<int>(pen.x >> 6);
  out.top = g->bitmap_top - static_cast<int>(pen.y >> 6);
  out.height = g->metrics.height;
  out.bearingY = g->metrics.horiBearingY;
  out.advance = g->advance;
  const size_t bytes = size_t(out.rows) * size_t(out.pitch);
  out.bitmap.assign(g->bitmap.buffer, g->bitmap.buffer + bytes);
  return true;
}

// The glyph for a character at a pen position: from the cache (rendered at
// the pen's sub-pixel fraction, which gives the same bitmap as the whole pen),
// or rendered now into scratch. nullptr when the face cannot load it.
const Glyph* glyphAt(FontSlot& font, uint32_t codepoint, bool rotate, FT_Vector pen, Glyph& scratch) {
  const FT_Vector fraction{pen.x & 63, pen.y & 63};
  const uint64_t key = uint64_t{codepoint} << 13 | uint64_t{rotate} << 12 | uint64_t(fraction.x) << 6 |
                       uint64_t(fraction.y);
  if (cacheOn) {
    auto hit = font.cache.find(key);
    if (hit != font.cache.end()) return hit->second.rows < 0 ? nullptr : &hit->second;
    if (font.cache.size() < kMaxCachedGlyphs) {
      Glyph& g = font.cache[key];
      if (renderGlyph(font, codepoint, rotate, fraction, g)) return &g;
      g.rows = -1;  // remembered as not loadable
      return nullptr;
    }
  }
  return renderGlyph(font, codepoint, rotate, pen, scratch) ? &scratch : nullptr;
}

// Copies a glyph to the screen with its pen, row by row. Plain text puts the
// bitmap's bottom row on the baseline plus the descent and starts it at the
// pen's whole pixel, ignoring the bitmap's left offset; turned text (FreeType
// already rotated it) hangs from the glyph's top. Pixels off the screen are
// dropped: a glyph running past the right edge must not reappear at the left
// edge of the next row.
void blitGlyph(const Glyph& g, FT_Vector pen, bool backwards, bool rotate, bool upsideDown, uint8_t* buffer,
               const FbInfo& fb, int red, int green, int blue) {
  const int64_t step = backwards ? -1 : 1;
  const int64_t firstX = pen.x / 64 + (rotate ? g.left : 0);
  // Columns c with 0 <= firstX + step * c < width.
  const int64_t width = fb.width;
  const int64_t cBegin = std::max<int64_t>(0, backwards ? firstX - width + 1 : -firstX);
  const int64_t cEnd = std::min<int64_t>(g.pitch, backwards ? firstX + 1 : width - firstX);
  // Rows inside the screen lie inside the buffer of a 4-byte screen.
  if (cBegin >= cEnd || uint64_t{fb.lineSize} * fb.height > fb.memSize) return;
  for (int r = 0; r < g.rows; ++r) {
    const int64_t y = rotate ? pen.y / 64 - g.top + (g.rows - 1 - r) : (pen.y + g.height - g.bearingY) / 64 - r;
    if (y < 0 || y >= int64_t{fb.height}) continue;
    const int64_t rowOffset = y * fb.lineSize;
    const int sourceRow = upsideDown ? r : g.rows - 1 - r;
    const uint8_t* src = g.bitmap.data() + size_t(g.pitch) * size_t(sourceRow);
    uint8_t* p = buffer + rowOffset + (firstX + step * cBegin) * 4;
    for (int64_t c = cBegin; c < cEnd; ++c, p += step * 4) blendCoverage(p, src[c], red, green, blue);
  }
}

// Walks the characters of a text (invalid sequences as code point 0, the
// font's missing glyph) with a pen starting at `pen`; step(glyph, pen) draws
// or measures and moves the pen. Characters the face cannot load are skipped
// and leave the pen where it is.
template <typename Step>
void walkText(FontSlot& font, const char* text, bool rotate, FT_Vector pen, Step step) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t length = std::strlen(text);
  Glyph scratch;
  size_t position = 0;
  bool valid = false;
  uint32_t codepoint = 0;
  while (utf8_get_next_char(bytes, length, position, valid, codepoint) == 1) {
    if (const Glyph* g = glyphAt(font, codepoint, rotate, pen, scratch)) step(*g, pen);
  }
}

}  // namespace

void blendCoverage(uint8_t* p, uint8_t coverage, int red, int green, int blue) {
  // Most of a glyph's box is empty or solid: both are plain stores.
  if (coverage == 255) {
    p[0] = static_cast<uint8_t>(coverage & blue);
    p[1] = static_cast<uint8_t>(coverage & green);
    p[2] = static_cast<uint8_t>(coverage & red);
  } else if (coverage) {
    const int keep = 255 - coverage;
    p[0] = static_cast<uint8_t>((coverage & blue) + keep * p[0] / 255);
    p[1] = static_cast<uint8_t>((coverage & green) + keep * p[1] / 255);
    p[2] = static_cast<uint8_t>((coverage & red) + keep * p[2] / 255);
  }
  p[3] = 0;
}

void TTFLoad(const char* path, int pixelSize, int slotIndex) {
  logInfo("Iinitializing FreeType");
  if (!library && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    logErr("Error initializing FreeType");
    return;
  }
  FontSlot* font = slotFor(slotIndex);
  logInfo("Loading face: filename=%s", path);
  if (!font) {
    logErr("no font slot %d", slotIndex);
    return;
  }
  std::lock_guard<std::mutex> lock(font->mutex);
  if (font->face) FT_Done_Face(font->face);
  font->face = nullptr;
  font->slot = nullptr;
  font->fontSize = 0;
  font->cache.clear();

  FT_Face face = nullptr;
  const FT_Error error = FT_New_Face(library, plat::hostPath(path).c_str(), 0, &face);
  if (error == FT_Err_Unknown_File_Format) {
    logErr("FreeType: file format not supported");
    return;
  }
  if (error) {
    logErr("FreeType: file error");
    return;
  }
  logInfo("Face loaded");
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) logErr("Error Setting Pixel Size");
  logInfo("Pixel size sat");
  font->face = face;
  font->slot = face->glyph;
  font->fontSize = pixelSize;
}

namespace {

void drawText(FontSlot& font, int x, int y, const char* text, int red, int green, int blue, FbInfo* fb,
              int direction, int rotate, int mirror, uint8_t* buffer) {
  const bool backwards = direction == 1;
  const bool turned = rotate != 0;
  const bool upsideDown = mirror == -1;
  walkText(font, text, turned, {FT_Pos{x} * 64, FT_Pos{y} * 64}, [&](const Glyph& g, FT_Vector& pen) {
    blitGlyph(g, pen, backwards, turned, upsideDown, buffer, *fb, red, green, blue);
    pen.x += backwards ? -g.advance.x : g.advance.x;
    // FreeType's y grows upwards, the screen's downwards.
    pen.y += turned ? -g.advance.y : g.advance.y;
  });
}

// The pixels plain text covers: each glyph's bitmap where blitGlyph puts it.
// Text running backwards or turned counts as covering the whole screen.
PixelRect textBox(FontSlot& font, int x, int y, const char* text, int direction, int rotate, const FbInfo& fb) {
  const int width = static_cast<int>(fb.width), height = static_cast<int>(fb.height);
  if (direction == 1 || rotate != 0) return {0, 0, width, height};
  PixelRect box{width, height, 0, 0};
  walkText(font, text, false, {FT_Pos{x} * 64, FT_Pos{y} * 64}, [&](const Glyph& g, FT_Vector& pen) {
    if (g.rows > 0 && g.pitch > 0) {
      const int64_t firstX = pen.x / 64;
      const int64_t bottom = (pen.y + g.height - g.bearingY) / 64;
      box.x0 = static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(box.x0, firstX), 0, width));
      box.x1 = static_cast<int>(std::clamp<int64_t>(std::max<int64_t>(box.x1, firstX + g.pitch), 0, width));
      box.y0 = static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(box.y0, bottom - g.rows + 1), 0, height));
      box.y1 = static_cast<int>(std::clamp<int64_t>(std::max<int64_t>(box.y1, bottom + 1), 0, height));
    }
    pen.x += g.advance.x;
    pen.y += g.advance.y;
  });
  return box;
}

}  // namespace

void putString(int slotIndex, int x, int y, const char* text, int red, int green, int blue, FbInfo* fb,
               int direction, int rotate, int mirror, int toBackground) {
  FontSlot* font = slotFor(slotIndex);
  if (!font || !text || !fb || fb->pixelSize != 4) return;  // text needs 4-byte pixels
  std::lock_guard<std::mutex> lock(font->mutex);
  if (!font->face) return;
  if (FrameNotes* notes = frameNoting(fb, toBackground)) {
    DrawOp op{DrawOp::Kind::Text, {slotIndex, x, y, direction, rotate, mirror}, {red, green, blue}, text, {}};
    op.box = textBox(*font, x, y, text, direction, rotate, *fb);
    if (!op.box.empty()) notes->drawing.push_back(std::move(op));
    return;
  }
  drawText(*font, x, y, text, red, green, blue, fb, direction, rotate, mirror, drawTarget(fb, toBackground));
}

void drawNotedText(FbInfo* fb, const DrawOp& op) {
  FontSlot* font = slotFor(op.args[0]);
  if (!font) return;
  std::lock_guard<std::mutex> lock(font->mutex);
  if (!font->face) return;
  drawText(*font, op.args[1], op.args[2], op.text.c_str(), op.colour[0], op.colour[1], op.colour[2], fb,
           op.args[3], op.args[4], op.args[5], fb->back);
}

int getStringSpace(int slotIndex, const char* text) {
  FontSlot* font = slotFor(slotIndex);
  if (!font || !text) return 0;
  std::lock_guard<std::mutex> lock(font->mutex);
  if (!font->face) return 0;
  FT_Pos width = 0;
  walkText(*font, text, false, {0, 0}, [&](const Glyph& g, FT_Vector& pen) {
    width += g.advance.x;
    pen.x += g.advance.x;
    pen.y += g.advance.y;
  });
  return static_cast<int>(width / 64);
}

void setGlyphCache(bool on) { cacheOn = on; }

void TTFUnloadAll() {
  for (FontSlot& font : fonts) {
    std::lock_guard<std::mutex> lock(font.mutex);
    if (font.face) FT_Done_Face(font.face);
    font.face = nullptr;
    font.slot = nullptr;
    font.fontSize = 0;
    font.cache.clear();
  }
  if (library) FT_Done_FreeType(library);
  library = nullptr;
}

}  // namespace varno
