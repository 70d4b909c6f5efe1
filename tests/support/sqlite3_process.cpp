/*
 * Runs the sqlite3 shell in a forked child and returns its output and outcome, with both output
 * streams joined in one pipe; a failed pipe or fork leaves both flags false.
 */
#include "support/sqlite3_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace zentrova::testing {

Sqlite3Run run_sqlite3(const std::filesystem::path& db, const std::string& sql) {
  Sqlite3Run run;
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execlp("sqlite3", "sqlite3", "-bail", db.c_str(), sql.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (child < 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  std::array<char, 4096> buffer{};
  // Reading to the end before waitpid keeps a child whose output exceeds the pipe's capacity from
  // blocking forever.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    run.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = -1;
  if (::waitpid(child, &status, 0) != child) return run;
  // 127 is the child's exit status when execlp fails.
  run.ran = WIFEXITED(status) && WEXITSTATUS(status) != 127;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace zentrova::testing
