#pragma once

namespace varno::test {

// Where the spectrum page draws its trace: the grid's first and last columns and rows.
constexpr int kLeft = 70, kRight = 758, kTop = 60, kBottom = 230;

}  // namespace varno::test
