/*
 * Reads whole files through owned descriptors and replaces files by writing a temporary one beside
 * the target and renaming it into place. The order is fixed: content is synced before the rename,
 * and the folder after it, so a crash leaves the old or the new file under the target's name. In
 * the streaming writer the open descriptor doubles as the sign that the temporary file still
 * exists and is the writer's to remove. The first error is kept and returned by later calls.
 */
#include "base/files.h"

#include "base/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

namespace zentrova {
namespace {

std::string errno_text() { return std::strerror(errno); }

std::string temp_name_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::ostringstream name;
  // The pid separates processes, the counter separates calls within one, and only the random part
  // is printed in hex: "a.json" in process 4321 could give ".a.json.tmp-4321-0-9f3a".
  name << "." << path.filename().string() << ".tmp-" << ::getpid() << "-" << counter++ << "-" << std::hex << rd();
  return name.str();
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(std::exchange(other.m_fd, -1));
  return *this;
}

void UniqueFd::reset(int fd) noexcept {
  // The old descriptor is closed first, so `fd` must not be the one already held.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

Result<UniqueFd> open_for_sync(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(errno_text());
  return file;
}

Status sync_file(const UniqueFd& file) {
  if (::fsync(file.get()) != 0) return fail(errno_text());
  return {};
}

Status sync_file(const std::filesystem::path& path) {
  auto file = open_for_sync(path);
  if (!file) return fail(file.error());
  return sync_file(*file);
}

Status replace_file(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // Renaming before the sync could leave the target's name on content that had not reached the
  // disk when the machine stopped.
  Status done = sync_file(temp);
  if (done && ::rename(temp.c_str(), target.c_str()) != 0) done = fail(errno_text());
  if (!done) {
    ::unlink(temp.c_str());
    return done;
  }
  (void)sync_directory(target.parent_path());
  return {};
}

namespace {

// Reads from `file` until its end, or until more than `limit` bytes came (then nullopt).
Result<std::optional<std::string>> read_fd_up_to(const UniqueFd& file, std::size_t limit) {
  std::string out;
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A size known to exceed the limit is refused before reading. The size is only a first hint,
    // as the file may grow, so the loop checks again.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::optional<std::string>();
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) break;
    // out.size() never exceeds the limit, so the subtraction cannot wrap, while a sum could
    // overflow with the largest limit. With a limit of 100 and 90 bytes held, 10 more are accepted
    // and 11 give nullopt.
    if (static_cast<std::size_t>(n) > limit - out.size()) return std::optional<std::string>();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(errno_text());
  // With the largest limit the result always holds a string, so the double dereference below is
  // valid.
  auto read = read_fd_up_to(file, std::numeric_limits<std::size_t>::max());
  if (!read) return fail(read.error());
  return std::move(**read);
}

namespace {

// What a file that is not a regular one is, for the refusal.
std::string_view file_type_text(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown type";
}

}  // namespace

Result<std::optional<std::string>> read_file_up_to(const std::filesystem::path& path, std::size_t limit) {
  // Opened without waiting: the open of a named pipe with no writer would block until one comes.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return fail(errno_text());
  struct stat st {};
  // The type is taken from the open descriptor, not the path, so the file checked is the file
  // read.
  if (::fstat(file.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: it is " + std::string(file_type_text(st.st_mode)));
  // Non-blocking mode was needed only for the open; the other status flags are kept.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_text());
  return read_fd_up_to(file, limit);
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  auto read = read_file_up_to(path, std::numeric_limits<std::size_t>::max());
  if (!read) return fail(read.error());
  return std::move(**read);
}

Status sync_directory(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which stands for the current folder.
  UniqueFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(errno_text());
  return sync_file(folder);
}

Result<AtomicFileWriter> AtomicFileWriter::create(const std::filesystem::path& requested) {
  // A link is written through: the file it names is replaced, and the link stays.
  std::filesystem::path path = requested;
  std::error_code ec;
  if (std::filesystem::is_symlink(requested, ec)) {
    auto resolved = std::filesystem::canonical(requested, ec);
    if (!ec) path = resolved;
  }
  auto dir = path.parent_path();
  // The temporary file shares the target's folder because rename cannot cross file systems.
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) / temp_name_for(path);
  UniqueFd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file) return fail("failed to create temporary file: " + errno_text());
  // The replacement keeps the permissions of the file it replaces (a configuration file the user
  // made private stays private).
  struct stat st {};
  // Done while the file is still empty, so the content is not exposed under wider permissions.
  // Without an existing target the mode stays 0644 less the umask.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(file.get(), st.st_mode & 07777);
  return AtomicFileWriter(path, std::move(tmp), std::move(file));
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, UniqueFd file)
    : m_target(std::move(target)), m_temp(std::move(temp)), m_file(std::move(file)) {}

// Moving m_file empties the source, so its destructor leaves the temporary file to the new owner.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)),
      m_file(std::move(other.m_file)),
      m_buffer(std::move(other.m_buffer)),
      m_error(std::move(other.m_error)) {}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (!m_file) return;
  m_file.reset();
  ::unlink(m_temp.c_str());
}

Status AtomicFileWriter::flush_buffer() {
  const char* p = m_buffer.data();
  std::size_t left = m_buffer.size();
  while (left > 0) {
    ssize_t n = ::write(m_file.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before discard, whose close and unlink may overwrite errno.
      m_error = "failed to write temporary file: " + errno_text();
      discard();
      return fail(m_error);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  m_buffer.clear();
  return {};
}

Status AtomicFileWriter::append(std::string_view bytes) {
  constexpr std::size_t kBufferSize = 1 << 20;
  // A failed flush also closes the file, so the kept error is tested first; otherwise it would be
  // reported as "already committed".
  if (!m_error.empty()) return fail(m_error);
  if (!m_file) return fail("failed to write temporary file: already committed");
  if (m_buffer.size() + bytes.size() <= kBufferSize) {
    m_buffer.append(bytes);
    return {};
  }
  // Older bytes go out first to keep the order. With 1000000 bytes buffered, 100000 more would
  // pass 1048576, so the buffer is written and then holds just the new 100000.
  if (auto s = flush_buffer(); !s) return s;
  if (bytes.size() <= kBufferSize) {
    m_buffer.append(bytes);
    return {};
  }
  // A piece larger than the buffer is copied whole and written at once.
  m_buffer.assign(bytes);
  return flush_buffer();
}

Status AtomicFileWriter::commit() {
  if (!m_error.empty()) return fail(m_error);
  if (!m_file) return fail("failed to write temporary file: already committed");
  if (auto s = flush_buffer(); !s) return s;
  if (auto synced = sync_file(m_file); !synced) {
    m_error = "failed to sync temporary file: " + synced.error();
    discard();
    return fail(m_error);
  }
  // From here discard does nothing, so a failed rename must remove the temporary file itself, and
  // a second commit is refused.
  m_file.reset();
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    m_error = "failed to replace file: " + errno_text();
    ::unlink(m_temp.c_str());
    return fail(m_error);
  }
  (void)sync_directory(m_target.parent_path());
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto writer = AtomicFileWriter::create(path);
  if (!writer) return fail(writer.error());
  // On an early return the temporary file is already gone, since the failed append discarded it.
  if (auto s = writer->append(bytes); !s) return s;
  return writer->commit();
}

}  // namespace zentrova
