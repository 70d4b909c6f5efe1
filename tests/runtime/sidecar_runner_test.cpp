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
  script(
      "cat > \"$(dirname \"$0\")/request.json\"\n"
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

TEST_F(SidecarCallTest, AnswersAndFailureTexts) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: the render succeeds
    bool whole_text = true;  // false: `error` is the text's beginning
  };
  const std::string answer = R"({"bodyLength":0,"rawBody":"","price":2,"min":1,"max":3})";
  const Case cases[] = {
      {"min and max are low and high", "cat >/dev/null; echo '" + answer + "'", ""},
      {"white space around the answer", "cat >/dev/null; printf '\n  %s \n' '" + answer + "'", ""},
      {"an empty extraction error", R"(cat >/dev/null; echo '{"bodyLength":0,"rawBody":"","error":""}')",
       "jsRendered extraction failed: "},
      {"non-zero exit after a valid answer", "cat >/dev/null; echo '" + answer + "'; exit 1",
       "jsRendered sidecar exited with code 1 for rendered X"},
      {"non-zero exit with a complaint", "cat >/dev/null; printf '  no browser\n' >&2; exit 3",
       "jsRendered sidecar exited with code 3 for rendered X | stderr: no browser"},
      {"killed by a signal", "cat >/dev/null; kill -9 $$", "jsRendered sidecar exited with code unknown for rendered X"},
      {"no output at all", "cat >/dev/null", "jsRendered sidecar returned empty output"},
      {"only white space", "cat >/dev/null; echo '  '", "failed to parse jsRendered sidecar response: ", false},
      {"a log line before the answer", "cat >/dev/null; echo 'starting'; echo '" + answer + "'",
       "failed to parse jsRendered sidecar response: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.body + "\n");
    auto r = run_js_sidecar(app, server(), "X");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->low, 1);
      EXPECT_EQ(r->high, 3);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    if (c.whole_text) EXPECT_EQ(r.error(), c.error);
    else EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}

TEST_F(SidecarCallTest, ARequestTheChildDoesNotReadIsAWriteFailure) {
  // More than a pipe holds, and a child that closes its input: the write fails, the child is stopped.
  script("exec 0<&-\nsleep 30\n");
  auto big = server();
  big.regex = std::string(1 << 20, 'x');
  auto r = run_js_sidecar(app, big, "X");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to write jsRendered sidecar request: Broken pipe");
}

TEST_F(SidecarCallTest, FindingTheScriptAndTheRuntime) {
  const std::string answer = R"(cat >/dev/null; echo '{"bodyLength":0,"rawBody":"","price":1}')";
  {
    // A variable naming nothing is passed over; the resource folder's script runs.
    write_text(tmp / "res" / "scraper-sidecar" / "index.mjs", answer + "\n");
    app.set_folder(platform::Folder::resources, tmp / "res");
    ScopedEnv missing("ZENTROVA_JS_SIDECAR_SCRIPT", (tmp / "no-such-script").string());
    auto r = run_js_sidecar(app, server(), "X");
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  {
    // No runtime anywhere and no `node` on the search path: the start error names the missing runtime
    // (the bare command) and the packages that serve, not the script.
    ScopedEnv no_node("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
    ScopedEnv empty_path("PATH", (tmp / "empty").string());
    script(answer + "\n");
    auto r = run_js_sidecar(app, server(), "X");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "failed to start jsRendered sidecar with node=\"node\": no Node.js runtime: \"node\" was not found (No such "
              "file or directory); install the nodejs and chromium packages (sudo apt install nodejs chromium)");
  }
  {
    // No script anywhere: no runtime is looked for and no child runs.
    std::filesystem::remove(tmp / "sidecar.sh");
    app.set_folder(platform::Folder::resources, tmp / "empty");
    app.project_folder = tmp / "empty";
    ScopedEnv marker_node("ZENTROVA_JS_SIDECAR_NODE", (tmp / "never-run").string());
    auto r = run_js_sidecar(app, server(), "X");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().rfind("jsRendered sidecar script (resources/scraper-sidecar/index.mjs) not found in resource_dir, ", 0),
        0u)
        << r.error();
    EXPECT_NE(r.error().find((tmp / "empty").string()), std::string::npos) << r.error();
  }
}

TEST_F(SidecarCallTest, ARuntimeFolderPassesItsBrowsersAndPackages) {
  // The runtime's `node` is a shell here; its script records the two variables.
  const auto runtime = tmp / "rt" / "node-linux";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_symlink("/bin/sh", runtime / "node");
  script(
      "cat >/dev/null\n"
      "printf '%s|%s' \"${PLAYWRIGHT_BROWSERS_PATH-unset}\" \"${NODE_PATH-unset}\" > \"$(dirname \"$0\")/env.txt\"\n"
      "echo '{\"bodyLength\":0,\"rawBody\":\"\",\"price\":1}'\n");
  ScopedEnv node_env("ZENTROVA_JS_SIDECAR_NODE", (runtime / "node").string());
  ScopedEnv no_browsers("PLAYWRIGHT_BROWSERS_PATH", std::nullopt);
  ScopedEnv no_packages("NODE_PATH", std::nullopt);
  ASSERT_TRUE(run_js_sidecar(app, server(), "X").has_value());
  EXPECT_EQ(read_text(tmp / "env.txt"), "unset|unset");  // only folders that exist are passed
  std::filesystem::create_directories(runtime / "chromium");
  std::filesystem::create_directories(runtime / "node_modules");
  ASSERT_TRUE(run_js_sidecar(app, server(), "X").has_value());
  EXPECT_EQ(read_text(tmp / "env.txt"), (runtime / "chromium").string() + "|" + (runtime / "node_modules").string());
}

TEST_F(SidecarCallTest, ABareNodeNameIsLookedUpOnTheSearchPathNeverInTheCurrentFolder) {
  // The program runs from a folder that holds a planted `mynode` with runtime folders beside it; the
  // search path holds the real one.
  const auto planted = tmp / "cwd";
  write_text(planted / "mynode", "#!/bin/sh\n: > \"" + (tmp / "planted-ran").string() + "\"\nexec /bin/sh \"$@\"\n");
  std::filesystem::permissions(planted / "mynode", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(planted / "chromium");
  std::filesystem::create_directories(planted / "node_modules");
  std::filesystem::create_directories(tmp / "bin");
  std::filesystem::create_symlink("/bin/sh", tmp / "bin" / "mynode");
  script(
      "cat >/dev/null\n"
      "printf '%s|%s' \"${PLAYWRIGHT_BROWSERS_PATH-unset}\" \"${NODE_PATH-unset}\" > \"$(dirname \"$0\")/env.txt\"\n"
      "echo '{\"bodyLength\":0,\"rawBody\":\"\",\"price\":1}'\n");
  ScopedEnv node_env("ZENTROVA_JS_SIDECAR_NODE", std::string("  mynode "));
  ScopedEnv search_path("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv no_browsers("PLAYWRIGHT_BROWSERS_PATH", std::nullopt);
  ScopedEnv no_packages("NODE_PATH", std::nullopt);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(planted);
  auto r = run_js_sidecar(app, server(), "X");
  std::filesystem::current_path(before);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(std::filesystem::exists(tmp / "planted-ran"));
  EXPECT_EQ(read_text(tmp / "env.txt"), "unset|unset");

  // Not on the search path either: a start failure, not the planted program.
  ScopedEnv without_it("PATH", std::string("/usr/bin:/bin"));
  std::filesystem::current_path(planted);
  r = run_js_sidecar(app, server(), "X");
  std::filesystem::current_path(before);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("failed to start jsRendered sidecar with node=\"mynode\""), std::string::npos) << r.error();
  EXPECT_FALSE(std::filesystem::exists(tmp / "planted-ran"));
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
  app.renderer = ([](const SidecarPage& page, const SidecarLimits& limits) {
    records::JsSidecarResponse r;
    r.raw_body = page.request.url + " " + page.server_name + " " + page.symbol;
    r.price = static_cast<double>(limits.timeout.count());
    return Result<records::JsSidecarResponse>(r);
  });
  SidecarLimits limits;
  limits.timeout = 1234ms;
  auto r = run_js_sidecar(app, server(), "A B", limits);
  app.renderer = nullptr;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->raw_body, "https://quotes.test/q?s=A%20B rendered A B");
  EXPECT_EQ(r->price, 1234);
}

}  // namespace
}  // namespace zentrova::quotes
