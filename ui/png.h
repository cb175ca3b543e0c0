#pragma once
// Full-screen pictures "%s.png" (RGBA, 8 bits per sample), loaded from the
// working directory.
namespace varno {
struct Works;
// Loads the picture named by works.bgImage at (works.imgX, works.imgY) into
// the background buffer (toBackground != 0) or into the back buffer, which is
// then shown. The alpha channel is ignored. A file that cannot be used is
// refused with a log line and leaves both buffers as they were.
void getPng(Works& works, int toBackground);
}  // namespace varno
