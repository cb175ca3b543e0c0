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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNO_TEST_SANITIZED 1
#endif
#endif

namespace varno::test {
constexpr size_t kScreenBytes = size_t{800} * 480 * 4;
inline std::atomic<size_t> screenSizedAllocations{0};
#ifdef VARNO_TEST_SANITIZED
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
#endif
}  // namespace varno::test

#ifndef VARNO_TEST_SANITIZED
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (n >= varno::test::kScreenBytes) ++varno::test::screenSizedAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#endif
