// Figures of the interactive run's loopback bridge. Prints "name: value unit" lines.
//
//   bridge_exec_to_first_reply     exec of `zentrova` with ZENTROVA_DEV_BRIDGE=127.0.0.1:0 until the
//                                  answer to its first page call (get_settings) has arrived, fresh
//                                  folders each time; median of 7 runs
//   bridge_round_trip_median       one page call over a kept-alive loopback connection, median of
//                                  1,000 calls of get_app_version (get_settings while that command is
//                                  not in the table: the line's name says which)
//   bridge_sse_2000_events         2,000 events emitted by the platform until the last has arrived, in
//                                  order, on an event stream (the bridge in this process)
#include <fcntl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "platform/desktop_folders.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/dev_bridge.h"
#include "shell/frontend.h"
#include "shell/main_queue.h"

using namespace zentrova::bench;
namespace fs = std::filesystem;
namespace shell = zentrova::shell;

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

// Both values are known only once the bridge is up: it is asked for port 0, so the system picks
// the port, and the token is read from the same line.
struct BridgeLine {
  int port = 0;
  std::string token;
};

// Reads the address line from a stream of output lines.
bool parse_bridge_line(const std::string& text, BridgeLine& out) {
  const std::string prefix = "dev bridge: http://127.0.0.1:";
  auto at = text.find(prefix);
  if (at == std::string::npos) return false;
  auto end = text.find('\n', at);
  // Without its newline the line may still be cut short in the port or token, so the caller has to
  // read more and try again.
  if (end == std::string::npos) return false;
  std::string line = text.substr(at + prefix.size(), end - at - prefix.size());
  // From "40123/?token=abc" the port is 40123 and the token "abc"; the 7 is the length of
  // "?token=".
  out.port = std::stoi(line.substr(0, line.find('/')));
  out.token = line.substr(line.find("?token=") + 7);
  return true;
}

// The program as a bridge in folders of its own; its output is read (and drained) through a pipe.
class BridgeProcess {
 public:
  // All strings and pointer arrays are prepared before the fork, which leaves only plain system
  // calls between fork and exec.
  explicit BridgeProcess(const fs::path& root) {
    fs::create_directories(root / "run");
    // The XDG base directory specification wants the runtime directory open to its owner alone.
    fs::permissions(root / "run", fs::perms::owner_all);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      // Inherited display and folder variables are dropped before the replacements are added. A
      // second entry of the same name could lose to the first, and the program would then work in
      // the user's real folders.
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("HOME=") ||
          entry.starts_with("XDG_")) {
        continue;
      }
      env_text.push_back(entry);
    }
    for (auto [k, sub] : {std::pair{"HOME", "home"},
                          {"XDG_CONFIG_HOME", "config"},
                          {"XDG_DATA_HOME", "data"},
                          {"XDG_STATE_HOME", "state"},
                          {"XDG_RUNTIME_DIR", "run"}}) {
      env_text.push_back(std::string(k) + "=" + (root / sub).string());
    }
    env_text.push_back("ZENTROVA_DEV_BRIDGE=127.0.0.1:0");
    const std::string binary = ZENTROVA_BINARY_DIR "/zentrova";
    std::vector<char*> envp;
    // envp points into the strings of env_text, so that vector must not grow or change from here
    // until the exec.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = binary;
    char* argv[] = {arg0.data(), nullptr};
    int fds[2];
    // Close-on-exec shuts both original pipe ends in the new program, while the copy made by dup2
    // stays open as its standard output. With the parent's write end closed too, the reader sees
    // end of file once the program is gone.
    if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execve(binary.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    m_fd = fds[0];
  }

  // Reads output until the address line; the rest is drained in the background.
  BridgeLine wait_for_line() {
    std::string text;
    BridgeLine line;
    char buf[4096];
    // The line can arrive in pieces, so the whole text so far is searched again after each read.
    while (!parse_bridge_line(text, line)) {
      ssize_t n = ::read(m_fd, buf, sizeof(buf));
      // This also catches a failed exec: the child leaves with 127 and the pipe reports end of
      // file.
      if (n <= 0) die("the program ended before its bridge line");
      text.append(buf, static_cast<std::size_t>(n));
    }
    // If nobody read on, a full pipe would block the program in its next write and stall the calls
    // being measured.
    m_drain = std::thread([fd = m_fd] {
      char sink[4096];
      while (::read(fd, sink, sizeof(sink)) > 0) {
      }
    });
    return line;
  }

  // The order matters. Ending the program closes the write side, which lets the drain thread
  // finish, and only then is the descriptor closed, so the thread cannot read from a reused
  // number.
  ~BridgeProcess() {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // The thread exists only if wait_for_line got its line.
    if (m_drain.joinable()) m_drain.join();
    ::close(m_fd);
  }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  std::thread m_drain;
};

// Takes a copy so the caller's order is kept. An odd count gives the middle value (index 3 of 7),
// an even one the upper of the two middle values (index 500 of 1,000). The input must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Any failure ends the benchmark, so an unanswered call never enters the timings.
std::string post(httplib::Client& client, const std::string& path) {
  auto res = client.Post(path.c_str(), "{}", "application/json");
  if (!res || res->status != 200) die("no answer to " + path);
  return res->body;
}

void bench_exec_and_round_trips(const fs::path& scratch) {
  std::vector<double> starts;
  for (int run = 0; run < 7; ++run) {
    const fs::path root = scratch / ("exec" + std::to_string(run));
    auto t0 = Clock::now();
    BridgeProcess bridge(root);
    auto line = bridge.wait_for_line();
    httplib::Client client("127.0.0.1", line.port);
    client.set_default_headers({{"X-Zentrova-Token", line.token}});
    (void)post(client, "/invoke/get_settings");
    // Taken while the bridge still runs: its shutdown happens in the destructor at the end of the
    // round and is not counted.
    starts.push_back(ms_since(t0));
  }
  std::printf("bridge_exec_to_first_reply: %.1f ms\n", median(starts));

  BridgeProcess bridge(scratch / "round-trips");
  auto line = bridge.wait_for_line();
  httplib::Client client("127.0.0.1", line.port);
  client.set_default_headers({{"X-Zentrova-Token", line.token}});
  client.set_keep_alive(true);
  // Turns off Nagle's algorithm, which could hold back small writes and add a delay that is not
  // the bridge's.
  client.set_tcp_nodelay(true);
  std::string command = "get_app_version";
  // An unknown command is recognised by the text of a 200 answer, since post would already have
  // ended the program on another status.
  if (post(client, "/invoke/" + command).find("not found") != std::string::npos) command = "get_settings";
  // Fifty calls without timing open the connection and warm both sides, so the median reflects
  // steady calls.
  for (int i = 0; i < 50; ++i) (void)post(client, "/invoke/" + command);
  std::vector<double> calls;
  calls.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    (void)post(client, "/invoke/" + command);
    calls.push_back(ms_since(t0));
  }
  std::printf("bridge_round_trip_median_%s: %.3f ms\n", command.c_str(), median(calls));
}

void bench_events(const fs::path& scratch) {
  zentrova::platform::DesktopFolders folders{.config = scratch / "sse" / "config",
                                             .data = scratch / "sse" / "data",
                                             .log = scratch / "sse" / "logs",
                                             .home = scratch / "sse" / "home",
                                             .documents = scratch / "sse" / "home" / "Documents",
                                             .temp = scratch / "sse" / "tmp",
                                             .resources = std::nullopt};
  auto frontend = check(shell::make_dev_bridge("127.0.0.1:0", folders), "bridge");
  // The app takes over the bridge's platform, so events emitted through app.platform() below go
  // out on the bridge's stream.
  shell::App app(frontend->take_platform());
  shell::MainQueue queue;
  shell::Dispatcher dispatcher;
  shell::register_commands(dispatcher);
  shell::CommandRouter router(app, dispatcher, queue);

  // The address line goes to standard output: take it from a pipe instead.
  std::fflush(stdout);
  // Keeps the real standard output while descriptor 1 points at the pipe. The flush before it
  // sends earlier figures to the real output instead of into the pipe.
  int saved = ::dup(1);
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  ::dup2(fds[1], 1);
  check(frontend->start(router), "bridge start");
  // Pushes the address line out of the stdio buffer while descriptor 1 is still the pipe; after
  // the switch back it would land in the normal output.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fds[1]);
  std::string text(256, '\0');
  // The write ends are closed by now, so this read cannot hang: with nothing written it returns 0,
  // and an error is also turned into empty text, which the parse below rejects. One read suffices
  // as long as the line fits in 256 bytes.
  text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fds[0], text.data(), text.size()))));
  ::close(fds[0]);
  BridgeLine line;
  if (!parse_bridge_line(text, line)) die("no bridge line");
  std::thread loop([&] { (void)frontend->run(queue); });

  constexpr int kEvents = 2000;
  // Guards connected, received, in_order and done, which the reader thread writes. The text buffer
  // belongs to the reader alone.
  std::mutex mutex;
  std::condition_variable cv;
  bool connected = false;
  int received = 0;
  bool in_order = true;
  Clock::time_point done;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", line.port);
    std::string buffer;
    (void)client.Get(("/events?token=" + line.token).c_str(), [&](const char* data, std::size_t size) {
      buffer.append(data, size);
      std::lock_guard lock(mutex);
      // A blank line ends each event. One chunk may hold several events or part of one, so
      // complete frames are cut off and the rest waits for the next chunk.
      for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
        std::string frame = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (frame.starts_with(": connected")) {
          connected = true;
        } else if (auto d = frame.find("data: "); d != std::string::npos) {
          // Each payload is its own index, so it must equal the number received before it: the
          // frame with "data: 17" is right only when received is 17.
          in_order = in_order && std::stoi(frame.substr(d + 6)) == received;
          // The end time is taken here, so the wake-up of the main thread is not part of the
          // figure.
          if (++received == kEvents) done = Clock::now();
        }
      }
      cv.notify_all();
      // Returning false cancels the endless request after the last event, which lets the reader
      // thread end.
      return received < kEvents;
    });
  });
  {
    std::unique_lock lock(mutex);
    // Emitting before the stream is attached could lose the first events, and the count would then
    // never reach its goal.
    cv.wait(lock, [&] { return connected; });
  }
  auto t0 = Clock::now();
  for (int i = 0; i < kEvents; ++i) (void)app.platform().emit("bench:event", std::to_string(i));
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return received == kEvents; });
  }
  // After the join, in_order and done can be read without the lock.
  reader.join();
  if (!in_order) die("events arrived out of order");
  std::printf("bridge_sse_2000_events: %.1f ms\n", std::chrono::duration<double, std::milli>(done - t0).count());
  // Makes run return so that the loop thread can be joined before queue and frontend, which it
  // uses by reference, are destroyed.
  queue.request_exit(0);
  loop.join();
}

}  // namespace

int main() {
  const fs::path scratch = fs::temp_directory_path() / ("zentrova-shell-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  bench_exec_and_round_trips(scratch);
  bench_events(scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  // _exit does not flush stdio, so figures still in the buffer would be lost without this, for
  // instance when the output goes to a file.
  std::fflush(stdout);
  ::_exit(0);
}
