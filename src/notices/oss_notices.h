#pragma once
// The open-source notices text: one line per package the program is built from, in two groups (the
// core's packages, then the interface's), and the readers that find those packages.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentrova::notices {

struct PackageNotice {
  std::string name;
  std::string version;
  std::string license;               // a licence expression; empty when unknown
  std::vector<std::string> holders;  // empty when unknown
};

// What a licence expression asks of whoever ships the package, as a short text; empty when it asks
// nothing (public domain, CC0, Unlicense). An expression this function does not know asks for the
// notice to be kept.
std::string obligations_for(std::string_view license);

// "- <name> <version> | License: <expr> | Holders: <h1; h2> | Obligations: <...>", the obligations
// part only where the licence brings some. An unknown licence or holder list reads "unknown".
std::string notice_line(const PackageNotice& package);

// The whole text, LF line ends and a line feed after the last line: the title line, a blank line,
// the core's heading and lines, the interface's heading and lines (or a line saying it has no
// packages when `interface_packages` is absent or empty). Packages appear in the order given.
std::string notices_text(const std::vector<PackageNotice>& core_packages,
                         const std::optional<std::vector<PackageNotice>>& interface_packages);

// The shared libraries an ELF program names (DT_NEEDED), in order, read from `readelf -d` output.
std::vector<std::string> needed_libraries(std::string_view readelf_dynamic_output);

// The places the loader may find a library under `soname` (the multiarch folders named by `arch`,
// then the generic ones), each with and without a leading /usr, and the file each existing one
// resolves to: dpkg knows a file only by the path its package lists. Only existing places are given.
std::vector<std::filesystem::path> library_candidate_paths(const std::string& soname, const std::string& arch);

// One library a program loads: its name as needed and the first place it was found (empty when
// none of library_candidate_paths exists).
struct LoadedLibrary {
  std::string soname;
  std::filesystem::path path;
};

// Every shared library the binaries load, directly or through one another: the DT_NEEDED entries of
// each binary and of each library found, each soname once, in the order met. `readelf_dynamic`
// answers the `readelf -d` output of a file; its error ends the walk. A library that is not found is
// listed with an empty path and not followed.
Result<std::vector<LoadedLibrary>> loaded_libraries(
    const std::vector<std::filesystem::path>& binaries, const std::string& arch,
    const std::function<Result<std::string>(const std::filesystem::path&)>& readelf_dynamic);

// The package that owns a file, read from `dpkg -S` output ("pkg:arch: /path" or "pkg: /path");
// nothing when the output names none.
std::optional<std::string> owning_package(std::string_view dpkg_search_output);

// The owning package of each library, in order (nothing where no place of it is owned), from a single
// `dpkg -S` over every candidate place of every library: dpkg reads its whole file database for each
// query, which costs seconds. `dpkg_search` answers the output of `dpkg -S <paths...>`, whose lines
// are "pkg: /path" for the places owned (dpkg also exits 1 when some place is not owned).
Result<std::vector<std::optional<std::string>>> library_owners(
    const std::vector<LoadedLibrary>& libraries, const std::string& arch,
    const std::function<Result<std::string>(const std::vector<std::string>& paths)>& dpkg_search);

// The packages an npm lock file (lockfileVersion 2 or 3) installs for production: every entry of its
// "packages" map but the root and entries marked "dev" or "devOptional", sorted by name, each name and
// version once. Holders come from the installed package's package.json (its
// "author" and "contributors") in `package_root` (the folder of the lock file), when it is installed.
// Errors: "package-lock.json: <parse error>", "package-lock.json has no \"packages\" map (lockfileVersion 2 or later is needed)".
Result<std::vector<PackageNotice>> interface_packages(std::string_view lock_json, const std::filesystem::path& package_root);

}  // namespace zentrova::notices
