#pragma once
// Pieces shared by the archive readers: the confined tree writer, the per-entry output sink and the
// ZIP and Deflate64 decoders. Internal to src/runtime.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "runtime/archive.h"

namespace zentrova::runtime::archive_detail {

// The permission bits an extracted file or folder may have: no write for group or others, whatever
// the archive says.
inline constexpr mode_t kExtractedModeMask = 0755;

// Opens `path` (components joined by "/", none of them "." or "..") beneath the folder `dirfd`.
// Through openat2 with RESOLVE_BENEATH (plus RESOLVE_NO_SYMLINKS when `no_links`); where the kernel
// or a sandbox refuses openat2 itself, by opening one component after the other with O_NOFOLLOW,
// which follows no link at all. -1 with errno on failure (EXDEV: the path would leave the folder).
int open_beneath(int dirfd, const std::string& path, int flags, bool no_links = false);
// The same, never trying openat2: the walk that open_beneath falls back to.
int open_beneath_by_walk(int dirfd, const std::string& path, int flags);

// Receives decompressed bytes in order. An error stops the decoder and is returned as is.
using ByteSink = std::function<Status(const char* data, std::size_t size)>;

// Splits `name` on "/" and resolves "." and ".." lexically. nullopt when a ".." would climb above the
// start. Empty components are dropped.
std::optional<std::vector<std::string>> resolve_components(std::string_view name);
std::string join_components(const std::vector<std::string>& parts, std::size_t count);

// Creates and opens paths beneath one destination folder. Relative paths are components joined by
// "/", already free of ".", ".." and empty components; "" is the destination itself. No path is ever
// resolved outside the destination (links included), and no file is written through a link.
class TreeWriter {
 public:
  // Creates the destination with its missing parents. Error: the system's message.
  static Result<TreeWriter> open(const std::filesystem::path& destination);

  // The folder at `rel`, created with missing parents (0755 less the umask) when `create`. The
  // descriptor stays owned by the writer and is valid until the next call of `folder`.
  // Error: the system's message.
  Result<int> folder(const std::string& rel, bool create = true);

  // Replaces whatever is at `name` in `parent` with a new empty file (0644 less the umask).
  Result<UniqueFd> create_file(int parent, const std::string& name);
  Status create_symlink(int parent, const std::string& name, const std::string& target);
  // `target_rel` must be a regular file this writer created. Error otherwise:
  // "hard link target '<target>' is not a file extracted here".
  Status create_hardlink(const std::string& target_rel, int parent, const std::string& name);

  void note_file(const std::string& rel) { m_files.insert(rel); }
  // Permission bits for a folder, applied by `finish` (so a read-only folder still receives its files).
  void defer_folder_mode(const std::string& rel, mode_t mode) { m_folder_modes.emplace_back(rel, mode); }
  // Applies the deferred folder modes. Error: the system's message.
  Status finish();

 private:
  explicit TreeWriter(UniqueFd root) : m_root(std::move(root)) {}
  Status clear_leaf(int parent, const std::string& name);

  UniqueFd m_root;
  std::unordered_map<std::string, UniqueFd> m_folders;
  bool m_stale = false;  // the tree changed shape: the cached folders are dropped at the next look-up
  std::unordered_set<std::string> m_files;
  std::vector<std::pair<std::string, mode_t>> m_folder_modes;
};

// Writes an entry's bytes to an open file, charging the budget, computing the CRC-32 (when
// `with_crc`) and refusing more than `declared_size` bytes when that is known.
class FileSink {
 public:
  FileSink(int fd, ExtractionBudget& budget, std::optional<std::uint64_t> declared_size, bool with_crc)
      : m_fd(fd), m_budget(budget), m_declared(declared_size), m_with_crc(with_crc) {}
  Status write(const char* data, std::size_t size);
  std::uint32_t crc() const { return m_crc; }
  std::uint64_t total() const { return m_total; }

 private:
  int m_fd;
  ExtractionBudget& m_budget;
  std::optional<std::uint64_t> m_declared;
  bool m_with_crc;
  std::uint32_t m_crc = 0;
  std::uint64_t m_total = 0;
};

// Inflates a raw Deflate64 stream held whole in memory. Error: a description of the damage.
Status inflate64(std::string_view compressed, const ByteSink& sink);

// "<what>: <strerror(errno)>" helpers.
std::string errno_text(int err);

}  // namespace zentrova::runtime::archive_detail
