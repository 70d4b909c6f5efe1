// The confined tree writer, the output sink, the extraction budget and the name checks.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "runtime/archive.h"
#include "runtime/archive_internal.h"

namespace zentrova::runtime {

namespace fs = std::filesystem;
using namespace archive_detail;

// Covers the disk side of extraction: byte and entry limits, name checks, and a folder tree built
// beneath one root descriptor. TreeWriter holds that root; folder() finds or creates a parent
// through open_beneath, and the create methods then act on a single name inside the parent they
// are given. FileSink moves decompressed bytes into an opened file and charges the shared budget
// before it writes. A descriptor from folder() lasts until the next call of folder(), and finish()
// belongs after the last entry because it applies the folder modes put off until then.
ExtractionBudget ExtractionBudget::for_installed_bytes(std::uint64_t installed_bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Twice the installed size plus the slack. The test is made on the input, before the arithmetic,
  // so a huge size saturates at the largest 64-bit value instead of wrapping to a small limit.
  std::uint64_t bytes = installed_bytes > (kMax - kSlackBytes) / 2 ? kMax : 2 * installed_bytes + kSlackBytes;
  return ExtractionBudget(bytes, kMaxEntriesPerArchive);
}

Status ExtractionBudget::charge_bytes(std::uint64_t n) {
  // m_written never exceeds m_max_bytes, so the subtraction cannot wrap, while adding n to
  // m_written could. With a limit of 100 and 90 written, 10 more bytes pass and 11 fail. A refused
  // charge leaves the count as it was.
  if (n > m_max_bytes - m_written) return fail("archive expands beyond " + std::to_string(m_max_bytes) + " bytes");
  m_written += n;
  return {};
}

Status ExtractionBudget::check_entry_count(std::uint64_t count) const {
  // Takes the archive's whole entry count, not an increment, and keeps no state. A count equal to
  // the limit passes.
  if (count > m_max_entries) return fail("archive holds more than " + std::to_string(m_max_entries) + " entries");
  return {};
}

// Accepts "name" or "@scope/name", checking each part by the same rule. For "@a/b" the slash is at
// 2, so the scope is "a" and the rest "b"; "@/b" fails on its empty scope and "a/b" on the slash
// left in the name.
Status check_npm_package_name(std::string_view name) {
  auto bad = [&] { return fail("invalid name '" + std::string(name) + "'"); };
  auto part_ok = [](std::string_view part) {
    // The explicit length 3 keeps the NUL in the set of refused characters; a plain literal would
    // end before it.
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  };
  if (name.find("..") != std::string_view::npos) return bad();
  std::string_view rest = name;
  if (!rest.empty() && rest.front() == '@') {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !part_ok(rest.substr(1, slash - 1))) return bad();
    rest = rest.substr(slash + 1);
  }
  if (!part_ok(rest)) return bad();
  return {};
}

// Refuses ".." outright, even where it would stay inside, as in "a/../b". "." and empty components
// are tolerated, but at least one real component is required, so "." and "./" fail.
Status check_relative_subpath(std::string_view field, std::string_view value) {
  auto bad = [&] { return fail("invalid " + std::string(field) + " '" + std::string(value) + "'"); };
  if (value.empty() || value.front() == '/' || value.find('\0') != std::string_view::npos ||
      value.find('\\') != std::string_view::npos)
    return bad();
  std::size_t start = 0;
  bool any = false;
  // Running while start equals the size lets the last component, even an empty one, be looked at;
  // after it start is size + 1 and the loop ends.
  while (start <= value.size()) {
    std::size_t end = value.find('/', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view part = value.substr(start, end - start);
    if (part == "..") return bad();
    if (!part.empty() && part != ".") any = true;
    start = end + 1;
  }
  if (!any) return bad();
  return {};
}

namespace archive_detail {

std::string errno_text(int err) { return std::strerror(err); }

namespace {

// The errors by which a kernel without openat2, or a sandbox's system-call filter, refuses the call.
bool openat2_refused(int err) { return err == ENOSYS || err == EPERM; }

// EXDEV is how both open_beneath and the walk report a path that leaves the folder; the system's
// own text for it speaks of devices and would mislead.
std::string confined_error(int err) {
  if (err == EXDEV) return "path leads outside the destination";
  return errno_text(err);
}

}  // namespace

// For "a/b/c" it opens "a", then "b" inside it, then "c" with the caller's flags. Each step names
// one component relative to a held descriptor, so the kernel never resolves a longer path.
int open_beneath_by_walk(int dirfd, const std::string& path, int flags) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (path.empty()) return openat(dirfd, ".", flags);
  UniqueFd current;
  int at = dirfd;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string::npos) return openat(at, part.c_str(), flags);
    UniqueFd next(openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;  // a link where a folder should be gives ENOTDIR: it is not walked through
    // The next folder is already open when this assignment closes the previous one; at borrows the
    // descriptor that current owns.
    current = std::move(next);
    at = current.get();
    start = slash + 1;
  }
}

int open_beneath(int dirfd, const std::string& path, int flags, bool no_links) {
  // The struct starts zeroed because openat2 rejects a non-zero mode when the flags create
  // nothing, as well as unknown bits.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
  const char* p = path.empty() ? "." : path.c_str();
  const int fd = static_cast<int>(syscall(SYS_openat2, dirfd, p, &how, sizeof how));
  if (fd >= 0 || !openat2_refused(errno)) return fd;
  // Other errors, such as ENOENT or EXDEV, are real answers and were returned above. The walk
  // needs no no_links argument because it refuses links in the middle of a path and does not
  // follow one at the end.
  return open_beneath_by_walk(dirfd, path, flags);
}

// Works on text alone and never asks the file system. "a/./b/../c" gives a, c; "a/../.." gives
// nullopt; an empty name gives an empty list, which callers must allow for.
std::optional<std::vector<std::string>> resolve_components(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// A count of parts.size() - 1 yields the parent path, which is "" for a single component and so
// means the destination itself.
std::string join_components(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

Result<TreeWriter> TreeWriter::open(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(ec.message());
  // All later work is relative to this descriptor, so renaming or replacing the destination path
  // afterwards does not redirect it. O_PATH is enough for use as a base folder.
  const int fd = ::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  return TreeWriter(UniqueFd(fd));
}

Result<int> TreeWriter::folder(const std::string& rel, bool create) {
  // Dropping the cache waits until here so that the parent descriptor a caller still holds
  // survives clear_leaf and create_symlink, which only set the flag.
  if (m_stale) {
    m_folders.clear();
    m_stale = false;
  }
  if (rel.empty()) return m_root.get();
  if (auto it = m_folders.find(rel); it != m_folders.end()) return it->second.get();
  // Bounds the number of descriptors held open. Clearing closes those handed out earlier, hence
  // the rule that a result is good only until the next call.
  if (m_folders.size() > 256) m_folders.clear();
  int fd = open_beneath(m_root.get(), rel, O_PATH | O_DIRECTORY);
  if (fd < 0 && errno == ENOENT && create) {
    // Create the missing components one by one, each inside a parent opened beneath the root.
    std::size_t pos = 0;
    // For "a/b/c", pos takes the values 0, 2 and 4, giving the parent and leaf pairs "" and "a",
    // "a" and "b", "a/b" and "c".
    while (true) {
      const std::size_t slash = rel.find('/', pos);
      const std::string prefix = rel.substr(0, slash);
      const std::string parent_rel = pos == 0 ? std::string() : rel.substr(0, pos - 1);
      const std::string leaf = rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
      UniqueFd parent(parent_rel.empty() ? -1 : open_beneath(m_root.get(), parent_rel, O_PATH | O_DIRECTORY));
      if (!parent_rel.empty() && !parent) return fail(confined_error(errno));
      // EEXIST is expected for the components that are already there. It also covers a file or
      // link of that name, which the next open then has to accept or refuse.
      if (mkdirat(parent_rel.empty() ? m_root.get() : parent.get(), leaf.c_str(), kExtractedModeMask) != 0 &&
          errno != EEXIST)
        return fail(errno_text(errno));
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    fd = open_beneath(m_root.get(), rel, O_PATH | O_DIRECTORY);
  }
  if (fd < 0) return fail(confined_error(errno));
  return m_folders.insert_or_assign(rel, UniqueFd(fd)).first->second.get();
}

// A missing name counts as success. A folder is removed only when it is empty; otherwise the
// system's error is returned and its contents stay.
Status TreeWriter::clear_leaf(int parent, const std::string& name) {
  if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR) {
    // A cached descriptor may refer to the folder about to be removed, so the cache is marked
    // before the attempt.
    m_stale = true;
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return {};
  }
  return fail(errno_text(errno));
}

Result<UniqueFd> TreeWriter::create_file(int parent, const std::string& name) {
  if (auto cleared = clear_leaf(parent, name); !cleared) return fail(cleared.error());
  // clear_leaf has emptied the name, and O_EXCL makes the open fail if something, a link included,
  // has appeared there since. The file is therefore always a new one.
  const int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  return UniqueFd(fd);
}

// The target is stored as given, without a check. Confinement rests on later paths being opened
// through open_beneath.
Status TreeWriter::create_symlink(int parent, const std::string& name, const std::string& target) {
  if (auto cleared = clear_leaf(parent, name); !cleared) return cleared;
  // A link may now stand where a cached path went through a folder of that name.
  m_stale = true;
  if (symlinkat(target.c_str(), parent, name.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

Status TreeWriter::create_hardlink(const std::string& target_rel, int parent, const std::string& name) {
  if (!m_files.contains(target_rel)) return fail("hard link target '" + target_rel + "' is not a file extracted here");
  const std::size_t slash = target_rel.rfind('/');
  const std::string target_parent = slash == std::string::npos ? std::string() : target_rel.substr(0, slash);
  const std::string target_leaf = slash == std::string::npos ? target_rel : target_rel.substr(slash + 1);
  // Keep the link's own folder open across the look-up of the target's folder (the cache may evict).
  UniqueFd link_parent(fcntl(parent, F_DUPFD_CLOEXEC, 0));
  if (!link_parent) return fail(errno_text(errno));
  auto source_parent = folder(target_parent, false);
  if (!source_parent) return fail(source_parent.error());
  struct stat st {};
  // The name may have been replaced since it was noted, so it is looked at again, without
  // following a link.
  if (fstatat(*source_parent, target_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return fail("hard link target '" + target_rel + "' is not a file extracted here");
  if (auto cleared = clear_leaf(link_parent.get(), name); !cleared) return cleared;
  // Looked up anew because clear_leaf may have marked the cache stale by removing a folder.
  auto source_again = folder(target_parent, false);
  if (!source_again) return fail(source_again.error());
  if (linkat(*source_again, target_leaf.c_str(), link_parent.get(), name.c_str(), 0) != 0) return fail(errno_text(errno));
  return {};
}

Status TreeWriter::finish() {
  // Deepest folders first, so a read-only parent never blocks its children's modes.
  std::stable_sort(m_folder_modes.begin(), m_folder_modes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [rel, mode] : m_folder_modes) {
    // Opened for reading because fchmod does not work on an O_PATH descriptor.
    UniqueFd fd(open_beneath(m_root.get(), rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // replaced by a later entry
      return fail(confined_error(errno));
    }
    if (fchmod(fd.get(), mode & kExtractedModeMask) != 0) return fail(errno_text(errno));
  }
  m_folder_modes.clear();
  return {};
}

Status FileSink::write(const char* data, std::size_t size) {
  if (size == 0) return {};
  // m_total never exceeds the declared size, so the subtraction cannot wrap. With 10 declared and
  // 8 received, a block of 3 is refused whole, before any of it is charged or written.
  if (m_declared && size > *m_declared - m_total) return fail("entry data longer than its declared size");
  if (auto charged = m_budget.charge_bytes(size); !charged) return charged;
  std::size_t crc_done = 0;
  while (m_with_crc && crc_done < size) {
    // zlib takes a 32-bit length, so larger blocks are summed in pieces of at most 1 GiB, each
    // continuing from the previous CRC.
    const std::size_t part = std::min<std::size_t>(size - crc_done, 1u << 30);
    m_crc = static_cast<std::uint32_t>(
        crc32(m_crc, reinterpret_cast<const Bytef*>(data + crc_done), static_cast<uInt>(part)));
    crc_done += part;
  }
  m_total += size;
  std::size_t done = 0;
  while (done < size) {
    // write may accept fewer bytes than asked, so the loop resumes after the part that was taken.
    const ssize_t n = ::write(m_fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace archive_detail

Result<fs::path> resolve_extracted_binary(const fs::path& folder, std::string_view binary_path) {
  const std::string field_error = "invalid extractedBinaryPath '" + std::string(binary_path) + "'";
  if (!check_relative_subpath("extractedBinaryPath", binary_path)) return fail(field_error);
  // The check above has already refused "..", so this only drops "." and empty components:
  // "./bin//node" becomes "bin/node".
  const auto parts = resolve_components(binary_path);
  if (!parts || parts->empty()) return fail(field_error);
  const std::string rel = join_components(*parts, parts->size());
  UniqueFd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const fs::path joined = folder / rel;
  if (!root) return fail("extracted node binary missing: " + joined.string());
  UniqueFd fd(open_beneath(root.get(), rel, O_PATH | O_NOFOLLOW, true));
  if (!fd) {
    if (errno == ENOENT) return fail("extracted node binary missing: " + joined.string());
    return fail(field_error);
  }
  struct stat st {};
  // With O_PATH and O_NOFOLLOW a link in last place is opened as the link itself, so this test is
  // what turns it away, along with folders and devices.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(field_error);
  return joined;
}

}  // namespace zentrova::runtime
