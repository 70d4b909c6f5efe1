#pragma once
// A forked child that tells the test how far it got: it writes one byte to a pipe after each step it
// has completed, and the test waits for as many steps as it chose before it kills the child. A kill
// never depends on a delay, so it lands after the same amount of work on a fast or a loaded machine.
#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace zentrova::testing {

// The child's side: reports one completed step. A child whose test has gone away ends here.
void report_step(int report_fd);

class ReportingChild {
 public:
  // Forks. The child runs `body` with the write end of the pipe and exits with status 0 when it
  // answers true, 3 when it answers false; it never returns into the test.
  explicit ReportingChild(const std::function<bool(int report_fd)>& body);
  // Kills and reaps a child still running.
  ~ReportingChild();
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  // Waits until the child has reported `steps` steps in all, or has closed the pipe (ended) first.
  // Answers the steps reported so far. A child that neither reports nor ends is left to the test's
  // time limit.
  std::size_t wait_for_steps(std::size_t steps);
  // Kills the child (SIGKILL), reaps it and counts the steps it reported before it died. Answers the
  // wait status.
  int kill_and_reap();
  // Counts the steps the child reports until it ends, and reaps it. Answers the wait status.
  int wait_for_end();
  std::size_t steps() const { return m_steps; }

 private:
  void drain();
  pid_t m_pid = -1;
  int m_fd = -1;
  std::size_t m_steps = 0;
};

}  // namespace zentrova::testing
