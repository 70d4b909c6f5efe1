/*
 * Works out from environment variables where the application keeps its files on a Linux desktop,
 * and makes or checks folders that must stay private. resolve_desktop_folders reads each XDG
 * variable through env_path, falls back to a place under the home folder and fills a
 * DesktopFolders without creating anything. apply_desktop_folders then copies that result into a
 * HeadlessPlatform. ensure_private_folder is the step that changes the disk, and it works on one
 * folder at a time.
 */
#include "platform/desktop_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "base/version.h"

namespace zentrova::platform {
namespace {

// An empty variable counts as unset, so callers can chain value_or with their default for unset,
// empty and relative values alike.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (p.is_relative()) return std::nullopt;  // relative XDG paths are invalid and ignored
  return p;
}

// Follows the link to the running program and goes up two levels: /usr/bin/app leads to
// /usr/share/zentrova. An unreadable link or a missing folder gives nothing rather than an error.
std::optional<std::filesystem::path> installed_resources() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto share = exe.parent_path().parent_path() / "share" / "zentrova";
  if (std::filesystem::is_directory(share, ec)) return share;
  return std::nullopt;
}

// The folder of one user-dirs line `XDG_DOCUMENTS_DIR="…"`, or nothing for any other line.
std::optional<std::filesystem::path> documents_line(std::string_view line, const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  line.remove_prefix(first);
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  // find_first_not_of gives npos when only blanks are left; min turns that into the remaining
  // size, since remove_prefix must not go past the end.
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
  // Asking for the equals sign here also turns away longer names that merely begin with the key,
  // such as XDG_DOCUMENTS_DIR_OLD.
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  bool relative_to_home = false;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    // $HOME must end here: "$HOMEWORK/x" names a different variable and is rejected, while "$HOME"
    // and "$HOME/x" go on.
    if (!line.empty() && line.front() != '/' && line.front() != '"') return std::nullopt;
    relative_to_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    // Skipping the backslash adds the next character unseen by the quote test, so \" puts a quote
    // into the value instead of ending it.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (!closed) return std::nullopt;
  if (!relative_to_home) return std::filesystem::path(value);
  while (value.starts_with('/')) value.erase(0, 1);
  // The leading slashes had to go first, because joining an absolute path would discard home.
  // "$HOME/Dokumente" leaves "Dokumente" and gives home/Dokumente; "$HOME/" leaves nothing and
  // gives home itself.
  return value.empty() ? home : home / value;
}

}  // namespace

std::filesystem::path user_documents_folder(const std::filesystem::path& home, const std::filesystem::path& config_home) {
  if (auto set = env_path("XDG_DOCUMENTS_DIR")) return *set;
  std::optional<std::filesystem::path> found;
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.size() > 4096) continue;
    if (auto folder = documents_line(line, home)) found = std::move(folder);
  }
  return found.value_or(home / "Documents");
}

Result<DesktopFolders> resolve_desktop_folders() {
  auto home = env_path("HOME");
  if (!home) return fail("no home folder (HOME is not set)");
  const std::string id(kAppIdentifier);
  DesktopFolders f;
  f.home = *home;
  // Kept without the application id, because user-dirs.dirs lies directly in this folder.
  const auto config_home = env_path("XDG_CONFIG_HOME").value_or(*home / ".config");
  f.config = config_home / id;
  f.data = env_path("XDG_DATA_HOME").value_or(*home / ".local" / "share") / id;
  f.log = env_path("XDG_STATE_HOME").value_or(*home / ".local" / "state") / id / "logs";
  f.documents = user_documents_folder(*home, config_home);
  if (auto runtime = env_path("XDG_RUNTIME_DIR")) f.temp = *runtime / id;
  else f.temp = env_path("XDG_CACHE_HOME").value_or(*home / ".cache") / id / "tmp";
  f.resources = installed_resources();
  return f;
}

Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& folder) {
  const std::string shown = folder.string();
  std::error_code ec;
  if (folder.has_parent_path()) {
    // Creates the parents alone, with default permissions; the last folder is left to mkdir so
    // that it starts out with mode 0700.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return fail("failed to create private folder " + shown + ": " + ec.message());
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask can take bits away from mkdir's mode (0277 would leave 0500), so the exact mode is
    // set again.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return fail("failed to create private folder " + shown + ": " + std::strerror(errno));
    }
  } else if (errno != EEXIST) {
    return fail("failed to create private folder " + shown + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the next test. New and existing
  // folders both pass through these checks.
  if (::lstat(folder.c_str(), &st) != 0)
    return fail("failed to create private folder " + shown + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("refusing private folder " + shown + ": not a folder");
  if (st.st_uid != ::geteuid()) return fail("refusing private folder " + shown + ": owned by another user");
  // 077 covers the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return fail("refusing private folder " + shown + ": open to other users");
  return folder;
}

// Without installed resources the platform keeps the resource folder, or the failure, that its
// constructor chose.
void apply_desktop_folders(HeadlessPlatform& platform, const DesktopFolders& folders) {
  platform.set_folder(Folder::config, folders.config);
  platform.set_folder(Folder::data, folders.data);
  platform.set_folder(Folder::log, folders.log);
  platform.set_folder(Folder::home, folders.home);
  platform.set_folder(Folder::documents, folders.documents);
  platform.set_folder(Folder::temp, folders.temp);
  platform.make_private(Folder::temp);
  if (folders.resources) platform.set_folder(Folder::resources, *folders.resources);
}

}  // namespace zentrova::platform
