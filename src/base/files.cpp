#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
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
  name << "." << path.filename().string() << ".tmp-" << ::getpid() << "-" << counter++ << "-" << std::hex << rd();
  return name.str();
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text());
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = errno_text();
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text());
  int rc = ::fsync(fd);
  auto e = errno_text();
  ::close(fd);
  if (rc != 0) return fail(e);
  return {};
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
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) / temp_name_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("failed to create temporary file: " + errno_text());
  // The replacement keeps the permissions of the file it replaces (a configuration file the user
  // made private stays private).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  return AtomicFileWriter(path, std::move(tmp), fd);
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd)
    : m_target(std::move(target)), m_temp(std::move(temp)), m_fd(fd) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_buffer(std::move(other.m_buffer)),
      m_error(std::move(other.m_error)) {}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
  ::unlink(m_temp.c_str());
}

Status AtomicFileWriter::flush_buffer() {
  const char* p = m_buffer.data();
  std::size_t left = m_buffer.size();
  while (left > 0) {
    ssize_t n = ::write(m_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  if (!m_error.empty()) return fail(m_error);
  if (m_fd < 0) return fail("failed to write temporary file: already committed");
  if (m_buffer.size() + bytes.size() <= kBufferSize) {
    m_buffer.append(bytes);
    return {};
  }
  if (auto s = flush_buffer(); !s) return s;
  if (bytes.size() <= kBufferSize) {
    m_buffer.append(bytes);
    return {};
  }
  m_buffer.assign(bytes);
  return flush_buffer();
}

Status AtomicFileWriter::commit() {
  if (!m_error.empty()) return fail(m_error);
  if (m_fd < 0) return fail("failed to write temporary file: already committed");
  if (auto s = flush_buffer(); !s) return s;
  if (::fsync(m_fd) != 0) {
    m_error = "failed to sync temporary file: " + errno_text();
    discard();
    return fail(m_error);
  }
  ::close(m_fd);
  m_fd = -1;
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
  if (auto s = writer->append(bytes); !s) return s;
  return writer->commit();
}

}  // namespace zentrova
