#pragma once
// Counts the allocations of at least a screen's size (800 x 480 x 4 bytes)
// made through operator new by any thread of the test program. Include it in
// one source file of a test program: it replaces the global operator new. The
// library's operator delete frees with std::free; kept out of line, so that
// the compiler does not pair the malloc it would see with that delete.
// Under a sanitizer, which owns operator new and checks it against delete,
// nothing is replaced and nothing counted (kCountsAllocations is false).
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/support/sanitized.h"

namespace varno::test {
constexpr size_t kScreenBytes = size_t{800} * 480 * 4;
inline std::atomic<size_t> screenSizedAllocations{0};
constexpr bool kCountsAllocations = !kUnderSanitizer;
}  // namespace varno::test

#ifndef VARNO_TEST_SANITIZED
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (n >= varno::test::kScreenBytes) ++varno::test::screenSizedAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#endif
