/*
 * Checks how a path is judged to lie inside a folder, and that a test program recognises its own
 * build as a development build. The first test uses made-up paths; the second makes real files,
 * because a link can only be followed on disk.
 */
#include "base/build_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace zentrova {
namespace {

namespace fs = std::filesystem;

TEST(BuildTree, InsideAFolderIsDecidedFolderByFolder) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  // The cases with ".." show that the path is resolved before it is compared:
  // "build/../build/zentrova" leads back inside, "build/../zentrova" leads out. The folder counts
  // as inside itself, and an empty path or folder gives false.
  const Case cases[] = {
      {"/work/app/build/zentrova", "/work/app/build", true},
      {"/work/app/build/tests/test_base", "/work/app/build/", true},
      {"/work/app/build", "/work/app/build", true},
      {"/work/app/build/../build/zentrova", "/work/app/build", true},
      {"/usr/bin/zentrova", "/work/app/build", false},
      // A sibling whose name only begins like the build folder is outside.
      {"/work/app/build-release/zentrova", "/work/app/build", false},
      {"/work/app/zentrova", "/work/app/build", false},
      {"/work/app/build/../zentrova", "/work/app/build", false},
      {"", "/work/app/build", false},
      {"/usr/bin/zentrova", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

TEST(BuildTree, ALinkIntoTheBuildFolderCountsWhereItLeads) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "build");
  testing::write_text(tmp / "build" / "zentrova", "");
  fs::create_directories(tmp / "bin");
  fs::create_symlink(tmp / "build" / "zentrova", tmp / "bin" / "zentrova");
  EXPECT_TRUE(is_inside_folder(tmp / "bin" / "zentrova", tmp / "build"));
  EXPECT_FALSE(is_inside_folder(tmp / "bin" / "zentrova", tmp / "bin"));
}

TEST(BuildTree, ATestProgramOfThisBuildIsADevelopmentBuild) {
  // The installed-program side (no source folder) is run by the install tests.
  const auto source = development_source_folder();
  // An assert, because the next line dereferences the value.
  ASSERT_TRUE(source.has_value());
  EXPECT_TRUE(fs::exists(*source / "resources" / "scraper-sidecar" / "index.mjs"));
}

}  // namespace
}  // namespace zentrova
