#include "base/allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zentrova {

void keep_freed_memory_for_reuse() {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Setting either also stops the allocator from moving the two thresholds by itself.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * kMiB));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(32 * kMiB));
  // The first command's page cache then lands in memory the kernel filled in one call, not one
  // fault per page. The block is below the mmap threshold, so it comes from the heap's top and
  // stays there once freed.
  constexpr std::size_t kPrefilled = 3 * kMiB;
  if (void* block = std::malloc(kPrefilled)) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + kPrefilled) / page * page;
#ifdef MADV_POPULATE_WRITE
    // A kernel before 5.14 refuses the advice; the pages are then faulted in as they are used.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    std::free(block);
  }
}

}  // namespace zentrova
