// The allocator's policy: screen-sized buffers go back to the system when
// freed, however many were freed before, so that a long run does not keep them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "platform/allocator.h"
#include "tests/support/sanitized.h"

namespace varno::test {
namespace {

TEST(Allocator, ScreenSizedBuffersAreGivenBackEveryTime) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer owns malloc";
  ASSERT_TRUE(plat::keepAllocatorSmall());
  constexpr size_t kScreen = 800 * 480 * 4;
  // The first block freed is where glibc would raise its mapping threshold.
  for (int round = 0; round < 3; ++round) {
    const size_t mappedBefore = mallinfo2().hblkhd;
    auto* block = static_cast<volatile char*>(std::malloc(kScreen));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[kScreen - 1] = 1;
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kScreen) << "round " << round << ": not a mapped block";
    std::free(const_cast<char*>(block));
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore) << "round " << round << ": not given back";
  }
}

}  // namespace
}  // namespace varno::test
