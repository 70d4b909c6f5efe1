// Format choice, tar.xz and npm tarball extraction (tar reading through libarchive), archive files.
#include "runtime/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "runtime/archive_internal.h"

namespace zentrova::runtime {

namespace fs = std::filesystem;
using namespace archive_detail;

namespace {

// Size of the heap buffer through which an entry's data passes, so memory use does not grow with
// the size of the unpacked file.
constexpr std::size_t kDataChunk = 256 * 1024;
// The literal is split because a hex escape takes every hex digit that follows, and the "7" would
// be read as part of it. The explicit length 6 keeps the closing NUL, which is part of the
// signature.
constexpr std::string_view kXzMagic(
    "\xFD"
    "7zXZ\0",
    6);
constexpr std::string_view kGzipMagic("\x1F\x8B", 2);

// Recognises the budget failures by the start of their text, so the wording here has to match the
// texts of ExtractionBudget and of unpack_tar_entry. The extract functions pass such a text on
// without putting their own prefix before it.
bool is_budget_error(const std::string& text) {
  return text.starts_with("archive expands beyond") || text.starts_with("archive holds more than");
}

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// libarchive returns null when no error text was set, and building a string from null would be
// undefined.
std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Splits a tar path, dropping empty and "." components. nullopt when a ".." component appears.
std::optional<std::vector<std::string>> tar_components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound is <= so that an empty rest after a final "/" still ends the loop normally.
  // "./a//b/" gives {"a", "b"}, and "/" or "./" gives an empty list, which callers must test
  // before using the last component.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Even "a/../b", which would stay inside, is refused here. The tar.xz path then skips the
    // entry, while the npm path fails.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The symbolic links a package extraction made, by their path in the package (the last entry at a
// path wins).
using PackageLinks = std::unordered_map<std::string, std::string>;

// Where the link at `rel` leads, following the package's own links on the way: nullopt when it
// leaves the package folder (an absolute target, a ".." above it, or more than 40 links in a row).
// A link that lies beneath another link of the package counts as leaving it: its real place, and so
// the meaning of its target, would depend on the other link.
std::optional<std::string> package_link_destination(const PackageLinks& links, const std::string& rel) {
  // Looks at each proper parent of `rel`: for "a/b/c" these are "a" and "a/b". The link's own path
  // is not among them.
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    if (links.contains(rel.substr(0, slash))) return std::nullopt;
  }
  std::deque<std::string> pending;
  // Puts the components of a path before those still waiting, in their order. Empty, "." and ".."
  // parts are kept, because what ".." means depends on where the walk stands when it gets there.
  auto push_front_path = [&](std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      parts.emplace_back(path.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  // `rel` has to be a key of `links`, otherwise at() throws; the caller passes keys of that same
  // map.
  const std::string& first = links.at(rel);
  if (first.empty() || first.starts_with('/')) return std::nullopt;
  push_front_path(first);
  const std::size_t last_slash = rel.rfind('/');
  // The link's folder goes in front of its target, since a relative target starts there. For
  // "bin/x" with target "../lib/y" the walk takes bin, .., lib, y and ends at "lib/y".
  if (last_slash != std::string::npos) push_front_path(std::string_view(rel).substr(0, last_slash));
  std::vector<std::string> done;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Nothing is left to step back from, so this ".." would climb above the package folder.
      if (done.empty()) return std::nullopt;
      done.pop_back();
      continue;
    }
    done.push_back(std::move(part));
    auto link = links.find(join_components(done, done.size()));
    if (link == links.end()) continue;
    // The limit also ends cycles: with a -> b and b -> a the walk would otherwise go round
    // forever. The link the walk began with is not counted.
    if (++hops > 40 || link->second.empty() || link->second.starts_with('/')) return std::nullopt;
    // The link's own name is taken off again, so its target is resolved from the folder that holds
    // the link.
    done.pop_back();
    push_front_path(link->second);
  }
  return join_components(done, done.size());
}

// Tells a damaged archive from a failure to write, because the callers put different texts before
// the two.
enum class FailKind { kRead, kWrite };
struct EntryFailure {
  FailKind kind;
  std::string text;
};

// Unpacks one tar entry at `parts` (not empty) beneath the writer's root. `hardlink_rel` is the
// normalised target of a hard-link entry.
std::optional<EntryFailure> unpack_tar_entry(struct archive* a, struct archive_entry* entry, TreeWriter& writer,
                                             const std::vector<std::string>& parts,
                                             const std::optional<std::string>& hardlink_rel, ExtractionBudget& budget) {
  // `parts` must hold at least one component: further down, size() - 1 would wrap around on an
  // empty list and back() would be undefined.
  const std::string rel = join_components(parts, parts.size());
  const mode_t perm = archive_entry_perm(entry) & kExtractedModeMask;
  const mode_t type = archive_entry_filetype(entry);
  // A hard link is recognised by `hardlink_rel` and not by the entry's type, so the folder case
  // has to rule it out first.
  if (!hardlink_rel && type == AE_IFDIR) {
    if (auto made = writer.folder(rel); !made) return EntryFailure{FailKind::kWrite, made.error()};
    // The mode is handed over for later and not set now: with a mode such as 0555, an ordinary
    // user could no longer create the entries that follow inside this folder.
    writer.defer_folder_mode(rel, perm);
    return std::nullopt;
  }
  // An archive may list a file without listing its folders first, so the parent is requested for
  // every entry that is not a folder itself.
  auto parent = writer.folder(join_components(parts, parts.size() - 1));
  if (!parent) return EntryFailure{FailKind::kWrite, parent.error()};
  if (hardlink_rel) {
    if (auto linked = writer.create_hardlink(*hardlink_rel, *parent, parts.back()); !linked)
      return EntryFailure{FailKind::kWrite, linked.error()};
    // Hard links may point only at files this extraction wrote, so each file, and each hard link
    // made, is noted under its normalised path once it is complete.
    writer.note_file(rel);
    return std::nullopt;
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    // The target is written as the archive gives it. Checking where it leads is the caller's
    // business, and extract_npm_tarball_bytes does so before it gets here and again after its last
    // entry.
    if (auto made = writer.create_symlink(*parent, parts.back(), target ? target : ""); !made)
      return EntryFailure{FailKind::kWrite, made.error()};
    return std::nullopt;
  }
  if (type != AE_IFREG) return std::nullopt;  // devices, fifos and sockets are not unpacked

  std::optional<std::uint64_t> declared;
  // A declared size that cannot fit fails before the file is created: with a limit of 1000 bytes
  // and 900 written, an entry of 150 exceeds the remaining 100. The subtraction cannot wrap as
  // long as the written count stays within the limit, which charge_bytes keeps by counting nothing
  // on error. An entry without a size goes on with `declared` empty.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
    declared = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (*declared > budget.max_bytes() - budget.written_bytes())
      return EntryFailure{FailKind::kWrite, "archive expands beyond " + std::to_string(budget.max_bytes()) + " bytes"};
  }
  auto file = writer.create_file(*parent, parts.back());
  if (!file) return EntryFailure{FailKind::kWrite, file.error()};
  FileSink out(file->get(), budget, declared, false);
  std::vector<char> buffer(kDataChunk);
  while (true) {
    // Zero marks the end of this entry's data, not of the archive. Any negative code, even a mere
    // warning, is treated as a read failure here.
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return EntryFailure{FailKind::kRead, archive_error(a)};
    if (n == 0) break;
    if (auto written = out.write(buffer.data(), static_cast<std::size_t>(n)); !written)
      return EntryFailure{FailKind::kWrite, written.error()};
  }
  (void)fchmod(file->get(), perm);
  // futimens takes the access time first and the modification time second; both get the entry's
  // modification time. This follows the last write, because writing would set the modification
  // time anew.
  const timespec times[2] = {{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)},
                             {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
  (void)futimens(file->get(), times);
  writer.note_file(rel);
  return std::nullopt;
}

// Returns a reader that is set up but not yet opened, or null when out of memory, which callers
// must test. Just one compression filter and the tar format are enabled, so other archive kinds
// are not recognised.
ArchivePtr open_tar(bool gzip) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) return a;
  if (gzip) archive_read_support_filter_gzip(a.get());
  else archive_read_support_filter_xz(a.get());
  archive_read_support_format_tar(a.get());
  return a;
}

// Read-only mapping of a whole file; an empty file maps to an empty view.
class MappedFile {
 public:
  static Result<MappedFile> open(const fs::path& path) {
    // The descriptor may close when this function returns, since a mapping stays valid without it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(errno_text(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
    MappedFile m;
    m.m_size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file returns early with a null pointer, which
    // bytes() and the destructor both test for.
    if (m.m_size == 0) return m;
    void* p = mmap(nullptr, m.m_size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return fail(errno_text(errno));
    m.m_data = p;
    return m;
  }
  // The source is left with null and zero, so just one of the two objects unmaps the memory.
  MappedFile(MappedFile&& o) noexcept : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (m_data) munmap(m_data, m_size);
  }
  // The view points into the mapping and must not be used after this object is gone.
  std::string_view bytes() const {
    return m_data ? std::string_view(static_cast<const char*>(m_data), m_size) : std::string_view();
  }

 private:
  MappedFile() = default;
  void* m_data = nullptr;
  std::size_t m_size = 0;
};

}  // namespace

Status extract_tar_xz_bytes(std::string_view bytes, const fs::path& destination, ExtractionBudget& budget) {
  const std::string into = "failed to extract tar.xz entry into '" + destination.string() + "': ";
  // libarchive also reads a tar that is not compressed at all, so this test is what makes a bare
  // tar fail. It comes before the destination is opened, so wrong input leaves the disk untouched.
  if (!bytes.starts_with(kXzMagic)) return fail("failed to read tar.xz archive entries: not an xz stream");
  ArchivePtr a = open_tar(false);
  if (!a) return fail("failed to read tar.xz archive entries: out of memory");
  // Opening already decodes the first block, so a damaged stream may fail here: that is a read
  // failure of the first entry.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail("failed to read tar.xz entry: " + archive_error(a.get()));
  auto writer = TreeWriter::open(destination);
  if (!writer) return fail(into + writer.error());
  std::uint64_t count = 0;
  while (true) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry. Codes below it, ARCHIVE_FAILED and
    // ARCHIVE_FATAL, end the extraction.
    if (rc < ARCHIVE_WARN) return fail("failed to read tar.xz entry: " + archive_error(a.get()));
    // The count rises before any entry is skipped, so skipped entries use up the limit as well.
    if (auto within = budget.check_entry_count(++count); !within) return within;
    const char* path = archive_entry_pathname(entry);
    if (!path) return fail("failed to read tar.xz entry: entry without a path");
    auto parts = tar_components(path);
    // Skips paths with ".." and those naming just the root, such as "./". Unread data needs no
    // handling, because the next header call passes over it.
    if (!parts || parts->empty()) continue;
    std::optional<std::string> hardlink;
    if (const char* link = archive_entry_hardlink(entry)) {
      // The target is normalised like the entry paths, so "./a/b" finds the file noted as "a/b".
      // An unusable target fails the extraction, whereas an unusable entry path is merely skipped.
      auto target = tar_components(link);
      if (!target || target->empty()) return fail(into + "hard link target '" + link + "' leaves the destination");
      hardlink = join_components(*target, target->size());
    }
    if (auto failure = unpack_tar_entry(a.get(), entry, *writer, *parts, hardlink, budget)) {
      if (is_budget_error(failure->text)) return fail(failure->text);
      if (failure->kind == FailKind::kRead) return fail("failed to read tar.xz entry: " + failure->text);
      return fail(into + failure->text);
    }
  }
  // Reached only after the last entry has been unpacked; every failure above returns without
  // finishing the tree.
  if (auto done = writer->finish(); !done) return fail(into + done.error());
  return {};
}

Status extract_npm_tarball_bytes(std::string_view bytes, std::string_view package_name, const fs::path& node_modules,
                                 ExtractionBudget& budget) {
  // The name becomes part of a path below, so it has to be checked before it is joined to
  // `node_modules`.
  if (auto valid = check_npm_package_name(package_name); !valid) return valid;
  const std::string name(package_name);
  const fs::path package_dir = node_modules / name;
  auto writer = TreeWriter::open(package_dir);
  if (!writer) return fail("failed to create npm package dir '" + package_dir.string() + "': " + writer.error());
  const std::string entry_error = "failed to read npm tarball entry for '" + name + "': ";
  const std::string invalid_path = "invalid path in npm tarball for '" + name + "': ";
  // The package folder has been opened by now, so a failure from here on can leave it behind for
  // the caller to discard.
  if (!bytes.starts_with(kGzipMagic)) return fail(entry_error + "not a gzip stream");
  ArchivePtr a = open_tar(true);
  if (!a || archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail("failed to read npm tarball for '" + name +
                "': " + (a ? archive_error(a.get()) : std::string("out of memory")));

  // The path relative to the package: "package/" dropped, other top folders kept.
  auto relative = [](std::string text) -> std::optional<std::string> {
    // "package/lib/a.js" becomes "lib/a.js", and "other/a.js" stays as it is. The bare "package"
    // gives nullopt and "package/" gives an empty text; the loop skips both, since they name the
    // package folder itself.
    if (text == "package") return std::nullopt;
    if (text.starts_with("package/")) text.erase(0, 8);
    return text;
  };
  std::uint64_t count = 0;
  PackageLinks links;
  std::unordered_map<std::string, std::string> link_names;  // link path -> the entry name it came from
  while (true) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(entry_error + archive_error(a.get()));
    if (auto within = budget.check_entry_count(++count); !within) return within;
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return fail(invalid_path + "entry without a path");
    auto rel_text = relative(to_utf8_lossy_per_byte(raw));
    if (!rel_text || rel_text->empty()) continue;
    // Tested on the text, because tar_components would silently drop a leading "/". It runs after
    // the prefix is removed, so "package//x" has become "/x" and is refused too.
    if (rel_text->starts_with('/') || rel_text->find('\0') != std::string::npos)
      return fail(invalid_path + "entry '" + *rel_text + "' leaves the package folder");
    auto parts = tar_components(*rel_text);
    if (!parts) return fail(invalid_path + "entry '" + *rel_text + "' leaves the package folder");
    if (parts->empty()) continue;

    std::optional<std::string> hardlink;
    if (const char* link = archive_entry_hardlink(entry)) {
      // A hard link names its target from the top of the archive, as entry names do, so it loses
      // the same "package/" prefix.
      auto link_rel = relative(to_utf8_lossy_per_byte(link));
      auto target = link_rel && !link_rel->starts_with('/') ? tar_components(*link_rel) : std::nullopt;
      if (!target || target->empty())
        return fail(invalid_path + "hard link '" + *rel_text + "' points outside the package folder");
      hardlink = join_components(*target, target->size());
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* link_text = archive_entry_symlink(entry);
      const std::string target = link_text ? link_text : "";
      // A symbolic link's target counts from the folder holding the link. For "lib/a" with target
      // "../../x" the path tested is "lib/../../x", which climbs above the package and fails.
      std::string from = join_components(*parts, parts->size() - 1);
      if (target.empty() || target.starts_with('/') || !resolve_components(from + "/" + target))
        return fail(invalid_path + "link '" + *rel_text + "' points outside the package folder");
    }

    // The parent is requested here, ahead of unpack_tar_entry, which asks for it again, so that a
    // folder failure gets its own text.
    const std::string parent_rel = join_components(*parts, parts->size() - 1);
    if (auto parent = writer->folder(parent_rel); !parent)
      return fail("failed to create dir '" + (package_dir / parent_rel).string() + "': " + parent.error());
    if (auto failure = unpack_tar_entry(a.get(), entry, *writer, *parts, hardlink, budget)) {
      if (is_budget_error(failure->text)) return fail(failure->text);
      if (failure->kind == FailKind::kRead) return fail(entry_error + failure->text);
      return fail("failed to extract npm entry '" + *rel_text + "' for '" + name + "': " + failure->text);
    }
    const std::string rel = join_components(*parts, parts->size());
    if (!hardlink && archive_entry_filetype(entry) == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      // A later link at the same path overwrites the earlier target. The entry name is kept beside
      // it so that the check after the loop can report the link as the archive spelled it.
      links.insert_or_assign(rel, link ? link : "");
      link_names.insert_or_assign(rel, *rel_text);
    } else {
      links.erase(rel);  // replaced
      link_names.erase(rel);
    }
  }
  // Each link text stays inside the package on its own (checked above); a chain of links may not.
  for (const auto& [rel, target] : links) {
    // This waits for the last entry because a link may lead through one that comes later. Take
    // "a/b/c" -> ".." and "x" -> "a/b/c/../..": as text both end at "a", but following c from x
    // leaves three ".." to take from "a/b", one too many.
    if (!package_link_destination(links, rel))
      return fail(invalid_path + "link '" + link_names.at(rel) + "' points outside the package folder");
  }
  if (auto done = writer->finish(); !done) return fail("failed to extract npm entry for '" + name + "': " + done.error());
  return {};
}

Status extract_archive_bytes(std::string_view bytes, std::string_view url, const fs::path& destination,
                             ExtractionBudget& budget) {
  // The decision rests on the end of the URL alone; the content is tested by the chosen function.
  if (url.ends_with(".zip")) return extract_zip_bytes(bytes, destination, budget);
  if (url.ends_with(".tar.xz")) return extract_tar_xz_bytes(bytes, destination, budget);
  return fail("unsupported archive format for URL: " + std::string(url));
}

Status extract_archive_file(const fs::path& archive, std::string_view url, const fs::path& destination,
                            ExtractionBudget& budget) {
  // `mapped` has to live until the extraction returns, since the bytes are read straight from the
  // mapping.
  auto mapped = MappedFile::open(archive);
  if (!mapped) return fail("failed to open archive file '" + archive.string() + "': " + mapped.error());
  return extract_archive_bytes(mapped->bytes(), url, destination, budget);
}

}  // namespace zentrova::runtime
