#pragma once
// Unpacking the runtime's downloaded archives (ZIP, tar.xz, npm .tgz) into a folder of the staging area.
//
// Every function writes only beneath its destination folder: parents are opened beneath the
// destination's descriptor (no link may lead out), a file already at a target is unlinked and the new
// one created exclusively without following links, hard links point only at files this extraction
// wrote, and permission bits are masked to 0755 (no write for group or others). Where openat2 is
// refused (an old kernel, a sandbox), paths are walked one component at a time without following
// any link. Output is streamed to disk in chunks; the archive is
// read in place (from memory or a mapped file) and never copied whole.
//
// Every function stops at the first failure and returns its text; what was extracted before stays
// (the caller discards the staging folder). The caller reports every failure as SR_ARCHIVE_INVALID.
// Functions may run on any thread; each touches only its own destination.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentrova::runtime {

// What one install may extract: a number of bytes written over all its archives, and a number of
// entries per archive. Not thread-safe: one install owns one budget.
class ExtractionBudget {
 public:
  static constexpr std::uint64_t kSlackBytes = 256ull << 20;
  static constexpr std::uint64_t kMaxEntriesPerArchive = 200000;

  // 2 × `installed_bytes` + 256 MiB in all (saturating), 200,000 entries per archive.
  static ExtractionBudget for_installed_bytes(std::uint64_t installed_bytes);
  ExtractionBudget(std::uint64_t max_bytes, std::uint64_t max_entries_per_archive)
      : m_max_bytes(max_bytes), m_max_entries(max_entries_per_archive) {}

  std::uint64_t max_bytes() const { return m_max_bytes; }
  std::uint64_t max_entries_per_archive() const { return m_max_entries; }
  std::uint64_t written_bytes() const { return m_written; }

  // Counts `n` more bytes about to be written. Error, with nothing counted:
  // "archive expands beyond <max> bytes".
  [[nodiscard]] Status charge_bytes(std::uint64_t n);
  // Checks an archive's entry count (1-based) against the limit. Error:
  // "archive holds more than <max> entries".
  [[nodiscard]] Status check_entry_count(std::uint64_t count) const;

 private:
  std::uint64_t m_max_bytes;
  std::uint64_t m_max_entries;
  std::uint64_t m_written = 0;
};

// Picks the format by the exact end of `url` (".zip" or ".tar.xz", case-sensitive, query included);
// else "unsupported archive format for URL: " + url.
[[nodiscard]] Status extract_archive_bytes(std::string_view bytes, std::string_view url,
                                           const std::filesystem::path& destination, ExtractionBudget& budget);

// Entries in central-directory order. Names with a NUL, absolute names and names whose ".." would
// climb above the destination are skipped; links are written as regular files holding the link text.
[[nodiscard]] Status extract_zip_bytes(std::string_view bytes, const std::filesystem::path& destination,
                                       ExtractionBudget& budget);

// One xz stream holding a tar archive. Leading "/" and "." components are dropped; a path with a ".."
// component is skipped; symbolic links are created as given, never followed by a later entry.
[[nodiscard]] Status extract_tar_xz_bytes(std::string_view bytes, const std::filesystem::path& destination,
                                          ExtractionBudget& budget);

// A gzip-compressed tar whose files lie under "package/", into `node_modules`/`package_name` (two
// levels for "@scope/name"). An invalid name fails with "invalid name '<name>'"; an entry, or a link
// target, that would leave the package folder fails with "invalid path in npm tarball for '<name>': …".
[[nodiscard]] Status extract_npm_tarball_bytes(std::string_view bytes, std::string_view package_name,
                                               const std::filesystem::path& node_modules, ExtractionBudget& budget);

// The same, reading the archive from a file (mapped, not read into memory). A file that cannot be
// opened fails with "failed to open archive file '<path>': " + the system's message.
[[nodiscard]] Status extract_archive_file(const std::filesystem::path& archive, std::string_view url,
                                          const std::filesystem::path& destination, ExtractionBudget& budget);

// An npm package name: an optional "@scope/" then a name; no "..", "\", NUL or further "/", neither
// part empty, ".", or "..". Error: "invalid name '<name>'".
[[nodiscard]] Status check_npm_package_name(std::string_view name);

// A relative path that stays inside the folder it is joined to: not empty, not absolute, no ".."
// component, no NUL or "\". Error: "invalid <field> '<value>'", e.g. "invalid installSubdir '../x'".
[[nodiscard]] Status check_relative_subpath(std::string_view field, std::string_view value);

// The file at relative `binary_path` inside `folder`, which must be a regular file reached without
// leaving the folder and without a link at any step. Errors: "invalid extractedBinaryPath '<value>'"
// for a bad path or a link or non-regular file at the path; "extracted node binary missing: " + the
// joined path when nothing is there.
[[nodiscard]] Result<std::filesystem::path> resolve_extracted_binary(const std::filesystem::path& folder,
                                                                     std::string_view binary_path);

}  // namespace zentrova::runtime
