// The log commands, opening addresses and previews with the default application.
#include "io/launch_ops.h"

#include <gtest/gtest.h>

#include <fstream>

#include "session/context.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

// Every test runs on a fresh fixture, so the opened addresses, files and folder failures of one
// test never reach the next.
class LaunchOps : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes exactly as written. A file that cannot be opened reads as an empty
  // string, so a missing preview fails the comparison with its expected text.
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before app: members are built in declaration order, and app's initializer
  // calls dir.path().
  zentrova::testing::TempDir dir;
  zentrova::testing::HeadlessApp<session::Context> app{dir.path()};
};

// Only web addresses reach the launcher: a shared server definition must not open local files or
// start programs.
TEST_F(LaunchOps, OpenUrlOpensOnlyWebAddresses) {
  const std::string refused = "failed to open URL: only http and https addresses can be opened";
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"http://example.com/quote?s=A&x=1", true},
      {"https://example.com/", true},
      {"HTTPS://Example.com/Path", true},
      {"hTtP://example.com", true},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"example.com/page", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/file", false},
      {"smb://host/share", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // One app serves the whole table and its list of opened addresses keeps growing, so the count
    // is taken anew for each case; a refusal must leave it unchanged.
    const auto before = app.opened().size();
    auto r = open_url(app, c.url);
    if (c.opens) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(app.opened().size(), before + 1);
      EXPECT_EQ(app.opened().back(), c.url) << "handed over unchanged";
    } else {
      EXPECT_EQ(r, Status(std::unexpected(refused)));
      EXPECT_EQ(app.opened().size(), before);
    }
  }
}

TEST_F(LaunchOps, OpenBodyWritesThePreviewByItsHint) {
  const auto tmp = dir.path() / "tmp";
  ASSERT_TRUE(open_body(app, "{\"a\":1}", "json"));
  // The hint is compared with its case: "JSON" does not count as "json" and ends up in the .html
  // file, as the empty hint does.
  ASSERT_TRUE(open_body(app, "<p>one</p>", "JSON"));
  ASSERT_TRUE(open_body(app, "<p>two</p>", ""));
  EXPECT_EQ(read(tmp / "zentrova-preview.json"), "{\"a\":1}");
  EXPECT_EQ(read(tmp / "zentrova-preview.html"), "<p>two</p>") << "the second preview replaces the first";
  EXPECT_EQ(app.opened(),
            (std::vector<std::string>{(tmp / "zentrova-preview.json").string(), (tmp / "zentrova-preview.html").string(),
                                      (tmp / "zentrova-preview.html").string()}));

  app.fail_folder(platform::Folder::temp, "no temp folder");
  // Nothing may be opened when the preview could not be written, so the count below stays at the 3
  // from before.
  EXPECT_EQ(open_body(app, "x", "json"), Status(std::unexpected("failed to write preview file: no temp folder")));
  EXPECT_EQ(app.opened().size(), 3u);
}

TEST_F(LaunchOps, LogCommandsUseTheActiveLogFile) {
  const auto log = dir.path() / "logs" / "Brantheon.log";
  EXPECT_EQ(get_log_path(app).value_or("<error>"), log.string());
  EXPECT_EQ(read_log_content(app).value_or("<error>"), "") << "not created yet: empty";

  // The stream creates the file but not its parent folder. Were "logs" absent here, nothing would
  // be written and the next read would still give "".
  std::ofstream(log, std::ios::binary) << "line 1\nline \xC3\xA9\n";
  EXPECT_EQ(read_log_content(app).value_or("<error>"), "line 1\nline \xC3\xA9\n");
  ASSERT_TRUE(show_log_file(app));
  EXPECT_EQ(app.opened(), std::vector<std::string>{log.string()});

  // 0xFF cannot occur in UTF-8. One such byte after the two valid lines turns the whole read into
  // an error instead of giving partial text.
  std::ofstream(log, std::ios::binary | std::ios::app) << "\xFF";
  auto bad = read_log_content(app);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("failed to read log file: ")) << bad.error();

  app.fail_folder(platform::Folder::log, "no log folder");
  // The three commands pass this folder error on as it is; read_log_content does not put its own
  // "failed to read log file: " in front.
  const std::string locator = "failed to resolve app log dir: no log folder";
  EXPECT_EQ(get_log_path(app), Result<std::string>(std::unexpected(locator)));
  EXPECT_EQ(read_log_content(app), Result<std::string>(std::unexpected(locator)));
  EXPECT_EQ(show_log_file(app), Status(std::unexpected(locator)));
}

}  // namespace
}  // namespace zentrova::io
