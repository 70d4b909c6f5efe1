#pragma once
// One running instance per configuration folder. The first interactive launch becomes the primary:
// it holds a lock file and listens on a Unix socket beside it. A later interactive launch finds the
// lock taken, hands its arguments and working folder to the primary as one JSON line
// ({"args": [...], "cwd": "..."}) and ends. Launches with another configuration folder (another
// XDG_CONFIG_HOME) use another lock and socket and never meet.
//
// The folder is $XDG_RUNTIME_DIR/org.zentrova.app/, or /tmp/org.zentrova.app-<uid>/ without a runtime
// folder; it is created with mode 0700, and a /tmp folder owned by another user is refused. The lock
// is released by the kernel when the primary dies, so a stale socket of a killed primary is replaced
// by the next launch that takes the lock.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace zentrova::shell {

struct SecondLaunch {
  std::vector<std::string> args;  // the whole argument list, the program path first
  std::string cwd;                // the launch's working folder
};

// "{"args":[...],"cwd":"..."}" (bytes that are not UTF-8 replaced) and its reader.
std::string second_launch_to_json(const SecondLaunch& launch);
Result<SecondLaunch> second_launch_from_json(std::string_view text);

// The folder that holds the lock files and sockets (created when missing).
Result<std::filesystem::path> instance_folder();
// The name of a configuration folder's lock and socket: 16 hex digits of a hash of its path.
std::string instance_key(const std::filesystem::path& config_dir);

// The primary's side: the lock and the listening socket. Messages that arrive before start() wait in
// the socket's backlog.
class PrimaryInstance {
 public:
  PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Reads messages on a thread of its own, one connection at a time, and calls `on_message` there for
  // each well-formed one; the sender is told "ok" after the call returned (it should only queue work).
  void start(std::function<void(SecondLaunch)> on_message);
  // Stops listening, removes the socket and releases the lock. Called by the destructor too.
  void stop();
  const std::filesystem::path& socket_path() const { return m_socket_path; }

 private:
  void serve();
  int m_lock_fd = -1;
  int m_listen_fd = -1;
  std::filesystem::path m_socket_path;
  std::function<void(SecondLaunch)> m_on_message;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

// Becomes the primary for `config_dir` (answers it), or delivers `launch` to the running primary
// (answers nullptr: the caller ends with status 0). Errors: the folder, lock or socket cannot be made,
// or the running primary cannot be reached.
Result<std::unique_ptr<PrimaryInstance>> claim_or_forward(const std::filesystem::path& config_dir,
                                                          const SecondLaunch& launch);

}  // namespace zentrova::shell
