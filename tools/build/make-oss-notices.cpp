// Build-time generator of the open-source notices compiled into the program.
//
//   make-oss-notices --program <linked program> [--program <module> ...] --readelf <path> --dpkg <path>
//                    --dpkg-query <path> --libdir-arch <multiarch triplet> --header-only <pkg,pkg,...>
//                    --lock <package-lock.json> --out <file>
//
// The core's packages are the Debian packages that own the shared libraries the programs and modules
// load (their DT_NEEDED entries, followed through every library found), plus the named header-only
// packages; each package's licence and holders come from its
// /usr/share/doc/<package>/copyright. The interface's packages come from the lock file when it exists.
// The text is UTF-8 (other bytes in a copyright file become U+FFFD). Needs no network. Rewrites <file>
// only when its content changes, and otherwise only touches it. Exit status 1 with a
// message on standard error when a library has no owning package, a header-only package is not
// installed, or the lock file cannot be read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/files.h"
#include "base/utf8.h"
#include "notices/copyright_file.h"
#include "notices/oss_notices.h"

namespace fs = std::filesystem;
using namespace zentrova;

namespace {

struct Options {
  std::string readelf, dpkg, dpkg_query, libdir_arch, lock, out;
  std::vector<std::string> programs, header_only;
};

Result<std::string> run(std::vector<std::string> argv) {
  auto outcome = run_child_process({.argv = argv, .extra_env = {{"LC_ALL", "C"}}, .stdin_text = {}, .working_dir = {}}, {});
  if (!outcome) return fail(argv[0] + ": " + outcome.error());
  if (outcome->end != ChildEnd::exited || outcome->exit_code != 0) return fail(argv[0] + " failed: " + outcome->err);
  return outcome->out;
}

// `dpkg -S` over many places: it exits 1 when some place belongs to no package, and lists the others.
Result<std::string> search_owners(const std::string& dpkg, const std::vector<std::string>& paths) {
  std::vector<std::string> argv{dpkg, "-S"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto outcome = run_child_process({.argv = argv, .extra_env = {{"LC_ALL", "C"}}, .stdin_text = {}, .working_dir = {}}, {});
  if (!outcome) return fail(dpkg + ": " + outcome.error());
  if (outcome->end != ChildEnd::exited || outcome->exit_code > 1) return fail(dpkg + " -S failed: " + outcome->err);
  return outcome->out;
}

Result<notices::PackageNotice> describe(const Options& o, const std::string& package) {
  auto version = run({o.dpkg_query, "-W", "-f=${Version}", package});
  if (!version) return fail("package " + package + " is not installed: " + version.error());
  notices::PackageNotice notice;
  notice.name = package.substr(0, package.find(':'));
  notice.version = *version;
  auto text = read_file(fs::path("/usr/share/doc") / notice.name / "copyright");
  if (text) {
    // Copyright files are not always UTF-8; the notices are.
    auto info = notices::parse_copyright_file(to_utf8_lossy(std::move(*text)));
    notice.license = std::move(info.license);
    notice.holders = std::move(info.holders);
  }
  return notice;
}

int generate(const Options& o) {
  std::vector<fs::path> binaries(o.programs.begin(), o.programs.end());
  auto libraries = notices::loaded_libraries(binaries, o.libdir_arch, [&](const fs::path& file) {
    return run({o.readelf, "-d", file.string()});
  });
  if (!libraries) {
    std::fprintf(stderr, "make-oss-notices: %s\n", libraries.error().c_str());
    return 1;
  }
  auto owners = notices::library_owners(*libraries, o.libdir_arch,
                                        [&](const std::vector<std::string>& paths) { return search_owners(o.dpkg, paths); });
  if (!owners) {
    std::fprintf(stderr, "make-oss-notices: %s\n", owners.error().c_str());
    return 1;
  }
  std::vector<std::string> packages;
  for (std::size_t i = 0; i < libraries->size(); ++i) {
    if (!(*owners)[i]) {
      std::fprintf(stderr, "make-oss-notices: no installed Debian package owns %s, which the program loads\n",
                   (*libraries)[i].soname.c_str());
      return 1;
    }
    packages.push_back(*(*owners)[i]);
  }
  packages.insert(packages.end(), o.header_only.begin(), o.header_only.end());

  std::map<std::string, notices::PackageNotice> core;  // by name: sorted, each package once
  for (const auto& package : packages) {
    auto notice = describe(o, package);
    if (!notice) {
      std::fprintf(stderr, "make-oss-notices: %s\n", notice.error().c_str());
      return 1;
    }
    core.emplace(notice->name, std::move(*notice));
  }
  std::vector<notices::PackageNotice> core_list;
  for (auto& [name, notice] : core) core_list.push_back(std::move(notice));

  std::optional<std::vector<notices::PackageNotice>> interface;
  std::error_code ec;
  if (!o.lock.empty() && fs::exists(o.lock, ec)) {
    auto lock_text = read_file(o.lock);
    if (!lock_text) {
      std::fprintf(stderr, "make-oss-notices: %s: %s\n", o.lock.c_str(), lock_text.error().c_str());
      return 1;
    }
    auto list = notices::interface_packages(*lock_text, fs::path(o.lock).parent_path());
    if (!list) {
      std::fprintf(stderr, "make-oss-notices: %s\n", list.error().c_str());
      return 1;
    }
    interface = std::move(*list);
  }

  const std::string text = notices::notices_text(core_list, interface);
  if (auto old = read_file(o.out); old && *old == text) {
    // Unchanged: only the time moves on, so the build sees the output as up to date.
    fs::last_write_time(o.out, fs::file_time_type::clock::now(), ec);
    return 0;
  }
  fs::create_directories(fs::path(o.out).parent_path(), ec);
  if (auto written = write_file_atomic(o.out, text); !written) {
    std::fprintf(stderr, "make-oss-notices: %s: %s\n", o.out.c_str(), written.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string*> fields = {
      {"--readelf", &o.readelf},         {"--dpkg", &o.dpkg}, {"--dpkg-query", &o.dpkg_query},
      {"--libdir-arch", &o.libdir_arch}, {"--lock", &o.lock}, {"--out", &o.out}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--program") {
      o.programs.push_back(value);
    } else if (key == "--header-only") {
      for (std::size_t start = 0; start <= value.size();) {
        auto end = std::min(value.find(',', start), value.size());
        if (end > start) o.header_only.push_back(value.substr(start, end - start));
        start = end + 1;
      }
    } else if (auto it = fields.find(key); it != fields.end()) {
      *it->second = value;
    } else {
      std::fprintf(stderr, "make-oss-notices: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.programs.empty() || o.readelf.empty() || o.dpkg.empty() || o.dpkg_query.empty() || o.out.empty()) {
    std::fprintf(stderr, "make-oss-notices: --program, --readelf, --dpkg, --dpkg-query and --out are required\n");
    return 2;
  }
  return generate(o);
}
