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
  std::filesystem::path documents;  // $XDG_DOCUMENTS_DIR, else ~/Documents
  std::filesystem::path temp;       // $TMPDIR, else /tmp
  std::optional<std::filesystem::path> resources;  // <prefix>/share/zentrova beside an installed binary
};

// Resolves the folders from the environment. Error: "no home folder (HOME is not set)".
Result<DesktopFolders> resolve_desktop_folders();

// Points a platform's folders at the desktop folders (resources only when installed ones exist).
void apply_desktop_folders(HeadlessPlatform& platform, const DesktopFolders& folders);

}  // namespace zentrova::platform
