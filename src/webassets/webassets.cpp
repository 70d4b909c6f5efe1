/*
 * Serves the interface files out of the table packed into the program. A request is cut down to a
 * bare path and tried as up to four candidates, and the first one that has a packed file wins;
 * serve() then decompresses that file, while serve_packed() hands out its Brotli stream as it lies
 * in the table. Finding a file means hashing its path to one slot and comparing the path stored
 * there. The table is only read, so calls do not depend on one another.
 */
#include "webassets/webassets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "webassets/packed_table.h"
#include "webassets/perfect_hash.h"

namespace zentrova::webassets {
namespace {

constexpr std::string_view kIndexPath = "/index.html";
constexpr std::string_view kOctetStream = "application/octet-stream";

// The hash leads to a slot even for a path that was never packed, so the path stored there decides
// whether the file counts as found. Without that comparison an unknown path would be answered with
// some other file.
const PackedFile* lookup(std::string_view path) {
  const PackedTable& t = packed_table();
  const PackedFile& candidate = t.slots[lookup_slot(path, t.seed, t.displacements, t.bucket_count, t.slot_count)];
  return candidate.path == path ? &candidate : nullptr;
}

// A stream of the table that fails to decode, or decodes to another size, counts as no file.
std::optional<std::string> decompress(const PackedFile& file) {
  const PackedTable& t = packed_table();
  std::string out(file.size, '\0');
  // Goes in as the room in the buffer and comes out as the number of bytes written. A stream that
  // ends early is therefore caught by the size test below, and one that does not fit makes the
  // decoder itself fail.
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(file.length, t.blob + file.offset, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> find_file(std::string_view path) {
  const PackedFile* file = lookup(path);
  if (file == nullptr) return std::nullopt;
  return decompress(*file);
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  const std::size_t slash = path.rfind('/');
  // Dots in folder names must not count: "/v1.2/readme" has the name "readme" and so no extension,
  // while "/app.min.js" gives "js".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kOctetStream;
  const std::string_view ext = name.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    if (ascii_iequals(ext, known)) return type;
  }
  return kOctetStream;
}

std::optional<std::string> resolve_request(std::string_view request_path,
                                           const std::function<bool(std::string_view)>& exists) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = kIndexPath;
  for (std::string candidate :
       {std::string(path), std::string(path) + ".html", std::string(path) + "/index.html", std::string(kIndexPath)}) {
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<Served> serve(std::string_view request_path) {
  const auto path = resolve_request(request_path, [](std::string_view p) { return lookup(p) != nullptr; });
  if (!path) return std::nullopt;
  // Not null: resolve_request() returned this path because the same lookup had just found it.
  const PackedFile* file = lookup(*path);
  auto bytes = decompress(*file);
  if (!bytes) return std::nullopt;
  return Served{std::move(*bytes), content_type_for(file->path)};
}

std::optional<ServedPacked> serve_packed(std::string_view request_path) {
  const auto path = resolve_request(request_path, [](std::string_view p) { return lookup(p) != nullptr; });
  if (!path) return std::nullopt;
  const PackedFile* file = lookup(*path);
  const PackedTable& t = packed_table();
  return ServedPacked{std::string_view(reinterpret_cast<const char*>(t.blob + file->offset), file->length),
                      content_type_for(file->path)};
}

std::vector<FileInfo> list_files() {
  const PackedTable& t = packed_table();
  std::vector<FileInfo> files;
  files.reserve(t.slot_count);
  for (std::size_t i = 0; i < t.slot_count; ++i) {
    files.push_back({t.slots[i].path, t.slots[i].size, t.slots[i].length});
  }
  // Slots are placed by hash, so the order by path has to be made here.
  std::sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  return files;
}

}  // namespace zentrova::webassets
