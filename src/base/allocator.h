#pragma once
// How the process's allocator treats freed memory.

namespace zentrova {

// Keeps freed memory in the process for the next allocations instead of handing it back to the
// system at once: a command that opens a connection, fills its page cache and closes it leaves those
// pages for the next command's connection, which would otherwise fault every page in again (each a
// trip through the kernel, costly under virtualisation). Up to 32 MiB stay at the top of the heap;
// blocks of 4 MiB and more still come from and go back to the system directly. The first 3 MiB of
// the heap are filled in at once (one call into the kernel where it can, instead of a fault per
// page), which covers a command-line valuation of a portfolio of some hundred items. Call once,
// first thing in main, before any thread starts.
void keep_freed_memory_for_reuse();

}  // namespace zentrova
