#pragma once
// The interface files built into the program, and the one lookup rule by which the window's custom
// scheme and the loopback bridge serve them. The packed table is the only source: no request reaches
// the file system, and ".." has no meaning in a path.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::webassets {

// The bytes of the file packed under `path` (exactly as packed: it begins with "/"), decompressed
// into a new buffer on every call (nothing is cached), or nothing when no file has that path.
std::optional<std::string> find_file(std::string_view path);

struct Served {
  std::string bytes;
  std::string_view content_type;  // a constant of the program
};

// Answers a request path of the window's scheme or of the loopback bridge. A query string or fragment
// ("?…", "#…") is dropped; "" and "/" mean "/index.html". Then, in order, the first packed file of:
// the path unchanged, the path + ".html", the path + "/index.html", and "/index.html" (so a route of
// the interface gets the index page). The content type follows the extension of the file served.
// Nothing only when none of these exists (a table without "/index.html").
std::optional<Served> serve(std::string_view request_path);

// The same file as serve(), as its packed Brotli stream (a view into the program's table), for a
// client that takes "br" as it is.
struct ServedPacked {
  std::string_view brotli;
  std::string_view content_type;  // a constant of the program
};
std::optional<ServedPacked> serve_packed(std::string_view request_path);

// The path serve() answers a request with, given which paths exist; nothing when none of its
// candidates does.
std::optional<std::string> resolve_request(std::string_view request_path,
                                           const std::function<bool(std::string_view)>& exists);

// The content type for a file path's extension (ASCII case ignored); "application/octet-stream" for
// any other extension or none.
std::string_view content_type_for(std::string_view path);

struct FileInfo {
  std::string_view path;
  std::size_t size = 0;             // decompressed
  std::size_t compressed_size = 0;  // its Brotli stream
};

// Every packed file, ordered by path (bytewise).
std::vector<FileInfo> list_files();

}  // namespace zentrova::webassets
