/*
 * Covers the steps that lead to the open-source notices: reading needed libraries from readelf
 * output, finding the packages that own them, reading the interface's packages from a
 * package-lock.json, and printing both groups with the duties their licences bring. No outside
 * tool is started, since its output is supplied as text or through a callback. Only the lock file
 * test needs package files on disk, and it writes them below a temporary folder. Searches and lock
 * files that fail give an error, whereas tool text without a match gives an empty or absent
 * result.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "notices/oss_notices.h"
#include "support/temp_dir.h"

namespace zentrova::notices {
namespace {

using zentrova::testing::TempDir;

// The obligations come from the whole licence expression, not from a single name in it.
TEST(OssNotices, ObligationsFollowTheLicence) {
  const std::string notice_and_text = "keep the copyright notice; include the licence text";
  struct Case {
    std::string_view license;
    std::string obligations;
  };
  // A GCC-exception in the expression brings GPL, and LGPL beside it, down to notice and text;
  // alone, LGPL-2.1+ also asks for source and relinking. Public domain adds nothing, so
  // "public-domain AND MIT" equals MIT. An unknown licence, given as "", still keeps the notice.
  const Case cases[] = {
      {"Expat", notice_and_text},
      {"BSD-3-clause", notice_and_text},
      {"GPL-3+ with GCC-exception", notice_and_text},
      {"LGPL AND GPL AND GCC-exception", notice_and_text},
      {"LGPL-2.1+",
       "keep the copyright notice; include the licence text; offer the library's source; allow relinking with a "
       "changed library"},
      {"GPL-2+", "keep the copyright notice; include the licence text; offer the complete corresponding source"},
      {"Apache-2.0", "keep the copyright notice and any NOTICE file; include the licence text; mark changed files"},
      {"public-domain", ""},
      {"CC0-1.0", ""},
      {"public-domain AND MIT", notice_and_text},
      {"", "keep the copyright notice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.license);
    EXPECT_EQ(obligations_for(c.license), c.obligations);
  }
}

// An empty licence or holder list is printed as "unknown", but empty obligations drop their whole
// column, as the libsqlite3-0 line shows. Several holders are joined with "; ".
TEST(OssNotices, TextFormAndPackageLines) {
  const std::vector<PackageNotice> core = {
      {"libwidget1", "1.2-3", "Expat", {"2012 Ann Author", "2018 Bert Builder"}},
      {"libsqlite3-0", "3.40.1-2", "public-domain", {"D. Author"}},
      {"libmystery", "0.1", "", {}},
  };
  const std::vector<PackageNotice> page = {{"@scope/ui", "21.2.0", "MIT", {}}};
  // Holds everything up to the title of the second group, so the expectations below differ only in
  // what follows that title.
  const std::string head =
      "Brantheon - Open-Source Software Licenses\n"
      "\n"
      "Packages of the core (the program, its window module and the libraries they load):\n"
      "- libwidget1 1.2-3 | License: Expat | Holders: 2012 Ann Author; 2018 Bert Builder | Obligations: keep the "
      "copyright notice; include the licence text\n"
      "- libsqlite3-0 3.40.1-2 | License: public-domain | Holders: D. Author\n"
      "- libmystery 0.1 | License: unknown | Holders: unknown | Obligations: keep the copyright notice\n"
      "\n"
      "Packages of the interface (the pages shown in the window):\n";
  EXPECT_EQ(notices_text(core, page),
            head +
                "- @scope/ui 21.2.0 | License: MIT | Holders: unknown | Obligations: keep the copyright notice; "
                "include the licence text\n");
  EXPECT_EQ(notices_text(core, std::nullopt), head + "(none: the interface uses no third-party packages)\n");
  // No list and an empty list must read the same, so a caller may pass either when the interface
  // has no packages.
  EXPECT_EQ(notices_text(core, std::vector<PackageNotice>{}), notices_text(core, std::nullopt));
}

// Only NEEDED rows count, in the order they appear. The SONAME and RUNPATH rows also carry a
// bracketed value and must not be mistaken for a library to load.
TEST(OssNotices, ReadsToolOutput) {
  const std::string readelf =
      "Dynamic section at offset 0x2d8 contains 30 entries:\n"
      "  Tag        Type                         Name/Value\n"
      " 0x0000000000000001 (NEEDED)             Shared library: [libcurl.so.4]\n"
      " 0x000000000000000e (SONAME)             Library soname: [libself.so.1]\n"
      " 0x0000000000000001 (NEEDED)             Shared library: [libstdc++.so.6]\n"
      " 0x000000000000001d (RUNPATH)            Library runpath: [/opt/lib]\n";
  EXPECT_EQ(needed_libraries(readelf), (std::vector<std::string>{"libcurl.so.4", "libstdc++.so.6"}));
  EXPECT_TRUE(needed_libraries("").empty());

  struct Case {
    std::string_view output;
    std::optional<std::string> package;
  };
  // The name ends at the colon followed by a space, not at the first colon, so "libc6:amd64" keeps
  // its architecture. Of several owners the first is taken, and a diversion line names no owner.
  const Case cases[] = {
      {"libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6\n", "libc6:amd64"},
      {"nlohmann-json3-dev: /usr/include/nlohmann/json.hpp\n", "nlohmann-json3-dev"},
      {"libfoo1:amd64, libfoo1:i386: /usr/share/doc/libfoo1\n", "libfoo1:amd64"},
      {"diversion by dash from: /bin/sh\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(owning_package(c.output), c.package);
  }
}

// The owners come from one search over every place of every library, matched back by place; a
// library no package owns is left without one, and a failed search is an error.
TEST(OssNotices, LibraryOwnersComeFromOneSearch) {
  const std::vector<LoadedLibrary> libraries{{"libc.so.6", {}}, {"libnowhere-zz.so.9", {}}, {"libm.so.6", {}}};
  // The test asks for the same candidate places that library_owners is expected to search, so the
  // made-up answer can name paths that really were asked for.
  const auto libc_places = library_candidate_paths("libc.so.6", ZENTROVA_LIBRARY_ARCH);
  const auto libm_places = library_candidate_paths("libm.so.6", ZENTROVA_LIBRARY_ARCH);
  // The callback calls back() on both lists, which is undefined on an empty vector, so the test
  // has to stop here if either is empty.
  ASSERT_FALSE(libc_places.empty());
  ASSERT_FALSE(libm_places.empty());
  int searches = 0;
  std::vector<std::string> asked;
  auto owners = library_owners(libraries, ZENTROVA_LIBRARY_ARCH, [&](const std::vector<std::string>& paths) {
    ++searches;
    asked = paths;
    // As dpkg answers: only the places it knows, in its own order, with a diversion line among them.
    return Result<std::string>("diversion by dash from: /bin/sh\nlibc6:amd64, libc6:i386: " + libm_places.back().string() +
                               "\nlibc6:amd64: " + libc_places.back().string() + "\n");
  });
  ASSERT_TRUE(owners) << owners.error();
  // One call for all libraries is part of the contract; a search per library would count 3 here.
  EXPECT_EQ(searches, 1);
  // The sum has no share for libnowhere-zz.so.9: a library without candidate places adds nothing
  // to the search but keeps its slot in the result.
  EXPECT_EQ(asked.size(), libc_places.size() + libm_places.size());
  // Owners line up with the input by index, although the answer names the libm place before the
  // libc one. Callers can therefore pair the two lists by position.
  EXPECT_EQ(*owners, (std::vector<std::optional<std::string>>{"libc6:amd64", std::nullopt, "libc6:amd64"}));

  // A failed search must not look like a list of libraries without owners, so its error comes back
  // unchanged.
  auto failed = library_owners(libraries, ZENTROVA_LIBRARY_ARCH,
                               [](const std::vector<std::string>&) -> Result<std::string> { return fail("dpkg: gone"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "dpkg: gone");
}

TEST(OssNotices, LockFileGivesTheProductionPackages) {
  TempDir dir;
  std::filesystem::create_directories(dir / "node_modules/@scope/ui");
  // Author and contributors may be objects or plain strings. "Ui Team" is given in both forms to
  // show that the names are compared after reading, and the author comes first.
  zentrova::testing::write_text(
      dir / "node_modules/@scope/ui/package.json",
      R"({"name":"@scope/ui","author":{"name":"Ui Team"},"contributors":["Eve Helper","Ui Team"]})");
  std::filesystem::create_directories(dir / "node_modules/zeta");
  // A package.json that cannot be parsed costs the package its holders only; the package is still
  // listed and the call succeeds.
  zentrova::testing::write_text(dir / "node_modules/zeta/package.json", "not json");
  // Seven entries become three packages: the root entry "" is left out, so are the "dev" and
  // "devOptional" ones, and the nested zeta 1.0.0 repeats the top-level one. A nested package
  // takes its name from the last node_modules part of the key, so
  // "node_modules/a/node_modules/zeta2" gives "zeta2".
  const std::string lock = R"({
    "name": "renderer", "lockfileVersion": 3,
    "packages": {
      "": {"name": "renderer", "version": "0.0.0", "dependencies": {"zeta": "^1"}},
      "node_modules/zeta": {"version": "1.0.0", "license": "ISC"},
      "node_modules/@scope/ui": {"version": "21.2.0", "license": "MIT"},
      "node_modules/vitest": {"version": "4.0.0", "license": "MIT", "dev": true},
      "node_modules/fsevents": {"version": "2.3.3", "license": "MIT", "devOptional": true},
      "node_modules/a/node_modules/zeta": {"version": "1.0.0", "license": "ISC"},
      "node_modules/a/node_modules/zeta2": {"version": "2.0.0"}
    }
  })";
  auto packages = interface_packages(lock, dir.path());
  ASSERT_TRUE(packages) << packages.error();
  // Must stop the test on a mismatch, since the lines below index up to [2].
  ASSERT_EQ(packages->size(), 3u);
  // The packages come out by name, not in lock file order, where zeta stands before @scope/ui.
  EXPECT_EQ((*packages)[0].name, "@scope/ui");
  EXPECT_EQ((*packages)[0].license, "MIT");
  EXPECT_EQ((*packages)[0].holders, (std::vector<std::string>{"Ui Team", "Eve Helper"}));
  EXPECT_EQ((*packages)[1].name, "zeta");
  EXPECT_EQ((*packages)[1].version, "1.0.0");
  EXPECT_TRUE((*packages)[1].holders.empty());
  // zeta2 has no folder on disk and no "license" in the lock, yet it is kept with an empty
  // licence, which notices_text prints as "unknown".
  EXPECT_EQ((*packages)[2].name, "zeta2");
  EXPECT_EQ((*packages)[2].license, "");

  EXPECT_EQ(interface_packages(R"({"lockfileVersion": 1, "dependencies": {}})", dir.path()).error(),
            "package-lock.json has no \"packages\" map (lockfileVersion 2 or later is needed)");
  // Text that is not JSON gets an error starting with the file name, unlike valid JSON without the
  // "packages" map above.
  auto broken = interface_packages("{", dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("package-lock.json: ")) << broken.error();
}

}  // namespace
}  // namespace zentrova::notices
