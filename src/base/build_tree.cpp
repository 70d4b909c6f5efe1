/*
 * Gives out the source and build folders only when the running program lies inside the build
 * folder compiled into it. Paths are first brought to one settled form and then compared component
 * by component. The answer is worked out once and kept for the run.
 */
#include "base/build_tree.h"

#include <algorithm>

namespace zentrova {
namespace {

namespace fs = std::filesystem;

fs::path settled(const fs::path& p) {
  std::error_code ec;
  auto out = fs::weakly_canonical(p, ec);
  if (ec) out = fs::absolute(p, ec).lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

}  // namespace

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  const fs::path p = settled(path);
  const fs::path f = settled(folder);
  auto pi = p.begin();
  // Comparing whole components keeps "/a/bc" from counting as inside "/a/b"; a folder counts as
  // inside itself.
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

namespace {

bool runs_from_build_folder() {
  static const bool development = [] {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the program counts as running from elsewhere.
    return !ec && is_inside_folder(program, ZENTROVA_BUILD_FOLDER);
  }();
  return development;
}

}  // namespace

std::optional<fs::path> development_source_folder() {
  if (!runs_from_build_folder()) return std::nullopt;
  return fs::path(ZENTROVA_SOURCE_DIR);
}

std::optional<fs::path> development_build_folder() {
  if (!runs_from_build_folder()) return std::nullopt;
  return fs::path(ZENTROVA_BUILD_FOLDER);
}

}  // namespace zentrova
