#pragma once
// The per-application folders of a real run on this desktop (XDG base directories).
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "platform/headless_platform.h"

namespace zentrova::platform {

struct DesktopFolders {
  std::filesystem::path config;     // $XDG_CONFIG_HOME/<app id>   (default ~/.config/<app id>)
  std::filesystem::path data;       // $XDG_DATA_HOME/<app id>     (default ~/.local/share/<app id>)
  std::filesystem::path log;        // $XDG_STATE_HOME/<app id>/logs (default ~/.local/state/<app id>/logs)
  std::filesystem::path home;       // $HOME
  std::filesystem::path documents;  // see user_documents_folder
  // Per-user and private (see ensure_private_folder): $XDG_RUNTIME_DIR/<app id> when XDG_RUNTIME_DIR
  // is set, else $XDG_CACHE_HOME/<app id>/tmp (default ~/.cache/<app id>/tmp).
  std::filesystem::path temp;
  std::optional<std::filesystem::path> resources;  // <prefix>/share/zentrova beside an installed binary
};

// The user's documents folder: $XDG_DOCUMENTS_DIR when it is set to an absolute path; else the
// XDG_DOCUMENTS_DIR line of the user's user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, default
// ~/.config/user-dirs.dirs) as desktops write it (XDG_DOCUMENTS_DIR="$HOME/Dokumente" or an
// absolute path in double quotes; "#" starts a comment line; a backslash takes the next character
// as it is; the last valid line wins); else ~/Documents. A file that cannot be read or a value of
// another shape is passed over.
std::filesystem::path user_documents_folder(const std::filesystem::path& home, const std::filesystem::path& config_home);

// Resolves the folders from the environment. Error: "no home folder (HOME is not set)".
Result<DesktopFolders> resolve_desktop_folders();

// Makes `folder` a private folder of this user: creates its missing parents, and the folder itself
// with mode 0700; an existing folder must be a real folder (not a link), owned by the effective user,
// with no permission for group or others. Answers the folder. Errors: "failed to create private
// folder <path>: " + cause; "refusing private folder <path>: " + "not a folder", "owned by another
// user" or "open to other users".
[[nodiscard]] Result<std::filesystem::path> ensure_private_folder(const std::filesystem::path& folder);

// Points a platform's folders at the desktop folders (resources only when installed ones exist); its
// temporary folder becomes private (HeadlessPlatform::make_private). A desktop platform of its own
// answers temp_dir() with ensure_private_folder(folders.temp).
void apply_desktop_folders(HeadlessPlatform& platform, const DesktopFolders& folders);

}  // namespace zentrova::platform
