#pragma once
// Whether this test program runs under AddressSanitizer or ThreadSanitizer,
// which own the allocator (malloc, operator new): tests of the allocator's
// own behaviour have nothing to observe there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNO_TEST_SANITIZED 1
#endif
#endif

namespace varno::test {
#ifdef VARNO_TEST_SANITIZED
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
}  // namespace varno::test
