/*
 * Decides whether this process becomes the primary or hands its launch to the one already running.
 * claim_or_forward tries the lock and then a connection, over and over, until one succeeds or the
 * attempts run out. The lock alone decides who is primary, and only its holder creates or removes
 * the socket file. The winner gets a PrimaryInstance that owns both descriptors; after start(),
 * its thread takes one JSON line per connection and answers "ok".
 */
#include "shell/second_launch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "base/utf8.h"
#include "base/version.h"

namespace zentrova::shell {
namespace {

namespace fs = std::filesystem;

// A message larger than this is dropped: argument lists are short.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// How long a second launch keeps trying to reach a primary that holds the lock (it may be between
// taking the lock and listening, or between closing the socket and releasing the lock).
constexpr int kConnectAttempts = 250;
// The pauses add up to 250 * 20 ms, so a launch gives up after about 5 seconds.
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(20);
// How long a second launch waits for the primary to take its message up; the message stays delivered
// when the wait ends first.
constexpr int kAckTimeoutSeconds = 30;
// How long the primary waits for a connected sender's line.
constexpr int kReadTimeoutSeconds = 5;

std::string errno_text(int err) { return std::strerror(err); }

Result<fs::path> ensure_private_folder(const fs::path& folder, bool check_owner) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("failed to create instance folder '" + folder.string() + "': " + errno_text(errno));
  }
  struct stat st {};
  // A folder that already existed passes mkdir with EEXIST, so it is inspected here. lstat does
  // not follow a symbolic link, which therefore fails the folder test below.
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail("failed to inspect instance folder '" + folder.string() + "': " + errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail("instance folder '" + folder.string() + "' is not a folder");
  // The mask 0077 covers the permission bits of group and others: mode 0700 passes, while 0750
  // leaves 0050 and is refused.
  if (check_owner && (st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)) {
    return fail("instance folder '" + folder.string() + "' is not private to this user");
  }
  return folder;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A text that exactly fills sun_path is refused too, because the copy below includes the
  // terminating zero byte.
  if (text.size() >= sizeof(addr.sun_path)) return fail("instance socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

void set_timeout(int fd, int option, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// send may take only part of the data, so the loop drops what was sent and goes on with the rest.
// MSG_NOSIGNAL turns a peer that has closed into a false result instead of a SIGPIPE, which by
// default ends the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first line feed (not included) or the end; nothing on a timeout or a too long line.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A peer that closes without a line feed still yields what arrived, possibly an empty text,
    // which the JSON reader then refuses.
    if (n == 0) return line;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    // Checked after the search for a line feed, so a line that ends within the chunk crossing the
    // limit is still accepted.
    if (line.size() > kMaxMessageBytes) return std::nullopt;
  }
}

// Connects to a listening primary; -1 when nobody listens there.
int connect_to(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string second_launch_to_json(const SecondLaunch& launch) {
  nlohmann::json args = nlohmann::json::array();
  // dump() throws on text that is not UTF-8, so each argument is converted first.
  for (const auto& a : launch.args) args.push_back(to_utf8_lossy(a));
  nlohmann::json message = {{"args", std::move(args)}, {"cwd", to_utf8_lossy(launch.cwd)}};
  // Without an indent, dump() writes a single line and escapes line feeds inside texts, which is
  // what lets one "\n" mark the end of the message.
  return message.dump();
}

Result<SecondLaunch> second_launch_from_json(std::string_view text) {
  // The false argument turns exceptions off: malformed text gives a discarded value, tested next.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("second launch message is not a JSON object");
  auto args = value.find("args");
  auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array()) return fail("second launch message has no \"args\" list");
  if (cwd == value.end() || !cwd->is_string()) return fail("second launch message has no \"cwd\" text");
  SecondLaunch launch;
  for (const auto& a : *args) {
    // One argument of another type refuses the whole message; get<std::string>() would throw on
    // it.
    if (!a.is_string()) return fail("second launch message has an argument that is not a text");
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

Result<fs::path> instance_folder() {
  const std::string name(kAppIdentifier);
  // An unset, empty or relative XDG_RUNTIME_DIR is passed over in favour of /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::path(runtime).is_absolute()) {
    return ensure_private_folder(fs::path(runtime) / name, false);
  }
  // Other users can create entries in /tmp too, so the name carries the user id and the folder's
  // owner and mode are checked.
  return ensure_private_folder(fs::path("/tmp") / (name + "-" + std::to_string(::getuid())), true);
}

std::string instance_key(const fs::path& config_dir) {
  // FNV-1a, 64 bits: stable across processes and builds.
  std::uint64_t h = 14695981039346656037ull;
  // Normalizing makes "/a/./b" and "/a/b" share one key, but symbolic links are not resolved. The
  // unsigned type keeps bytes above 127 from being sign-extended before the XOR.
  for (unsigned char c : config_dir.lexically_normal().string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, four bits at a time, so small values keep their leading zeros: 0x1f ends
  // as "000000000000001f".
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket_path(std::move(socket_path)) {}

PrimaryInstance::~PrimaryInstance() { stop(); }

void PrimaryInstance::start(std::function<void(SecondLaunch)> on_message) {
  // A second start, or one after stop(), does nothing.
  if (m_thread.joinable() || m_stopping) return;
  // Set before the thread exists, so serve() can read it without a lock.
  m_on_message = std::move(on_message);
  m_thread = std::thread([this] { serve(); });
}

void PrimaryInstance::serve() {
  while (!m_stopping) {
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two concern a single call or client, so listening goes on; other errors end the
      // thread, silently when stop() caused them.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (!m_stopping) log::get("app_lib")->error("single-instance listener stopped: {}", errno_text(errno));
      return;
    }
    // Connections are served one after another, so a sender that stays silent must not hold up the
    // next one.
    set_timeout(fd, SO_RCVTIMEO, kReadTimeoutSeconds);
    auto line = read_line(fd);
    if (line) {
      if (auto launch = second_launch_from_json(*line)) {
        m_on_message(std::move(*launch));
        (void)write_all(fd, "ok\n");
      } else {
        log::get("app_lib")->warn("ignored single-instance message: {}", launch.error());
      }
    }
    ::close(fd);
  }
}

void PrimaryInstance::stop() {
  // Makes a repeated call harmless, such as the destructor's after an explicit stop().
  if (m_stopping.exchange(true)) return;
  // Wakes the thread blocked in accept4; the join then comes before the close, so the descriptor
  // is not closed while serve() uses it. Since stop() joins that thread, on_message must not call
  // it.
  if (m_listen_fd >= 0) ::shutdown(m_listen_fd, SHUT_RDWR);
  if (m_thread.joinable()) m_thread.join();
  if (m_listen_fd >= 0) {
    ::close(m_listen_fd);
    ::unlink(m_socket_path.c_str());
  }
  // Released last: once the lock is free, another launch may bind the same path, and a later
  // unlink would remove its socket.
  if (m_lock_fd >= 0) ::close(m_lock_fd);
  m_listen_fd = m_lock_fd = -1;
}

Result<std::unique_ptr<PrimaryInstance>> claim_or_forward(const fs::path& config_dir, const SecondLaunch& launch) {
  auto folder = instance_folder();
  if (!folder) return fail(folder.error());
  const std::string key = instance_key(config_dir);
  const fs::path lock_path = *folder / (key + ".lock");
  const fs::path socket_path = *folder / (key + ".sock");
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  // The lock file stays on disk. If it were removed, a launch with the old file open and one that
  // creates a new file could both hold a lock.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail("failed to open instance lock '" + lock_path.string() + "': " + errno_text(errno));

  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Tried anew on each pass, so this launch takes over when the primary ends during the wait.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // Ours now: whatever socket is left belongs to a primary that has died.
      ::unlink(socket_path.c_str());
      int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
          ::listen(listen_fd, 16) != 0) {
        // Taken before the close calls, which may overwrite errno.
        std::string cause = errno_text(errno);
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return fail("failed to listen on instance socket '" + socket_path.string() + "': " + cause);
      }
      return std::make_unique<PrimaryInstance>(lock_fd, listen_fd, socket_path);
    }
    // EWOULDBLOCK means that another process holds the lock. That and an interrupted call lead on
    // to the connection attempt; other errors are final.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string cause = errno_text(errno);
      ::close(lock_fd);
      return fail("failed to lock '" + lock_path.string() + "': " + cause);
    }
    if (int fd = connect_to(*addr); fd >= 0) {
      ::close(lock_fd);
      set_timeout(fd, SO_RCVTIMEO, kAckTimeoutSeconds);
      set_timeout(fd, SO_SNDTIMEO, kAckTimeoutSeconds);
      bool sent = write_all(fd, second_launch_to_json(launch) + "\n");
      // The answer is waited for but not judged: once the line is sent, a timeout or a closed
      // connection still counts as delivered.
      if (sent) (void)read_line(fd);
      ::close(fd);
      if (!sent) return fail("failed to send the launch to the running instance");
      // A successful result holding a null pointer tells the caller that the launch was handed
      // over.
      return std::unique_ptr<PrimaryInstance>{};
    }
    std::this_thread::sleep_for(kConnectRetryDelay);
  }
  ::close(lock_fd);
  return fail("the running instance does not answer on '" + socket_path.string() + "'");
}

}  // namespace zentrova::shell
