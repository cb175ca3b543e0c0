#include "platform/allocator.h"

#include <malloc.h>

namespace varno::plat {

bool keepAllocatorSmall() {
  // A fixed mapping threshold also stops glibc from moving it.
  return mallopt(M_ARENA_MAX, kMallocArenas) == 1 && mallopt(M_MMAP_THRESHOLD, kMappedFromBytes) == 1;
}

}  // namespace varno::plat
