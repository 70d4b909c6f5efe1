// The desktop's folders, and the private temporary folder.
#include "platform/desktop_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace zentrova::platform {
namespace {

using zentrova::testing::ScopedEnv;
using zentrova::testing::TempDir;

// lstat reports on a link itself instead of its target. The mask 07777 also keeps the setuid,
// setgid and sticky bits, so a comparison with 0700 fails if one of them is set. If lstat fails,
// the zeroed struct gives mode 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// XDG_RUNTIME_DIR comes first, then XDG_CACHE_HOME, then .cache below HOME. The extra "tmp" level
// appears only below a cache folder, where the application's own folder is not purely temporary.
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
    // Replaces the unset value from the top of the test, and stays in force for the TMPDIR check
    // below.
    ScopedEnv own_cache("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(resolve_desktop_folders()->temp, "/var/cache/u/org.zentrova.app/tmp");
    ScopedEnv tmpdir("TMPDIR", "/tmp");
    EXPECT_EQ(resolve_desktop_folders()->temp, "/var/cache/u/org.zentrova.app/tmp") << "the shared /tmp is never used";
  }
}

// The documents folder as desktops record it in the user's user-dirs file (written by the desktop's
// user-dirs tool in the session's language).
TEST(DesktopFolders, DocumentsFolderFromTheUserDirsFile) {
  TempDir tmp;
  const auto home = tmp.path() / "home";
  const auto config = home / ".config";
  std::filesystem::create_directories(config);
  // HOME and both XDG variables are fixed so that the settings of whoever runs the tests cannot
  // change the outcome. With XDG_CONFIG_HOME unset, the file is looked up in .config below this
  // HOME.
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv documents_env("XDG_DOCUMENTS_DIR", std::nullopt);
  const std::string german =
      "# This file is written by xdg-user-dirs-update\n"
      "# If you want to change or add directories, just edit the line you're\n"
      "# interested in. All local changes will be retained on the next run.\n"
      "# Format is XDG_xxx_DIR=\"$HOME/yyy\", where yyy is a shell-escaped\n"
      "# homedir-relative path, or XDG_xxx_DIR=\"/yyy\", where /yyy is an\n"
      "# absolute path. No other format is supported.\n"
      "# \n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {german, home / "Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Meine\\ Dokumente\"", home / "Meine Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\\\"quoted\\\"\"\n", home / "\"quoted\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home / "B"},
      // Shapes the format does not allow are passed over.
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Unclosed\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR_OLD=\"$HOME/Other\"\n", home / "Documents"},
      {std::string("XDG_DOCUMENTS_DIR=\"$HOME/") + std::string(5000, 'x') + "\"\n", home / "Documents"},
      {"", home / "Documents"},
  };
  for (const auto& [text, expected] : cases) {
    // Cut short so that the case with 5000 x's does not flood a failure message.
    SCOPED_TRACE(text.substr(0, 200));
    // Each case rewrites the same file, so the checks hold only if the file is read again at every
    // call and not remembered from an earlier one.
    zentrova::testing::write_text(config / "user-dirs.dirs", text);
    EXPECT_EQ(resolve_desktop_folders()->documents, expected);
  }

  // Its place follows XDG_CONFIG_HOME; a missing file, and a set XDG_DOCUMENTS_DIR, win over it.
  zentrova::testing::write_text(config / "user-dirs.dirs", german);
  {
    // The folder "elsewhere" has no user-dirs file. The German one in .config must then be
    // ignored, which gives Documents instead of Dokumente.
    ScopedEnv own_config("XDG_CONFIG_HOME", (tmp.path() / "elsewhere").string());
    EXPECT_EQ(resolve_desktop_folders()->documents, home / "Documents");
  }
  {
    // The file still names Dokumente, so this shows that the environment is asked before it.
    ScopedEnv set("XDG_DOCUMENTS_DIR", "/data/docs");
    EXPECT_EQ(resolve_desktop_folders()->documents, "/data/docs");
  }
}

TEST(DesktopFolders, PrivateFolderIsCreatedClosedAndCheckedOnEveryUse) {
  TempDir tmp;
  // Neither this folder nor its two parents exist yet, so the whole chain has to be created.
  const auto folder = tmp.path() / "cache" / "org.zentrova.app" / "tmp";
  auto made = ensure_private_folder(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(ensure_private_folder(folder)) << "an existing private folder is used as it is";

  // Through the platform: its temp_dir() creates the folder on first use.
  HeadlessPlatform p(tmp.path() / "root");
  // The temporary folder lies outside the platform's own root, so finding it later proves that the
  // applied value is used and not the default one.
  DesktopFolders f;
  f.config = f.data = f.log = f.home = f.documents = tmp.path() / "root";
  f.temp = tmp.path() / "run" / "org.zentrova.app";
  apply_desktop_folders(p, f);
  // Applying the folders only records them; the folder comes into being with the temp_dir() call
  // below.
  EXPECT_FALSE(std::filesystem::exists(f.temp));
  EXPECT_EQ(p.temp_dir(), Result<std::filesystem::path>(f.temp));
  EXPECT_EQ(mode_of(f.temp), 0700u);

  // Opened to others after creation: refused, and the platform's temp_dir() fails with it.
  ASSERT_EQ(::chmod(f.temp.c_str(), 0755), 0);
  const std::string open = "refusing private folder " + f.temp.string() + ": open to other users";
  // The same call succeeded a few lines above, so an earlier success must not be remembered: the
  // mode is looked at on each call, and the folder is refused rather than closed again.
  EXPECT_EQ(p.temp_dir(), Result<std::filesystem::path>(std::unexpected(open)));
  // One bit beyond the owner's is enough: 0701 & 077 is 01, not zero, although others could
  // neither list nor write the folder.
  ASSERT_EQ(::chmod(f.temp.c_str(), 0701), 0);
  EXPECT_EQ(ensure_private_folder(f.temp), Result<std::filesystem::path>(std::unexpected(open)));
}

// Each entry here fails on a single ground, so the expected message shows which check refused it.
TEST(DesktopFolders, PrivateFolderRefusesWhatItDidNotMake) {
  TempDir tmp;
  const auto target = tmp.path() / "elsewhere";
  std::filesystem::create_directories(target);
  ::chmod(target.c_str(), 0700);
  // The target is a real folder with mode 0700 and the right owner, so it would pass if the link
  // were followed. The refusal has to come from looking at the link itself.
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
  // Mode 0700 leaves the owner as the only reason to refuse this folder.
  std::filesystem::create_directories(foreign);
  ::chmod(foreign.c_str(), 0700);
  // A group of -1 leaves the group unchanged. Changing the owner normally needs privileges;
  // without them the test is reported as skipped, though the link and file checks above have
  // already run.
  if (::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot change owner here";
  EXPECT_EQ(ensure_private_folder(foreign), Result<std::filesystem::path>(std::unexpected(
                                                "refusing private folder " + foreign.string() + ": owned by another user")));
}

}  // namespace
}  // namespace zentrova::platform
