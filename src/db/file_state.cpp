#include "db/file_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

namespace {

// `stamp.header` from `count` bytes at `offset` of the file; left zero when they cannot be read (a
// file being written may read torn: that makes the state differ, never match wrongly).
void read_header_bytes(const std::string& path, off_t offset, std::size_t count, FileStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::array<unsigned char, sizeof stamp.header> bytes{};
  const std::size_t wanted = std::min(count, bytes.size());
  if (::pread(fd, bytes.data(), wanted, offset) == static_cast<ssize_t>(wanted)) stamp.header = bytes;
  ::close(fd);
}

// Database header: change counter (offset 24), page count (28); WAL header: checkpoint sequence (12),
// salt-1 and salt-2 (16, 20).
constexpr off_t kDatabaseHeaderOffset = 24;
constexpr std::size_t kDatabaseHeaderBytes = 8;
constexpr off_t kWalHeaderOffset = 12;
constexpr std::size_t kWalHeaderBytes = 12;

}  // namespace

FileState file_state(const std::filesystem::path& db_path) {
  FileState state;
  state.change_generation = change_generation(db_path);
  const std::string base = db_path.string();
  const std::string wal_path = base + "-wal";
  FileStamp wal = file_stamp(wal_path);
  if (wal.size <= 0) {
    wal = {};
  } else {
    read_header_bytes(wal_path, kWalHeaderOffset, kWalHeaderBytes, wal);
  }
  FileStamp main = file_stamp(base);
  if (main.size > 0) read_header_bytes(base, kDatabaseHeaderOffset, kDatabaseHeaderBytes, main);
  state.files = {main, wal};
  return state;
}

}  // namespace zentrova::db
