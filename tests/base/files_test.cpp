/*
 * Checks file replacement and syncing on real files in temporary directories. Most checks start
 * from a target with known content, let a helper act on it, then read the target back and count
 * the directory's entries, so a leftover temporary file fails the test just as wrong content does.
 * Failures to sync are compared by the system's error text, with a bound socket as the file that
 * exists but cannot be opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/files.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Counts one directory level without descending. The iterator skips dot and dot-dot but returns
// hidden names, so a temporary file such as .book.xlsx.tmp is counted.
std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileWriter, TargetChangesOnlyOnCommit) {
  TempDir dir;
  const auto target = dir / "export.csv";
  write_text(target, "old");

  // More than the writer buffers at once, in pieces of several sizes.
  std::string expected;
  {
    auto writer = AtomicFileWriter::create(target);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (int i = 0; i < 3000; ++i) {
      // Every seventh piece is 5000 bytes and the others 300: 429 * 5000 + 2571 * 300 = 2916300
      // bytes, which clears the 2 MiB asked for below.
      std::string piece(static_cast<std::size_t>(i % 7 == 0 ? 5000 : 300), static_cast<char>('a' + i % 26));
      expected += piece;
      ASSERT_TRUE(writer->append(piece).has_value());
    }
    ASSERT_GT(expected.size(), 2u << 20);
    EXPECT_EQ(read_text(target), "old");
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_FALSE(writer->append("late").has_value());
  }
  EXPECT_EQ(read_text(target), expected);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A writer dropped without a commit leaves the target and no temporary file behind.
  {
    auto writer = AtomicFileWriter::create(target);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->append(std::string(3u << 20, 'x')).has_value());
  }
  EXPECT_EQ(read_text(target), expected);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  auto missing_folder = AtomicFileWriter::create(dir / "no" / "such" / "file");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().rfind("failed to create temporary file: ", 0), 0u) << missing_folder.error();
}

TEST(AtomicFileWriter, KeepsPermissionsAndWritesThroughLinks) {
  TempDir dir;
  const auto real = dir / "config.json";
  write_text(real, "{}");
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto link = dir / "link.json";
  std::filesystem::create_symlink(real, link);

  // Renaming a new file over the link's own path would replace the link with a regular file, so
  // the write has to land on the file the link points to, with its owner-only mode kept.
  ASSERT_TRUE(write_file_atomic(link, R"({"a":1})").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_text(real), R"({"a":1})");
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A bound Unix socket leaves a file that can be renamed but not opened: a file that cannot be synced.
UniqueFd bind_socket_at(const std::filesystem::path& path) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct and the length less one keep sun_path terminated. The path has to be short
  // enough to fit, since a longer one is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return sock;
}

TEST(ReplaceFile, TheTargetChangesOnlyWhenTheTemporaryFileIsSynced) {
  struct Case {
    const char* name;
    const char* temp_kind;  // "file", "missing" or "socket"
    const char* error;      // nullptr: replaced
  };
  const Case cases[] = {
      {"a synced file replaces the target", "file", nullptr},
      {"a temporary file that vanished", "missing", "No such file or directory"},
      {"a temporary file that cannot be opened to sync", "socket", "No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "book.xlsx";
    const auto temp = dir / ".book.xlsx.tmp";
    write_text(target, "old");
    // Declared outside the branches so that a bound socket stays open until the case ends.
    UniqueFd sock;
    if (std::string(c.temp_kind) == "file") write_text(temp, "new");
    if (std::string(c.temp_kind) == "socket") sock = bind_socket_at(temp);

    auto replaced = replace_file(temp, target);
    if (c.error) {
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error(), c.error);
      EXPECT_EQ(read_text(target), "old");
      EXPECT_TRUE(std::filesystem::is_regular_file(target));
    } else {
      ASSERT_TRUE(replaced.has_value()) << replaced.error();
      EXPECT_EQ(read_text(target), "new");
    }
    // symlink_status looks at the name itself. The name is gone in all three cases: renamed to the
    // target, absent from the start, or removed after the failed sync.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(SyncFile, FailsWhenTheFileCannotBeOpenedAndClosesWhatItOpens) {
  TempDir dir;
  write_text(dir / "data", "x");
  auto sock = bind_socket_at(dir / "socket");
  EXPECT_TRUE(sync_file(dir / "data").has_value());
  EXPECT_EQ(sync_file(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(sync_file(dir / "socket").error(), "No such device or address");

  // An owned descriptor is closed once, by its last owner.
  int raw = -1;
  {
    auto opened = open_for_sync(dir / "data");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The plain number outlives both owners, so fcntl can ask about it after they are gone.
    raw = opened->get();
    UniqueFd owner = std::move(*opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(owner.get(), raw);
    EXPECT_TRUE(sync_file(owner).has_value());
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  }
  // F_GETFD fails with EBADF once the number is closed. Nothing in this test opens a file between
  // the closing and this call, which could give the number out again.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(open_for_sync(dir / "missing").error(), "No such file or directory");
}

}  // namespace
}  // namespace zentrova
