/*
 * Compares the assets built into the program with the folder they were packed from, and pins the
 * rules that turn a request into a file. find_file looks up exact paths only; serve drops query
 * and fragment, resolves the rest and falls back to the index page. The order of resolution is
 * tested apart from the packed files, by giving resolve_request a callback that says which paths
 * exist, and content types follow from the path alone.
 */
#include "webassets/webassets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace zentrova::webassets {
namespace {

namespace fs = std::filesystem;

// The folder the table was packed from: packed path → bytes.
std::map<std::string, std::string> packed_folder() {
  const fs::path root = ZENTROVA_WEBASSETS_INPUT;
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Builds the packed form of the path: sub/style.css below the root becomes "/sub/style.css".
    files["/" + e.path().lexically_relative(root).generic_string()] = testing::read_text(e.path());
  }
  return files;
}

// The first packed file whose path ends with `suffix`.
std::string first_with(const std::map<std::string, std::string>& files, const std::string& suffix) {
  // The map is sorted, so the same folder gives the same pick on each run; with no match the
  // result is empty, which callers must check.
  for (const auto& [path, bytes] : files) {
    if (path.ends_with(suffix)) return path;
  }
  return {};
}

TEST(Webassets, EveryPackedFileDecompressesToItsBytes) {
  const auto folder = packed_folder();
  ASSERT_FALSE(folder.empty());

  std::set<std::string> listed;
  for (const FileInfo& f : list_files()) listed.insert(std::string(f.path));
  std::set<std::string> expected;
  for (const auto& [path, bytes] : folder) expected.insert(path);
  // Set equality catches both a file that was left out and one that is in the table but not in the
  // folder.
  EXPECT_EQ(listed, expected);

  for (const auto& [path, bytes] : folder) {
    const auto found = find_file(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_TRUE(*found == bytes) << path << ": " << found->size() << " bytes decompressed, " << bytes.size() << " packed";
  }
}

TEST(Webassets, FindFileMatchesOnlyTheExactPath) {
  ASSERT_TRUE(find_file("/index.html").has_value());
  for (const char* near : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/index.html?x=1",
                           "//index.html", "/./index.html"}) {
    EXPECT_FALSE(find_file(near).has_value()) << near;
  }
  // Twelve characters: the eleven of the path plus a zero byte. The match must go by the view's
  // length, as a C string comparison would stop at the zero and find the file.
  EXPECT_FALSE(find_file(std::string_view("/index.html\0", 12)).has_value());
}

TEST(Webassets, ServeAnswersFilesAndFallsBackToTheIndex) {
  const auto folder = packed_folder();
  const std::string index = folder.at("/index.html");
  // Script and style names are looked up rather than written out, because they depend on the
  // folder that was packed.
  const std::string js = first_with(folder, ".js");
  const std::string css = first_with(folder, ".css");
  ASSERT_FALSE(js.empty());
  ASSERT_FALSE(css.empty());

  // An unknown path gets the index page with that page's type, even when it ends in .png: the type
  // follows the file served, not the one requested.
  const struct {
    std::string request;
    std::string served;  // the packed path whose bytes come back
    std::string type;
  } cases[] = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/index.html?x=1", "/index.html", "text/html; charset=utf-8"},
      {"/?token=abc#top", "/index.html", "text/html; charset=utf-8"},
      {"/portfolio", "/index.html", "text/html; charset=utf-8"},
      {"/portfolio/items?id=3", "/index.html", "text/html; charset=utf-8"},
      {"/assets/no-such-image.png", "/index.html", "text/html; charset=utf-8"},
      {"/../index.html", "/index.html", "text/html; charset=utf-8"},
      {js, js, "text/javascript"},
      {js + "?v=2#x", js, "text/javascript"},
      {css, css, "text/css"},
  };
  for (const auto& c : cases) {
    const auto served = serve(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_TRUE(served->bytes == folder.at(c.served)) << c.request << " should serve " << c.served;
    EXPECT_EQ(served->content_type, c.type) << c.request;
  }
}

TEST(Webassets, RequestsResolveInTheFixedOrder) {
  // Holds both "/about" and "/about.html", so that the exact path can be seen to win.
  const std::set<std::string, std::less<>> present = {"/index.html", "/about.html", "/docs/index.html",
                                                      "/docs.v2/app.min.js", "/about"};
  const auto exists = [&](std::string_view p) { return present.contains(p); };
  // For example, "/docs" is no file and "/docs.html" is missing too, but "/docs/index.html" exists
  // and is taken; "/portfolio" fails all three and ends at "/index.html".
  const struct {
    const char* request;
    const char* resolved;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/?token=x", "/index.html"},
      {"/about", "/about"},                  // unchanged before ".html"
      {"/docs", "/docs/index.html"},         // ".html" missing, folder index present
      {"/docs/", "/index.html"},             // "/docs/.html" and "/docs//index.html" are not files
      {"/docs.v2/app.min.js#f", "/docs.v2/app.min.js"},
      {"/docs.v2/app.min", "/index.html"},   // no extension is guessed but ".html"
      {"/docs/../about.html", "/index.html"},  // ".." is never resolved
      {"/portfolio", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_request(c.request, exists);
    ASSERT_TRUE(resolved.has_value()) << c.request;
    EXPECT_EQ(*resolved, c.resolved) << c.request;
  }
  EXPECT_EQ(resolve_request("/about.html", exists), std::optional<std::string>("/about.html"));
  EXPECT_EQ(resolve_request("/about?x", exists), std::optional<std::string>("/about"));

  // With no index page the fallback has nothing to return: an exact file still resolves, while "/"
  // gives nullopt.
  const auto without_index = [](std::string_view p) { return p == "/app.js"; };
  EXPECT_EQ(resolve_request("/app.js", without_index), std::optional<std::string>("/app.js"));
  EXPECT_FALSE(resolve_request("/", without_index).has_value());
}

TEST(Webassets, ContentTypeFollowsTheFileExtension) {
  // Only the text after the last dot of the file name counts, in upper or lower case: "/APP.JS" is
  // a script, and "/archive.tar.gz" is judged by "gz". An unknown, empty or absent extension gives
  // application/octet-stream.
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/main-5STL52PD.js", "text/javascript"},
      {"/styles-6QTTXNGX.css", "text/css"},
      {"/assets/app-icon.png", "image/png"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/i18n/en.json", "application/json"},
      {"/media/roboto-latin-400-normal-Ab1.woff", "font/woff"},
      {"/media/roboto-latin-400-normal-Ab1.woff2", "font/woff2"},
      {"/favicon.ico", "image/x-icon"},
      {"/3rdpartylicenses.txt", "text/plain; charset=utf-8"},
      {"/APP.JS", "text/javascript"},
      {"/chunk.min.v2.css", "text/css"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/docs.v2/README", "application/octet-stream"},  // a dot in a folder name is no extension
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zentrova::webassets
