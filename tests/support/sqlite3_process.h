#pragma once
// Another program writing a portfolio file: the `sqlite3` shell, as a person or a script runs it, with
// none of this program's preparation (no foreign keys, no busy handler of ours).
#include <filesystem>
#include <string>

namespace zentrova::testing {

struct Sqlite3Run {
  bool ran = false;  // the shell could be started
  bool ok = false;   // it ended with status 0
  std::string output;  // standard output and standard error
};

// Runs `sqlite3 -bail <db> <sql>` in a child process and waits for it.
Sqlite3Run run_sqlite3(const std::filesystem::path& db, const std::string& sql);

}  // namespace zentrova::testing
