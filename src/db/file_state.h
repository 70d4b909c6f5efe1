#pragma once
// What a database file looks like from outside: the stamps of the file and of its WAL, and this
// process's change generation of it (registry.h). A reader that caches what the file holds keeps the
// state it read under; a later equal state means no commit of this process and no change of the files
// by another since then. A WAL without frames (missing, or empty: each connection that opens the file
// alone makes it anew) has no stamp, and the shared-memory file (which readers write) none at all, so
// that opening and closing connections leave the state as it is.
//
// Times alone can miss a commit: the file system stamps them at its clock's tick, and a writer that
// restarts the WAL after a checkpoint rewrites it at the same size. The state therefore also holds
// what each commit changes in the files' headers: the WAL header's checkpoint sequence and salts
// (new at every restart) and the database header's change counter (new at every commit outside WAL).
#include <array>
#include <cstdint>
#include <filesystem>

namespace zentrova::db {

struct FileStamp {
  std::uint64_t mtime_ms = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds within the second, where the file system keeps them
  std::int64_t size = -1;     // -1: missing
  std::array<unsigned char, 16> header{};  // the header's bytes that change with a commit (see above)
  bool operator==(const FileStamp&) const = default;
};

struct FileState {
  std::array<FileStamp, 2> files;      // the file, "-wal"
  std::uint64_t change_generation = 0;  // change_generation of the file
  bool operator==(const FileState&) const = default;
};

// The stamp of one file (size -1 when it cannot be read); without its header bytes.
FileStamp file_stamp(const std::filesystem::path& path);

// The generation first: a change that lands between it and the stamps makes a cached entry stale
// rather than hiding it.
FileState file_state(const std::filesystem::path& db_path);

}  // namespace zentrova::db
