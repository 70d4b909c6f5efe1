// The desktop's folders, and the private temporary folder.
#include "platform/desktop_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace zentrova::platform {
namespace {

using zentrova::testing::ScopedEnv;
using zentrova::testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DesktopFolders, TheTemporaryFolderIsPerUser) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(resolve_desktop_folders()->temp, "/run/user/1000/org.zentrova.app");
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(resolve_desktop_folders()->temp, "/home/u/.cache/org.zentrova.app/tmp");
    ScopedEnv own_cache("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(resolve_desktop_folders()->temp, "/var/cache/u/org.zentrova.app/tmp");
    ScopedEnv tmpdir("TMPDIR", "/tmp");
    EXPECT_EQ(resolve_desktop_folders()->temp, "/var/cache/u/org.zentrova.app/tmp") << "the shared /tmp is never used";
  }
}

TEST(DesktopFolders, PrivateFolderIsCreatedClosedAndCheckedOnEveryUse) {
  TempDir tmp;
  const auto folder = tmp.path() / "cache" / "org.zentrova.app" / "tmp";
  auto made = ensure_private_folder(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(ensure_private_folder(folder)) << "an existing private folder is used as it is";

  // Through the platform: its temp_dir() creates the folder on first use.
  HeadlessPlatform p(tmp.path() / "root");
  DesktopFolders f;
  f.config = f.data = f.log = f.home = f.documents = tmp.path() / "root";
  f.temp = tmp.path() / "run" / "org.zentrova.app";
  apply_desktop_folders(p, f);
  EXPECT_FALSE(std::filesystem::exists(f.temp));
  EXPECT_EQ(p.temp_dir(), Result<std::filesystem::path>(f.temp));
  EXPECT_EQ(mode_of(f.temp), 0700u);

  // Opened to others after creation: refused, and the platform's temp_dir() fails with it.
  ASSERT_EQ(::chmod(f.temp.c_str(), 0755), 0);
  const std::string open = "refusing private folder " + f.temp.string() + ": open to other users";
  EXPECT_EQ(p.temp_dir(), Result<std::filesystem::path>(std::unexpected(open)));
  ASSERT_EQ(::chmod(f.temp.c_str(), 0701), 0);
  EXPECT_EQ(ensure_private_folder(f.temp), Result<std::filesystem::path>(std::unexpected(open)));
}

TEST(DesktopFolders, PrivateFolderRefusesWhatItDidNotMake) {
  TempDir tmp;
  const auto target = tmp.path() / "elsewhere";
  std::filesystem::create_directories(target);
  ::chmod(target.c_str(), 0700);
  const auto link = tmp.path() / "link";
  std::filesystem::create_directory_symlink(target, link);
  EXPECT_EQ(ensure_private_folder(link),
            Result<std::filesystem::path>(std::unexpected("refusing private folder " + link.string() + ": not a folder")));

  const auto file = tmp.path() / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(ensure_private_folder(file),
            Result<std::filesystem::path>(std::unexpected("refusing private folder " + file.string() + ": not a folder")));

  // Owned by another user (only a privileged test run can hand a folder to another user).
  const auto foreign = tmp.path() / "foreign";
  std::filesystem::create_directories(foreign);
  ::chmod(foreign.c_str(), 0700);
  if (::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot change owner here";
  EXPECT_EQ(ensure_private_folder(foreign), Result<std::filesystem::path>(std::unexpected(
                                                "refusing private folder " + foreign.string() + ": owned by another user")));
}

}  // namespace
}  // namespace zentrova::platform
