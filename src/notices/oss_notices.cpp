/*
 * Gathers what a licence notice needs and prints it. For the core, loaded_libraries follows
 * library dependencies from the given binaries, and library_owners then matches each library to
 * the package that installed it. For the interface, interface_packages reads the npm lock file and
 * the installed manifests. The readelf and dpkg queries are functions supplied by the caller, so
 * this code only interprets their text. Finished package records of both kinds go through
 * notices_text, which writes one line for each.
 */
#include "notices/oss_notices.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "base/ascii.h"

namespace zentrova::notices {
namespace {

constexpr std::string_view kTitle = "Brantheon - Open-Source Software Licenses";
constexpr std::string_view kCoreHeading =
    "Packages of the core (the program, its window module and the libraries they load):";
constexpr std::string_view kInterfaceHeading = "Packages of the interface (the pages shown in the window):";
constexpr std::string_view kNoInterfacePackages = "(none: the interface uses no third-party packages)";

bool mentions(const std::string& lower, std::string_view piece) { return lower.find(piece) != std::string::npos; }

// A manifest gives a person either as plain text or as an object with a "name". Other shapes give
// an empty text, which the caller skips.
std::string person_text(const nlohmann::json& person) {
  if (person.is_string()) return person.get<std::string>();
  if (person.is_object() && person.contains("name") && person["name"].is_string()) return person["name"].get<std::string>();
  return {};
}

// Lists the author first, then contributors, without duplicates. A manifest that cannot be opened
// or parsed is no error: the list stays empty and the notice says "unknown".
std::vector<std::string> npm_holders(const std::filesystem::path& manifest_path) {
  std::vector<std::string> holders;
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) return holders;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, bad JSON yields a discarded value, which the object test below turns
  // away.
  auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object()) return holders;
  auto add = [&](const nlohmann::json& person) {
    auto name = person_text(person);
    if (!name.empty() && std::find(holders.begin(), holders.end(), name) == holders.end()) holders.push_back(name);
  };
  if (manifest.contains("author")) add(manifest["author"]);
  if (manifest.contains("contributors") && manifest["contributors"].is_array()) {
    for (const auto& person : manifest["contributors"]) add(person);
  }
  return holders;
}

}  // namespace

// Matches pieces of the lowered licence text, and the first matching test decides, so their order
// matters. "lgpl" contains "gpl" and has to be tested before it. In a mixed expression such as
// "MIT AND GPL-2+" the GPL duties are returned, because MIT has no test of its own.
std::string obligations_for(std::string_view license) {
  const std::string lower = ascii_lower(license);
  if (lower.empty()) return "keep the copyright notice";
  if (mentions(lower, "public-domain") || mentions(lower, "public domain") || mentions(lower, "cc0") ||
      mentions(lower, "unlicense")) {
    // A public-domain part lifts all duties only when nothing is joined to it by "and".
    // "public-domain AND MIT" goes on to the tests below and gets the general duties.
    if (lower.find(" and ") == std::string::npos) return {};
  }
  if (mentions(lower, "gcc-exception") ||
      (mentions(lower, "exception") && mentions(lower, "gpl") && !mentions(lower, "lgpl"))) {
    return "keep the copyright notice; include the licence text";
  }
  if (mentions(lower, "lgpl")) {
    return "keep the copyright notice; include the licence text; offer the library's source; allow relinking "
           "with a changed library";
  }
  if (mentions(lower, "gpl")) {
    return "keep the copyright notice; include the licence text; offer the complete corresponding source";
  }
  if (mentions(lower, "mpl"))
    return "keep the copyright notice; include the licence text; offer the source of changed files";
  if (mentions(lower, "apache")) {
    return "keep the copyright notice and any NOTICE file; include the licence text; mark changed files";
  }
  return "keep the copyright notice; include the licence text";
}

std::string notice_line(const PackageNotice& package) {
  std::string line = "- " + package.name + " " + package.version;
  line += " | License: " + (package.license.empty() ? std::string("unknown") : package.license);
  line += " | Holders: ";
  if (package.holders.empty()) line += "unknown";
  for (std::size_t i = 0; i < package.holders.size(); ++i) {
    if (i) line += "; ";
    line += package.holders[i];
  }
  // An empty answer, as for plain public domain, leaves the whole obligations part out of the
  // line.
  if (auto duties = obligations_for(package.license); !duties.empty()) line += " | Obligations: " + duties;
  return line;
}

// Packages are printed in the order given; nothing is sorted or merged here.
std::string notices_text(const std::vector<PackageNotice>& core_packages,
                         const std::optional<std::vector<PackageNotice>>& interface_packages) {
  std::string text;
  auto add_line = [&](std::string_view line) {
    text += line;
    text += '\n';
  };
  add_line(kTitle);
  add_line("");
  add_line(kCoreHeading);
  for (const auto& p : core_packages) add_line(notice_line(p));
  add_line("");
  add_line(kInterfaceHeading);
  // A missing list and an empty one print the same sentence.
  if (!interface_packages || interface_packages->empty()) add_line(kNoInterfacePackages);
  else
    for (const auto& p : *interface_packages) add_line(notice_line(p));
  return text;
}

// Takes the name between the brackets, so "(NEEDED) Shared library: [libz.so.1]" gives
// "libz.so.1". Order and duplicates are kept as printed.
std::vector<std::string> needed_libraries(std::string_view readelf_dynamic_output) {
  static const std::regex kNeeded(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  std::vector<std::string> names;
  // The regex iterators point into this copy, so it has to live through the loop.
  const std::string text(readelf_dynamic_output);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kNeeded); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

// Each existing location is listed with its symlink-free form, and each of those is followed by
// its twin with "/usr" added or removed, because the package database may record either spelling.
// "/lib/x" is followed by "/usr/lib/x". Twins are not checked for existence, but the first entry
// is a path that was found, which loaded_libraries relies on.
std::vector<std::filesystem::path> library_candidate_paths(const std::string& soname, const std::string& arch) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  for (const std::string& dir : {"/lib/" + arch, "/usr/lib/" + arch, std::string("/lib64"), std::string("/usr/lib64"),
                                 std::string("/lib"), std::string("/usr/lib")}) {
    fs::path p = fs::path(dir) / soname;
    std::error_code ec;
    // With an error code passed in, a location that cannot be examined is skipped and does not
    // throw.
    if (!fs::exists(p, ec)) continue;
    found.push_back(p);
    auto real = fs::canonical(p, ec);
    if (!ec) found.push_back(real);
  }
  std::vector<fs::path> out;
  for (const auto& p : found) {
    out.push_back(p);
    const std::string s = p.string();
    out.emplace_back(s.starts_with("/usr/") ? s.substr(4) : "/usr" + s);
  }
  return out;
}

// Walks the dependencies breadth first. The given binaries are read but not listed themselves. A
// library that is not found is still listed, with an empty path, and its own dependencies are not
// followed. The first readelf failure ends the walk with that error.
Result<std::vector<LoadedLibrary>> loaded_libraries(
    const std::vector<std::filesystem::path>& binaries, const std::string& arch,
    const std::function<Result<std::string>(const std::filesystem::path&)>& readelf_dynamic) {
  std::vector<LoadedLibrary> out;
  std::set<std::string> seen;
  std::deque<std::filesystem::path> pending(binaries.begin(), binaries.end());
  while (!pending.empty()) {
    const auto file = std::move(pending.front());
    pending.pop_front();
    auto dynamic = readelf_dynamic(file);
    if (!dynamic) return fail(dynamic.error());
    for (auto& soname : needed_libraries(*dynamic)) {
      // Marking a name on first sight lists it once and ends the walk when libraries need each
      // other in a circle.
      if (!seen.insert(soname).second) continue;
      auto places = library_candidate_paths(soname, arch);
      std::filesystem::path place = places.empty() ? std::filesystem::path() : places.front();
      if (!place.empty()) pending.push_back(place);
      out.push_back({std::move(soname), std::move(place)});
    }
  }
  return out;
}

// Splits at the first colon followed by a blank, so "zlib1g:amd64: /lib/x" gives "zlib1g:amd64",
// architecture included.
std::optional<std::string> owning_package(std::string_view dpkg_search_output) {
  auto line = dpkg_search_output.substr(0, dpkg_search_output.find('\n'));
  auto sep = line.find(": ");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  // Several packages share a file as "a, b: /path"; the first is enough.
  auto package = line.substr(0, std::min(sep, line.find(',')));
  // "diversion by ..." and similar lines name no package.
  if (package.empty() || package.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(package);
}

// The result runs parallel to `libraries`: entry i is the owner of library i, or nullopt when none
// was found. All candidate paths go into a single search, and its answers are then sorted back to
// their libraries.
Result<std::vector<std::optional<std::string>>> library_owners(
    const std::vector<LoadedLibrary>& libraries, const std::string& arch,
    const std::function<Result<std::string>(const std::vector<std::string>& paths)>& dpkg_search) {
  std::vector<std::vector<std::string>> places;
  std::vector<std::string> query;
  for (const auto& library : libraries) {
    auto& mine = places.emplace_back();
    for (const auto& path : library_candidate_paths(library.soname, arch)) mine.push_back(path.string());
    query.insert(query.end(), mine.begin(), mine.end());
  }
  std::map<std::string, std::string, std::less<>> owner_of;  // path -> package
  // With no library found on disk there is nothing to ask, so the search is not run and each owner
  // stays empty.
  if (!query.empty()) {
    auto searched = dpkg_search(query);
    if (!searched) return fail(searched.error());
    std::string_view rest = *searched;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      auto package = owning_package(line);
      const auto sep = line.find(": /");
      // Skipping two characters from the separator leaves the path with its leading slash. emplace
      // keeps the first package when a path appears twice.
      if (package && sep != std::string_view::npos) owner_of.emplace(std::string(line.substr(sep + 2)), *package);
    }
  }
  std::vector<std::optional<std::string>> owners;
  for (const auto& mine : places) {
    std::optional<std::string> owner;
    // Candidates are tried in their listed order, so the location found first takes precedence
    // over later ones.
    for (const auto& path : mine) {
      if (auto it = owner_of.find(path); it != owner_of.end()) {
        owner = it->second;
        break;
      }
    }
    owners.push_back(std::move(owner));
  }
  return owners;
}

Result<std::vector<PackageNotice>> interface_packages(std::string_view lock_json,
                                                      const std::filesystem::path& package_root) {
  nlohmann::json lock;
  try {
    lock = nlohmann::json::parse(lock_json);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("package-lock.json: ") + e.what());
  }
  if (!lock.is_object() || !lock.contains("packages") || !lock["packages"].is_object()) {
    return fail("package-lock.json has no \"packages\" map (lockfileVersion 2 or later is needed)");
  }
  std::vector<PackageNotice> packages;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [key, entry] : lock["packages"].items()) {
    // The empty key is the root project itself, not a dependency.
    if (key.empty() || !entry.is_object()) continue;
    // Packages marked for development are left out of the notices.
    if (entry.value("dev", false) || entry.value("devOptional", false)) continue;
    if (entry.value("link", false)) continue;
    const auto at = key.rfind("node_modules/");
    // The last "node_modules/" (13 characters) marks the package:
    // "node_modules/a/node_modules/@s/b" gives "@s/b", scope included.
    std::string name = at == std::string::npos ? key : key.substr(at + 13);
    // A name given in the entry overrides the folder name, which differs when a package is
    // installed under an alias.
    if (entry.contains("name") && entry["name"].is_string()) name = entry["name"].get<std::string>();
    PackageNotice p{name, entry.value("version", std::string()), {}, {}};
    if (entry.contains("license") && entry["license"].is_string()) p.license = entry["license"].get<std::string>();
    // The same name and version may be installed at several depths; only the first is kept, and
    // only its manifest is read.
    if (!seen.emplace(p.name, p.version).second) continue;
    // Lock keys are paths relative to the package root, so the manifest is found by joining them.
    p.holders = npm_holders(package_root / key / "package.json");
    packages.push_back(std::move(p));
  }
  // The lock's keys order packages by folder, so nested ones need sorting by name. Versions
  // compare as text, which puts "10.0.0" before "9.0.0".
  std::sort(packages.begin(), packages.end(), [](const PackageNotice& a, const PackageNotice& b) {
    return std::tie(a.name, a.version) < std::tie(b.name, b.version);
  });
  return packages;
}

}  // namespace zentrova::notices
