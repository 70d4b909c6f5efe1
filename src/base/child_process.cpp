/*
 * Starts a program with pipes on its three standard streams and drives it from one poll loop until
 * it ends or must be stopped. Input is fed and both outputs are drained in that same loop, so a
 * full pipe on one stream does not stall the others. A pipe end that reads as -1 marks its stream
 * as finished. The loop only observes the child's exit; reaping comes last, after the process
 * group is killed, because the group is addressed by the child's pid.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace zentrova {
namespace {

// Setting the cancel flag does not wake poll, so this slice bounds how late a cancellation is
// noticed.
constexpr int kPollSliceMs = 20;
constexpr std::size_t kReadBudget = std::size_t{1} << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of programs other threads start meanwhile; the child keeps
  // only the copies that dup2 places on 0, 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  // The map leaves one entry per name, so an extra variable replaces an inherited one. Splitting
  // at the first '=' keeps later ones in the value: "A=b=c" gives A and "b=c".
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Writes to a pipe without letting SIGPIPE reach the process: the signal is blocked in this thread
// for the call, and a pending one raised by the write is taken back.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  // Only a write that failed with EPIPE raised the signal. It must be taken back before the old
  // mask returns, or it would be delivered then; the zero timeout ends the loop once none is
  // pending.
  if (n < 0 && saved == EPIPE) {
    struct timespec zero {
      0, 0
    };
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

// True when the child has exited (without reaping it).
bool child_has_exited(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  // WNOWAIT leaves the exited child unreaped, so its pid, which is also the group's id, cannot be
  // reused before the final killpg. With WNOHANG a running child leaves si_pid at 0. ECHILD counts
  // as exited so that waiting loops end.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// Reads what the pipe holds, but at most kReadBudget bytes per call: a child that writes without pause
// must not keep the caller from its time limit and its size checks.
void read_available(Fd& fd, std::string& into) {
  char buf[65536];
  std::size_t taken = 0;
  while (taken < kReadBudget) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    // End of file and real errors close the end, which tells the caller the stream is finished; an
    // empty but open pipe just returns.
    if (n == 0) fd.reset();
    else if (errno == EINTR) continue;
    else if (errno != EAGAIN && errno != EWOULDBLOCK) fd.reset();
    return;
  }
}

// Standard error keeps only its last kKeptErrorBytes.
void keep_error_tail(std::string& err) {
  // With 70000 bytes held, the first 4464 go and the last 65536 stay.
  if (err.size() > kKeptErrorBytes) err.erase(0, err.size() - kKeptErrorBytes);
}

}  // namespace

Result<ChildOutcome> run_child_process(const ChildCommand& command, const ChildLimits& limits) {
  if (command.argv.empty()) return fail("no executable given");
  auto in = make_pipe();
  if (!in) return fail(in.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  std::string cwd;
  if (command.working_dir) {
    cwd = command.working_dir->string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Blocked and ignored signals survive exec, so the child gets an empty mask and the default
  // SIGPIPE action whatever the calling thread has set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group whose id is the child's pid; both killpg calls rely on that.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env_texts = child_environment(command.extra_env);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = command.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                               : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));

  // The parent must drop its copies of the child's ends: with a write end still open here, the
  // outputs would never reach end of file.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  // Reads and writes continue until the pipe would block, so a blocking end could hold the loop
  // past its deadline. The child's own ends stay blocking.
  for (int fd : {in->write.get(), out->read.get(), err->read.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ChildOutcome outcome;
  std::size_t written = 0;
  if (command.stdin_text.empty()) in->write.reset();
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::optional<ChildEnd> stopped;

  while (true) {
    if (limits.cancelled && limits.cancelled->load()) {
      stopped = ChildEnd::cancelled;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      stopped = ChildEnd::timed_out;
      break;
    }
    if (out->read.get() < 0 && err->read.get() < 0) {
      // Both outputs closed: the child is done or about to be; wait for it in slices.
      if (child_has_exited(pid)) break;
    }
    std::vector<pollfd> fds;
    if (in->write.get() >= 0) fds.push_back({in->write.get(), POLLOUT, 0});
    if (out->read.get() >= 0) fds.push_back({out->read.get(), POLLIN, 0});
    if (err->read.get() >= 0) fds.push_back({err->read.get(), POLLIN, 0});
    // The cast drops fractions, so 1 is added to avoid spinning on a zero wait: 0.4 ms left gives
    // 1, while 500 ms gives 501 and is cut to the 20 ms slice.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    int wait_ms = static_cast<int>(std::min<long long>(left, kPollSliceMs));
    if (fds.empty()) {
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) {
      // A child that exited while a helper of its own still holds the outputs open ends the wait.
      if (child_has_exited(pid)) {
        // Output written between the poll and the exit check is still in the pipe and would be
        // lost without this last read.
        if (out->read.get() >= 0) read_available(out->read, outcome.out);
        if (err->read.get() >= 0) read_available(err->read, outcome.err);
        keep_error_tail(outcome.err);
        break;
      }
      continue;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in->write.get()) {
        // A write may take only part: of 100000 bytes a pipe might accept 65536, and the next
        // round resumes at that offset.
        ssize_t w = write_no_sigpipe(p.fd, command.stdin_text.data() + written, command.stdin_text.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        const bool failed = w < 0 && errno != EAGAIN && errno != EINTR;
        // Unless fail_on_input_error is set, the failure is only recorded and the run goes on,
        // since a child may finish properly without reading all its input.
        if (failed) outcome.input_error = std::strerror(errno);
        if (failed || written == command.stdin_text.size()) in->write.reset();
        if (failed && limits.fail_on_input_error) stopped = ChildEnd::input_failed;
      } else if (p.fd == out->read.get()) {
        read_available(out->read, outcome.out);
      } else if (p.fd == err->read.get()) {
        read_available(err->read, outcome.err);
        keep_error_tail(outcome.err);
      }
    }
    if (stopped) break;
    // Checked after each round of reads, so the collected output can pass the limit by roughly one
    // read budget before the child is stopped.
    if (outcome.out.size() > limits.max_output_bytes) {
      stopped = ChildEnd::output_too_large;
      break;
    }
  }

  if (stopped && limits.stop_grace.count() > 0) {
    // A polite stop first; the outputs are drained meanwhile so a child busy writing can still act on it.
    ::killpg(pid, SIGTERM);
    const auto grace_end = std::chrono::steady_clock::now() + limits.stop_grace;
    std::string discard;
    while (!child_has_exited(pid) && std::chrono::steady_clock::now() < grace_end) {
      std::vector<pollfd> fds;
      if (out->read.get() >= 0) fds.push_back({out->read.get(), POLLIN, 0});
      if (err->read.get() >= 0) fds.push_back({err->read.get(), POLLIN, 0});
      ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), kPollSliceMs);
      for (auto* fd : {&out->read, &err->read}) {
        if (fd->get() < 0) continue;
        discard.clear();
        read_available(*fd, discard);
      }
    }
  }
  // The group goes in every case: after a stop, and after a normal exit for helpers left behind.
  ::killpg(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A stopped child reports why it was stopped; its wait status is dropped and exit_code stays 0.
  if (stopped) {
    outcome.end = *stopped;
    return outcome;
  }
  if (WIFSIGNALED(status)) {
    outcome.end = ChildEnd::signalled;
    outcome.exit_code = WTERMSIG(status);
  } else {
    outcome.end = ChildEnd::exited;
    outcome.exit_code = WEXITSTATUS(status);
  }
  return outcome;
}

}  // namespace zentrova
