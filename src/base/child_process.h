#pragma once
// One child process run to its end with a time limit and a cancellation hook: arguments, extra
// environment variables, a text on its standard input, and its standard output and error collected.
//
// The child leads a process group of its own. When the time limit passes or the cancel flag is seen
// set (it is looked at every few milliseconds), the whole group is stopped: SIGTERM first when a grace
// period is set (the child may close what it started), SIGKILL once the grace has passed or at once
// without one, so helpers in the group go with it; once the child has exited on its own, members of
// its group left behind are killed too. The child is always reaped before the call returns.
// Safe to call from many threads at once; SIGPIPE from a child that stops reading is absorbed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zentrova {

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the executable's path, or a name looked up on PATH (search_path)
  bool search_path = false;
  std::vector<std::pair<std::string, std::string>> extra_env;  // added to (or replacing in) the environment
  std::string stdin_text;  // written whole, then standard input is closed
  std::optional<std::filesystem::path> working_dir;
};

// Standard error is kept only as its last this many bytes (enough to explain a failure).
inline constexpr std::size_t kKeptErrorBytes = 64 * 1024;

struct ChildLimits {
  std::chrono::milliseconds timeout{60'000};
  const std::atomic<bool>* cancelled = nullptr;
  std::uint64_t max_output_bytes = 64ull * 1024 * 1024;  // standard output beyond this kills the child
  std::chrono::milliseconds stop_grace{0};  // between SIGTERM and SIGKILL when the child is stopped
  bool fail_on_input_error = false;  // a failed write to standard input stops the child (input_failed)
};

enum class ChildEnd { exited, signalled, timed_out, cancelled, output_too_large, input_failed };

struct ChildOutcome {
  ChildEnd end = ChildEnd::exited;
  int exit_code = 0;  // exited: the exit status; signalled: the signal number
  std::string out;
  std::string err;  // its last kKeptErrorBytes
  std::string input_error;  // why writing standard input failed (input_failed)
};

// Error: "<strerror>" of a child that could not be started (executable missing or not runnable,
// pipes or spawn failing); every started child yields an outcome.
[[nodiscard]] Result<ChildOutcome> run_child_process(const ChildCommand& command, const ChildLimits& limits);

}  // namespace zentrova
