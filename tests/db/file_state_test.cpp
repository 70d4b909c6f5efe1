#include "db/file_state.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using testing::TempDir;

void exec(sqlite3* handle, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// The modification times of the file and its WAL, to put back after a change: a file system whose
// clock ticks coarsely stamps a commit with the time the state already holds.
struct Times {
  std::array<timespec, 2> file{};
  std::array<timespec, 2> wal{};
  bool wal_present = false;
};

Times times_of(const std::string& path) {
  Times out;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) out.file = {st.st_atim, st.st_mtim};
  if (::stat((path + "-wal").c_str(), &st) == 0) {
    out.wal = {st.st_atim, st.st_mtim};
    out.wal_present = true;
  }
  return out;
}

void put_back(const std::string& path, const Times& times) {
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.file.data(), 0), 0);
  if (times.wal_present) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (path + "-wal").c_str(), times.wal.data(), 0), 0);
  }
}

// A commit by another program that leaves both files at their sizes and times must still change the
// state: in WAL mode the writer restarts the WAL after a checkpoint and rewrites its first frames; in
// rollback mode the pages change in place.
TEST(FileState, ACommitAtTheSameSizesAndTimesChangesTheState) {
  struct Case {
    const char* name;
    const char* journal_mode;
  };
  for (const Case& c : {Case{"WAL restarted after a checkpoint", "WAL"}, Case{"rollback journal", "DELETE"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "p.db").string();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    exec(writer, std::string("PRAGMA journal_mode=") + c.journal_mode);
    exec(writer, "PRAGMA wal_autocheckpoint=0");
    exec(writer, "CREATE TABLE t (i INTEGER PRIMARY KEY, v REAL)");
    exec(writer, "INSERT INTO t VALUES (1, 10.5)");
    exec(writer, "PRAGMA wal_checkpoint(PASSIVE)");

    const FileState before = file_state(path);
    const Times times = times_of(path);
    exec(writer, "UPDATE t SET v = 11.25 WHERE i = 1");
    put_back(path, times);
    const FileState after = file_state(path);
    ASSERT_EQ(after.files[0].size, before.files[0].size);
    ASSERT_EQ(after.files[0].mtime_ns, before.files[0].mtime_ns);
    ASSERT_EQ(after.files[1].size, before.files[1].size);
    ASSERT_EQ(after.files[1].mtime_ns, before.files[1].mtime_ns);
    EXPECT_NE(after, before);

    // A reader that opens, reads and closes leaves the state as it is.
    const FileState settled = file_state(path);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    exec(reader, "SELECT count(*) FROM t");
    sqlite3_close(reader);
    EXPECT_EQ(file_state(path), settled);
    sqlite3_close(writer);
  }
}

}  // namespace
}  // namespace zentrova::db
