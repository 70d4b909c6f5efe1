// A render that hangs ends at the time limit with nothing left running: the real sidecar script,
// Node.js and Chromium against a loopback server that accepts and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "quotes/rendering_context.h"
#include "quotes/sidecar_call.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

using namespace std::chrono_literals;

// A listening socket nobody accepts from: connections complete, no answer ever comes.
class SilentServer {
 public:
  SilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "silent server: " << std::strerror(errno);
    }
    m_port = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(m_fd); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Processes other than this one whose environment holds `entry`.
int processes_with(const std::string& entry) {
  int count = 0;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    if (!in) continue;
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string with_nul = std::string(1, '\0') + env;
    if (with_nul.find(std::string(1, '\0') + entry + std::string(1, '\0')) != std::string::npos) ++count;
  }
  return count;
}

TEST(SidecarStop, AHungRenderEndsAtItsLimitAndLeavesNoProcess) {
  testing::TempDir tmp;
  testing::HeadlessApp<RenderingContext> app(tmp.path());
  SilentServer silent;
  const std::string tag = "sidecar-stop-" + std::to_string(std::random_device{}());
  testing::ScopedEnv tag_env("ZENTROVA_TEST_TAG", tag);
  testing::ScopedEnv no_node_override("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
  testing::ScopedEnv no_script_override("ZENTROVA_JS_SIDECAR_SCRIPT", std::nullopt);

  records::QuoteServer server;
  server.name = "silent";
  server.url = silent.url("/q/{symbol}");
  server.js_rendered = true;
  server.html_selector = "#px";
  server.regex = "(?<price>[\\d.,]+)";
  server.number_format = "de-DE";
  SidecarLimits limits;
  limits.timeout = 5s;
  auto r = run_js_sidecar(app, server, "AAA", limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "jsRendered sidecar timed out after 5s");
  // Node.js and the browser it started (in a process group of its own) both end.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  int left = processes_with("ZENTROVA_TEST_TAG=" + tag);
  while (left > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
    left = processes_with("ZENTROVA_TEST_TAG=" + tag);
  }
  EXPECT_EQ(left, 0) << "processes of the render are still running";
}

}  // namespace
}  // namespace zentrova::quotes
