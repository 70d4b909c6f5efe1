#include "runtime/sidecar_runner.h"

#include "quotes/sidecar_call.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/headless_platform.h"
#include "base/child_process.h"
#include "quotes/context.h"
#include "quotes/rendering_context.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zentrova::quotes {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// True once the process is gone (or a zombie nobody reaps).
bool process_gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}


// A sidecar played by a shell script: the "Node.js executable" is /bin/sh, the "script" a shell file.
class SidecarCallTest : public ::testing::Test {
 protected:
  SidecarCallTest() : app(tmp.path()) {}

  // Installs a script body as the sidecar.
  void script(const std::string& body) { write_text(tmp / "sidecar.sh", body); }

  // The pid of the helper a script started, once the script has written it whole.
  std::optional<std::string> helper_pid() const {
    const std::string text = read_text(tmp / "helper.pid");
    const auto end = text.find('\n');
    if (end == std::string::npos || end == 0) return std::nullopt;
    return text.substr(0, end);
  }

  records::QuoteServer server() const {
    records::QuoteServer s;
    s.name = "rendered";
    s.url = "https://quotes.test/q?s={symbol}";
    s.js_rendered = true;
    s.selector_mode = records::QuoteSelectorMode::json_path;
    s.json_path = records::QuoteJsonPath{"$.p", {}, {}, {}, {}};
    s.html_selector = ".price";
    s.regex = "(?<price>[\\d.,]+)";
    s.number_format = "de-DE";
    return s;
  }

  TempDir tmp;
  zentrova::testing::HeadlessApp<RenderingContext> app;
  ScopedEnv node{"ZENTROVA_JS_SIDECAR_NODE", std::string("/bin/sh")};
  ScopedEnv script_env{"ZENTROVA_JS_SIDECAR_SCRIPT", (tmp / "sidecar.sh").string()};
};

TEST_F(SidecarCallTest, WritesTheRequestAndReadsTheAnswer) {
  script("cat > \"$(dirname \"$0\")/request.json\"\n"
         "echo '{\"bodyLength\":4,\"rawBody\":\"<p/>\",\"selectorResult\":\"1,5\",\"raw\":\"1,5\",\"price\":1.5}'\n");
  auto r = run_js_sidecar(app, server(), "EUR/USD");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->price, 1.5);
  EXPECT_EQ(r->raw_body, "<p/>");
  // The request carries the filled address, the selector, the pattern and the number format only.
  auto request = nlohmann::json::parse(read_text(tmp / "request.json"));
  EXPECT_EQ(request, nlohmann::json({{"url", "https://quotes.test/q?s=EUR%2FUSD"},
                                     {"htmlSelector", ".price"},
                                     {"regex", "(?<price>[\\d.,]+)"},
                                     {"numberFormat", "de-DE"}}));
}

TEST_F(SidecarCallTest, FailureTexts) {
  struct Case {
    const char* name;
    std::string body;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"answer with an error", "cat >/dev/null; echo '{\"bodyLength\":0,\"rawBody\":\"\",\"error\":\"Selector not found\"}'",
       "jsRendered extraction failed: Selector not found"},
      {"non-zero exit", "cat >/dev/null; echo 'no browser' >&2; exit 3", "jsRendered sidecar exited with status 3: no browser"},
      {"no output", "cat >/dev/null", "jsRendered sidecar returned no output"},
      {"unreadable output", "cat >/dev/null; echo 'not json'", "failed to read jsRendered sidecar output: "},
      {"script that stops reading", "exit 0", "jsRendered sidecar returned no output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.body + "\n");
    auto r = run_js_sidecar(app, server(), "X");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
  }
}

TEST_F(SidecarCallTest, MissingRuntimeOrScript) {
  {
    // No runtime named and none on the path.
    ScopedEnv no_node("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
    ScopedEnv empty_path("PATH", tmp.path().string());
    auto r = run_js_sidecar(app, server(), "X");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("failed to start jsRendered sidecar", 0), 0u) << r.error();
  }
  {
    ScopedEnv bad_node("ZENTROVA_JS_SIDECAR_NODE", (tmp / "no-such-node").string());
    script("exit 0\n");
    auto r = run_js_sidecar(app, server(), "X");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("failed to start jsRendered sidecar", 0), 0u) << r.error();
  }
  std::filesystem::remove(tmp / "sidecar.sh");
  auto r = run_js_sidecar(app, server(), "X");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("jsRendered sidecar script not found: ", 0), 0u) << r.error();
}

TEST_F(SidecarCallTest, HungRenderEndsAtTheTimeLimitWithItsHelpers) {
  // The sidecar starts a helper of its own and never answers.
  script("sleep 60 &\necho $! > \"$(dirname \"$0\")/helper.pid\"\nwait\n");
  SidecarLimits limits;
  limits.timeout = 300ms;
  auto r = run_js_sidecar(app, server(), "X", limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "jsRendered sidecar timed out after 0.3s");
  // The child's process group is killed: a helper the script had started by then goes with it (the
  // cancellation test below waits for the helper before it stops the render).
  if (auto pid = helper_pid()) zentrova::testing::wait_until([&] { return process_gone(*pid); });
  EXPECT_EQ(runtime::sidecar_timeout_text(kSidecarTimeout), "jsRendered sidecar timed out after 60s");
}

TEST_F(SidecarCallTest, CancellationStopsARender) {
  script("sleep 60 &\necho $! > \"$(dirname \"$0\")/helper.pid\"\nwait\n");
  std::atomic<bool> cancelled{false};
  SidecarLimits limits;
  limits.cancelled = &cancelled;
  // The render is cancelled once its helper runs.
  std::thread canceller([&] {
    zentrova::testing::wait_until([&] { return helper_pid().has_value(); });
    cancelled = true;
  });
  auto r = run_js_sidecar(app, server(), "X", limits);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "jsRendered sidecar cancelled");
  const auto pid = helper_pid();
  ASSERT_TRUE(pid.has_value());
  zentrova::testing::wait_until([&] { return process_gone(*pid); });  // the child's process group is killed
}

TEST_F(SidecarCallTest, InstalledRunnerIsUsed) {
  app.renderer = ([](const records::JsSidecarRequest& request, const SidecarLimits& limits) {
    records::JsSidecarResponse r;
    r.raw_body = request.url;
    r.price = static_cast<double>(limits.timeout.count());
    return Result<records::JsSidecarResponse>(r);
  });
  SidecarLimits limits;
  limits.timeout = 1234ms;
  auto r = run_js_sidecar(app, server(), "A B", limits);
  app.renderer = nullptr;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->raw_body, "https://quotes.test/q?s=A%20B");
  EXPECT_EQ(r->price, 1234);
}

}  // namespace
}  // namespace zentrova::quotes
