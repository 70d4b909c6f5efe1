#pragma once
// How the process's allocator treats freed memory.

namespace zentrova {

// Keeps freed memory in the process for the next allocations instead of handing it back to the
// system at once: a command that opens a connection, fills its page cache and closes it leaves those
// pages for the next command's connection, which would otherwise fault every page in again (each a
// trip through the kernel, costly under virtualisation). Up to 32 MiB stay at the top of the heap;
// blocks of 4 MiB and more still come from and go back to the system directly. Call once, first
// thing in main, before any thread starts.
void keep_freed_memory_for_reuse();

}  // namespace zentrova
