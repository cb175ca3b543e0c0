#pragma once
// Full-screen pictures "%s.png", loaded from the working directory.
namespace varno {
struct Works;
// Loads the picture named by works.bgImage into the background buffer
// (toBackground != 0) or into the back buffer, which is then shown.
void getPng(Works& works, int toBackground);
}  // namespace varno
