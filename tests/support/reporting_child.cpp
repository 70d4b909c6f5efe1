/*
 * Forks a child joined to the test by a pipe on which each byte stands for one finished step. The
 * parent closes its copy of the write end, so its reads reach end of file once the child is gone.
 * Reaping sets m_pid to -1, which makes a later reap, including the destructor's, do nothing.
 */
#include "support/reporting_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zentrova::testing {

void report_step(int report_fd) {
  const char step = '.';
  ssize_t n;
  do {
    n = ::write(report_fd, &step, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(4);
}

ReportingChild::ReportingChild(const std::function<bool(int report_fd)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed: " << errno;
    return;
  }
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(fds[0]);
    ::_exit(body(fds[1]) ? 0 : 3);
  }
  ::close(fds[1]);
  m_fd = fds[0];
  if (m_pid < 0) ADD_FAILURE() << "fork failed: " << errno;
}

ReportingChild::~ReportingChild() {
  if (m_pid > 0) (void)kill_and_reap();
  if (m_fd >= 0) ::close(m_fd);
}

std::size_t ReportingChild::wait_for_steps(std::size_t steps) {
  char buf[256];
  while (m_fd >= 0 && m_steps < steps) {
    // Reads no more than was asked for: for 300 steps, at most 256 and then 44. Further bytes stay
    // in the pipe for a later call.
    const std::size_t want = std::min(sizeof buf, steps - m_steps);
    ssize_t n = ::read(m_fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    m_steps += static_cast<std::size_t>(n);
  }
  return m_steps;
}

void ReportingChild::drain() {
  char buf[256];
  while (m_fd >= 0) {
    ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    m_steps += static_cast<std::size_t>(n);
  }
}

int ReportingChild::kill_and_reap() {
  int status = 0;
  if (m_pid <= 0) return status;
  ::kill(m_pid, SIGKILL);
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  // Bytes written before the kill outlive the child in the pipe, so they can still be counted.
  drain();
  return status;
}

int ReportingChild::wait_for_end() {
  int status = 0;
  if (m_pid <= 0) return status;
  // Draining comes before waitpid, since a child blocked on a full pipe would never end.
  drain();
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  return status;
}

}  // namespace zentrova::testing
