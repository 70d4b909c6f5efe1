#pragma once
// The source tree a development build runs with. A program run from the build folder it was built in
// takes its resources, the sidecar script and a development Node.js runtime from the source tree; an
// installed (or copied) program never looks there: that folder belongs to the machine it was built
// on, and a program that ran code found in it would run whatever was planted there.
#include <filesystem>
#include <optional>

namespace zentrova {

// True when `path` lies inside `folder` (a folder counts as inside itself). Both are made absolute
// and lexically normal first; symbolic links are resolved where the paths exist.
[[nodiscard]] bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The source tree of this build while the running program lies in its build folder, else nothing.
[[nodiscard]] std::optional<std::filesystem::path> development_source_folder();

// The build folder while the running program lies in it, else nothing. What the build generates for
// the resources (the sidecar with its packages) lies there under resources/, as in an installed
// resource folder.
[[nodiscard]] std::optional<std::filesystem::path> development_build_folder();

}  // namespace zentrova
