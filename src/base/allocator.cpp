#include "base/allocator.h"

#include <malloc.h>

namespace zentrova {

void keep_freed_memory_for_reuse() {
  constexpr int kMiB = 1 << 20;
  // Setting either also stops the allocator from moving the two thresholds by itself.
  (void)::mallopt(M_MMAP_THRESHOLD, 4 * kMiB);
  (void)::mallopt(M_TRIM_THRESHOLD, 32 * kMiB);
}

}  // namespace zentrova
