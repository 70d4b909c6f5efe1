#include "db/file_state.h"

#include <sys/stat.h>

#include "db/registry.h"

namespace zentrova::db {

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileStamp out;
  out.size = static_cast<std::int64_t>(st.st_size);
  out.mtime_ns = st.st_mtim.tv_nsec;
  if (st.st_mtim.tv_sec >= 0) {
    out.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  }
  return out;
}

FileState file_state(const std::filesystem::path& db_path) {
  FileState state;
  state.change_generation = change_generation(db_path);
  const std::string base = db_path.string();
  FileStamp wal = file_stamp(base + "-wal");
  if (wal.size <= 0) wal = {};
  state.files = {file_stamp(base), wal};
  return state;
}

}  // namespace zentrova::db
