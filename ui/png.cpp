/*
 * Loads a PNG named by works.bgImage into one of the framebuffer's buffers. getPng opens the file,
 * checks its signature and creates the libpng structures, then runs readHeader, acceptable and
 * readRows in that order; only when all three succeed does copyRows write pixels into the target
 * buffer. A PngRead holds every resource, so each early return releases them through its
 * destructor. libpng faults go through onPngError, which jumps back to the setjmp of whichever
 * step is running and makes that step return false.
 */
#include "ui/png.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "platform/log.h"
#include "station/works.h"
#include "ui/fb.h"

namespace varno {

using plat::logErr;

namespace {

// getPng reads these bytes itself before libpng sees the stream, and png_set_sig_bytes tells
// libpng they are already consumed.
constexpr int kSignatureBytes = 8;

// One picture being read; releases whatever was acquired, however the read ends.
struct PngRead {
  // The name plus ".png"; snprintf cuts a longer name to fit.
  char path[200] = {};
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep* rows = nullptr;
  // Set to the full height right after calloc, so the destructor frees every entry even when a
  // later malloc failed; entries not yet allocated are still null from calloc.
  png_uint_32 rowCount = 0;

  PngRead() = default;
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;
  ~PngRead() {
    if (rows) {
      for (png_uint_32 y = 0; y < rowCount; ++y) std::free(rows[y]);
      std::free(rows);
    }
    // Frees the read and info structures together; info is passed only when it was created.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) std::fclose(file);
  }
};

// libpng reports a fault by calling this, which returns to the active setjmp.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  plat::trace("libpng: %s\n", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp message) { plat::trace("libpng warning: %s\n", message); }

bool readHeader(PngRead& r) {
  // Each reading step sets its own jump point, because libpng's longjmp must land in a function
  // that is still active; a fault in this step comes back here.
  if (setjmp(png_jmpbuf(r.png))) {
    logErr("%s error during init_io", r.path);
    return false;
  }
  png_init_io(r.png, r.file);
  png_set_sig_bytes(r.png, kSignatureBytes);
  png_read_info(r.png, r.info);
  return true;
}

// Width, height, depth and colour type against what the screen can take.
bool acceptable(const PngRead& r, const Works& works) {
  const FbInfo& fb = *works.fb;
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  const int colorType = png_get_color_type(r.png, r.info);
  // The placement counts too, so that the picture stays inside the buffer.
  if (works.imgX < 0 || int64_t{width} + works.imgX > int64_t{fb.width}) {
    logErr("%s image has %d cols not %d", r.path, static_cast<int>(width), static_cast<int>(fb.width));
    return false;
  }
  if (works.imgY < 0 || int64_t{height} + works.imgY > int64_t{fb.height}) {
    logErr("%s image has %d rows not %d", r.path, static_cast<int>(height), static_cast<int>(fb.height));
    return false;
  }
  // copyRows moves exactly 4 bytes per pixel on both sides, so only 8-bit RGBA into a 4-byte pixel
  // buffer is taken.
  if (depth != 8 || fb.pixelSize != 4 || colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
    logErr("%s image has %d pixels not %d or color_type is %d not %d", r.path, depth,
           static_cast<int>(fb.pixelSize), colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    return false;
  }
  return true;
}

bool readRows(PngRead& r) {
  if (setjmp(png_jmpbuf(r.png))) {
    logErr("%s error during reading image", r.path);
    return false;
  }
  // Interlace handling makes png_read_image deliver whole de-interlaced rows; update_info must
  // follow so that rowbytes reflects the transforms.
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const png_uint_32 height = png_get_image_height(r.png, r.info);
  const size_t rowBytes = png_get_rowbytes(r.png, r.info);
  r.rows = static_cast<png_bytep*>(std::calloc(height, sizeof(png_bytep)));
  if (!r.rows) {
    logErr("%s unable to alloc row_pointers for image", r.path);
    return false;
  }
  r.rowCount = height;
  for (png_uint_32 y = 0; y < height; ++y) {
    r.rows[y] = static_cast<png_bytep>(std::malloc(rowBytes));
    if (!r.rows[y]) {
      logErr("%s unable to alloc row_pointers[%d] for image", r.path, static_cast<int>(y));
      return false;
    }
  }
  // A fault here longjmps to the setjmp above, and the rows already allocated are freed by the
  // destructor.
  png_read_image(r.png, r.rows);
  return true;
}

// RGBA rows -> B, G, R, 0 pixels at (imgX, imgY).
void copyRows(const PngRead& r, const Works& works, uint8_t* target) {
  const FbInfo& fb = *works.fb;
  const png_uint_32 width = png_get_image_width(r.png, r.info);
  for (png_uint_32 y = 0; y < r.rowCount; ++y) {
    png_const_bytep src = r.rows[y];
    // Offset of the destination row: (y + imgY) lines of lineSize bytes, plus imgX pixels of 4
    // bytes; acceptable has already checked that both are non-negative and in range.
    uint8_t* dst = target + size_t(y + static_cast<uint32_t>(works.imgY)) * fb.lineSize +
                   size_t(static_cast<uint32_t>(works.imgX)) * 4;
    for (png_uint_32 x = 0; x < width; ++x, src += 4, dst += 4) {
      // Red and blue swap places; the fourth byte is zeroed, so the alpha is dropped.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 0;
    }
  }
}

}  // namespace

void getPng(Works& works, int toBackground) {
  if (!works.fb) return;
  PngRead r;
  std::snprintf(r.path, sizeof r.path, "%s.png", works.bgImage);

  r.file = std::fopen(r.path, "rb");
  if (!r.file) {
    logErr("%s image could not be opened", r.path);
    return;
  }
  png_byte signature[kSignatureBytes];
  if (std::fread(signature, 1, kSignatureBytes, r.file) != kSignatureBytes ||
      png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
    logErr("%s image is not a PNG file", r.path);
    return;
  }
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (!r.png) {
    logErr("%s PNG_create_read_struct failed", r.path);
    return;
  }
  r.info = png_create_info_struct(r.png);
  if (!r.info) {
    logErr("%s PNG_create_info_struct failed", r.path);
    return;
  }
  // The order matters: the header supplies the sizes that acceptable checks, and rows are only
  // allocated for a picture that passed.
  if (!readHeader(r) || !acceptable(r, works) || !readRows(r)) return;

  // Only a picture read whole reaches the screen buffers.
  copyRows(r, works, drawTarget(works.fb, toBackground));
  fbImagesChanged(works.fb);
  // Only the back buffer is then shown; a background load leaves the visible screen as it is.
  if (!toBackground) fbRealize(works.fb);
}

}  // namespace varno
