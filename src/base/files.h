#pragma once
// Whole-file reads, crash-safe whole-file writes and the file syncs they are made of.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace zentrova {

// An owned file descriptor, closed when its owner goes away (close errors are not reported).
// Move-only; a moved-from or default one holds nothing.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  explicit operator bool() const noexcept { return m_fd >= 0; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int m_fd = -1;
};

// Opens a file read-only, as the handle to sync it through. Error: the system's message.
Result<UniqueFd> open_for_sync(const std::filesystem::path& path);

// Flushes an open file's content to the storage device. Error: the system's message.
Status sync_file(const UniqueFd& file);

// Opens the file and flushes its content to the storage device; fails when either step fails.
// Error: the system's message.
Status sync_file(const std::filesystem::path& path);

// Makes a finished temporary file the target: syncs it, renames it over the target and syncs the
// folder (best effort). When syncing or renaming fails the temporary file is removed and the target
// is exactly as it was. Error: the system's message of the failed step.
Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Reads a whole file as bytes. Error: the system's message.
Result<std::string> read_file(const std::filesystem::path& path);

// True when the path's metadata can be read: it names something that exists (a link is followed, so a
// dangling one does not count). An error looking it up counts as absent; never throws.
bool path_exists(const std::filesystem::path& path);

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Reads a whole regular file as bytes when it holds at most `limit` bytes; nullopt for a larger one,
// of which nothing is read. For files a person picked: the file is opened without waiting, so a named
// pipe never holds the caller up, and anything but a regular file is refused ("not a regular file: it
// is a named pipe" / "a folder" / "a device" / "a socket"). Other error: the system's message.
Result<std::optional<std::string>> read_file_up_to(const std::filesystem::path& path, std::size_t limit);

// read_file_up_to without a limit.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Writes bytes to a temporary file in the target's folder, syncs it, renames it over the target and
// syncs the folder: afterwards the target holds either its old content or the new one, never a mix,
// even across a crash. Error: the failed step and the system's message; the target is untouched then.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The streaming form of `write_file_atomic`, for content too large to hold in memory at once: bytes
// are appended (buffered) to a temporary file beside the target, and `commit` syncs it, renames it
// over the target and syncs the folder. Until `commit` succeeds the target is untouched; a writer
// destroyed without a successful commit removes its temporary file. Errors name the failed step
// ("failed to create temporary file: ", "failed to write temporary file: ", "failed to sync temporary
// file: ", "failed to replace file: ") followed by the system's message.
class AtomicFileWriter {
 public:
  // The target keeps its permissions; a target that is a symbolic link is written through the link.
  static Result<AtomicFileWriter> create(const std::filesystem::path& path);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  // Appends bytes; the first failure is kept and returned by every later call and by `commit`.
  Status append(std::string_view bytes);
  Status commit();

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, UniqueFd file);
  Status flush_buffer();
  void discard();

  std::filesystem::path m_target;
  std::filesystem::path m_temp;
  UniqueFd m_file;
  std::string m_buffer;
  std::string m_error;
};

// Syncs a folder's entry list (after a rename or create in it). Errors are ignored by callers that
// treat it as best effort; it reports them anyway.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace zentrova
