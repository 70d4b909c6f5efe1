// Launch arguments, the portfolio URLs of open-document requests, and the second-launch message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless_platform.h"
#include "session/lifecycle.h"
#include "shell/app.h"
#include "shell/open_requests.h"
#include "shell/second_launch.h"
#include "settings/settings_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

// Follows a request to open a portfolio from its raw form to its effect on a running program. The
// first tests call plain functions that pick a path out of URLs, split arguments, and turn a
// launch into JSON and back. The fixture tests pass arguments or URLs to the two handlers of a
// real App on a headless platform, then read the active portfolio, recorded events and window
// state. The fixture makes its portfolios first and clears their traces, so what a test sees comes
// from its own request.
TEST(OpenRequests, TheFirstQualifyingUrlNamesThePortfolio) {
  struct Case {
    std::vector<std::string> urls;
    std::optional<std::string> path;
  };
  // The name is judged after percent-decoding and without regard to case: "a.%7Atvdb" decodes to
  // "a.ztvdb" and qualifies, while the undecodable byte in "a.zt%FFvdb" spoils the extension. A
  // URL that does not qualify is passed over, so the list goes on to the next one; of two that
  // qualify, the earlier wins.
  const Case cases[] = {
      {{"file:///home/u/Depot.ztvdb"}, "/home/u/Depot.ztvdb"},
      {{"file:///home/u/My%20Depot.ztvdb"}, "/home/u/My Depot.ztvdb"},
      {{"file:///data/report.pdf", "file:///data/CAPS.ZTVDB"}, "/data/CAPS.ZTVDB"},
      {{"file:///data/first.ztvdb", "file:///data/second.ztvdb"}, "/data/first.ztvdb"},
      {{"file://localhost/data/a.ztvdb"}, "/data/a.ztvdb"},
      {{"file://LocalHost/data/a.ztvdb"}, "/data/a.ztvdb"},
      {{"file://fileserver/data/a.ztvdb"}, std::nullopt},
      {{"file://fileserver/data/a.ztvdb", "file:///data/b.ztvdb"}, "/data/b.ztvdb"},
      {{"file:a.ztvdb"}, std::nullopt},                  // opaque: no path segments
      {{"mailto:someone@example.org"}, std::nullopt},
      {{"file:///data/.ztvdb"}, std::nullopt},           // a name that is only a dot and the extension
      {{"file:///data/a.ztvdb.bak"}, std::nullopt},      // a backup copy
      {{"file:///data/ztvdb"}, std::nullopt},
      {{"file:///data/a.ztvdb/"}, std::nullopt},         // a folder
      {{"file://localhost"}, std::nullopt},
      {{"file:///data/a.%7Atvdb"}, "/data/a.ztvdb"},     // the extension itself encoded
      {{"file:///data/caf%C3%A9.ztvdb"}, "/data/caf\xC3\xA9.ztvdb"},
      {{"file:///data/bad%FF.ztvdb"}, "/data/bad\xEF\xBF\xBD.ztvdb"},  // replaced, still opened
      {{"file:///data/a.zt%FFvdb"}, std::nullopt},       // an extension that is not UTF-8
      {{"file:///data/100%.ztvdb"}, "/data/100%.ztvdb"},  // a stray percent sign stays
      {{"file:///data/a.ztvdb?x=1#top"}, "/data/a.ztvdb"},
      {{"file:///data/a%2Fb.ztvdb"}, "/data/a/b.ztvdb"},
      {{"http://localhost/data/a.ztvdb"}, "/data/a.ztvdb"},  // the scheme is not looked at
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The case with no URLs has no front element to print, so the label needs its own text.
    EXPECT_EQ(portfolio_path_from_urls(c.urls), c.path) << (c.urls.empty() ? "(none)" : c.urls.front());
  }
}

TEST(OpenRequests, FileUrlsAreSplitFromTheCommandLine) {
  // "file:x" lands among the URLs although it could never name a portfolio: the split goes by the
  // prefix alone and leaves that judgement to portfolio_path_from_urls. The plain "b.ztvdb" stays
  // behind as the value of --file, and both lists keep the original order.
  const std::vector<std::string> args{"/usr/bin/zentrova", "file:///a/One.ztvdb", "--file", "b.ztvdb", "file:x", "--update"};
  auto split = split_launch_arguments(args);
  EXPECT_EQ(split.urls, (std::vector<std::string>{"file:///a/One.ztvdb", "file:x"}));
  EXPECT_EQ(split.command_line, (std::vector<std::string>{"/usr/bin/zentrova", "--file", "b.ztvdb", "--update"}));

  // The program path stays the program path, whatever it is called.
  const std::vector<std::string> odd{"file:zentrova"};
  EXPECT_EQ(split_launch_arguments(odd).command_line, odd);
}

TEST(SecondLaunchMessage, RoundTripsAndRefusesMalformedLines) {
  // JSON text must be valid UTF-8, which the lone byte FF is not. The blanks around the folder
  // check that the message carries it untouched; trimming happens later, in handle_second_launch.
  SecondLaunch launch{{"/usr/bin/zentrova", "--file", "Depot \xC3\xA4.ztvdb", "bad\xFF"}, " /home/u/dir "};
  auto line = second_launch_to_json(launch);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = second_launch_from_json(line);
  ASSERT_TRUE(back) << back.error();
  // The invalid byte comes back as U+FFFD, the three bytes EF BF BD, so such an argument does not
  // survive byte for byte while valid UTF-8 does.
  EXPECT_EQ(back->args,
            (std::vector<std::string>{"/usr/bin/zentrova", "--file", "Depot \xC3\xA4.ztvdb", "bad\xEF\xBF\xBD"}));
  EXPECT_EQ(back->cwd, " /home/u/dir ");

  // In order: no text, not an object, no cwd, an argument that is not a string, args that is not
  // an array, and JSON that is cut off.
  for (const char* bad :
       {"", "[]", "{\"args\":[]}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":\"x\",\"cwd\":\"/\"}", "{"}) {
    EXPECT_FALSE(second_launch_from_json(bad)) << bad;
  }
}

TEST(SecondLaunchMessage, ConfigurationFoldersHaveTheirOwnInstance) {
  // The key must depend on the folder alone, or a second launch with the same configuration would
  // not find the first.
  EXPECT_EQ(instance_key("/home/u/.config/org.zentrova.app"), instance_key("/home/u/.config/org.zentrova.app"));
  EXPECT_NE(instance_key("/home/u/.config/org.zentrova.app"), instance_key("/tmp/t1/config/org.zentrova.app"));
  EXPECT_EQ(instance_key("/x").size(), 16u);
}

}  // namespace
}  // namespace zentrova::shell

namespace zentrova::shell {
namespace {

// The handlers on a program of their own: what a second launch changes, and what it leaves alone.
class SecondLaunchHandler : public ::testing::Test {
 protected:
  SecondLaunchHandler() {
    // App takes ownership of the platform, so the plain pointer is fetched before the move and is
    // good only as long as app lives.
    auto headless = std::make_unique<platform::HeadlessPlatform>(dir / "root");
    platform = headless.get();
    app = std::make_unique<App>(std::move(headless));
    std::filesystem::create_directories(dir / "docs");
    for (const char* name : {"A.ztvdb", "B.ztvdb"}) {
      // The answer must be queued before new_portfolio asks for a path. Two portfolios exist so
      // that a test can switch from one to the other.
      platform->queue_answer((dir / "docs" / name).string());
      EXPECT_TRUE(session::new_portfolio(*app));
    }
    (void)platform->hide_window();
    // Comes after the set-up and the hiding, so that events and visibility seen later stem from
    // the request under test.
    platform->clear_events();
  }
  std::string active() { return session::get_portfolio_path(*app).value_or("(none)"); }

  testing::TempDir dir;
  platform::HeadlessPlatform* platform = nullptr;
  std::unique_ptr<App> app;
};

TEST_F(SecondLaunchHandler, OpensTheFileAgainstTheTrimmedWorkingFolderAndRaisesTheWindow) {
  const std::string docs = (dir / "docs").string();
  const std::vector<std::string> args{"/usr/bin/zentrova", "--file", "A.ztvdb", "--update"};
  // The relative "A.ztvdb" is joined to this folder, so blanks left on either end would give a
  // path that does not exist. The em space shows that trimming covers Unicode white space, not
  // just ASCII.
  handle_second_launch(*app, args, " \t" + docs + "\n\xE2\x80\x83");  // an em space at the end
  EXPECT_EQ(active(), docs + "/A.ztvdb");
  // Comparing the whole list also shows that --update, sent along with the file, adds no event of
  // its own.
  EXPECT_EQ(platform->events(), (std::vector<platform::RecordedEvent>{{"menu:portfolio-changed", "null"}}));
  EXPECT_TRUE(platform->window().visible);
  EXPECT_TRUE(platform->window().focused);

  // A document URL goes the same way.
  platform->clear_events();
  // The first URL has the wrong extension and is skipped without stopping the request.
  const std::vector<std::string> urls{"file:///nowhere/report.pdf", "file://" + docs + "/B.ztvdb"};
  handle_open_document_request(*app, urls);
  EXPECT_EQ(active(), docs + "/B.ztvdb");
  EXPECT_EQ(platform->events().size(), 1u);
}

TEST_F(SecondLaunchHandler, LaunchesWithoutAFileOrThatDoNotParseChangeNothing) {
  const std::string before = active();
  const std::vector<std::vector<std::string>> launches{
      {"/usr/bin/zentrova"},
      {"/usr/bin/zentrova", "--update"},
      {"/usr/bin/zentrova", "--file"},  // missing value: logged
      {"/usr/bin/zentrova", "report.pdf"},
  };
  for (const auto& args : launches) {
    // The folder is a real one holding portfolios, so it is the arguments alone that keep anything
    // from opening.
    handle_second_launch(*app, args, (dir / "docs").string());
    EXPECT_EQ(active(), before) << args.back();
    EXPECT_TRUE(platform->events().empty()) << args.back();
    EXPECT_FALSE(platform->window().visible) << args.back();
  }
  handle_open_document_request(*app, std::vector<std::string>{"file:///docs/A.ztvdb.bak"});
  EXPECT_TRUE(platform->events().empty());
}

// A request naming a file that is not there is logged and refused before anything is recorded: the
// active portfolio, the settings and the window stay as they were, and no event tells the page to
// reload.
TEST_F(SecondLaunchHandler, AFileThatDoesNotExistChangesNothing) {
  const std::string docs = (dir / "docs").string();
  const std::string before = active();
  // Compared as a whole after the request, so a change to a setting not named here would show as
  // well.
  const auto settings_before = settings::read_settings(*app);
  struct Case {
    std::string name;
    std::function<void()> request;
    std::string line;
  };
  // The path appears twice in a line, once for the request and once in the reason. It is the
  // resolved path: joined to the working folder for the launch, and with %20 decoded for the URL.
  const Case cases[] = {
      {"second launch, relative",
       [&] {
         handle_second_launch(*app, std::vector<std::string>{"/usr/bin/zentrova", "--file", "Gone.ztvdb"}, docs);
       },
       "failed to handle single-instance portfolio open request '" + docs +
           "/Gone.ztvdb': portfolio file does not exist: " + docs + "/Gone.ztvdb"},
      {"document URL",
       [&] { handle_open_document_request(*app, std::vector<std::string>{"file://" + docs + "/No%20Such.ztvdb"}); },
       "failed to handle native portfolio open request '" + docs +
           "/No Such.ztvdb': portfolio file does not exist: " + docs + "/No Such.ztvdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case and before the request runs, so a line logged by the previous
    // case cannot satisfy this one.
    testing::LogCapture logs;
    c.request();
    EXPECT_TRUE(logs.has(spdlog::level::err, c.line)) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(active(), before);
    EXPECT_EQ(settings::read_settings(*app), settings_before);
    EXPECT_TRUE(platform->events().empty());
    EXPECT_FALSE(platform->window().visible);
  }
}

}  // namespace
}  // namespace zentrova::shell
