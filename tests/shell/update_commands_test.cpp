/*
 * Sends update commands by name through the dispatcher and compares their parsed JSON replies with
 * a feed that the test itself controls. A loopback TLS server serves that feed and counts archive
 * downloads, while two scoped environment variables point the program at the server's certificate
 * and address. Each test fills the shared feed before it invokes a command.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "shell/command_table.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"
#include "support/tls_loopback_server.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;
using zentrova::testing::ScopedEnv;
using zentrova::testing::TempDir;
using zentrova::testing::TlsLoopbackServer;

// The update commands through the table, against a loopback feed. The test program is no installed
// copy of the application, so it is never the updater's own.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() : app(tmp.path()) {
    register_commands(dispatcher);
    // The feed is serialized when a request arrives, not here, so a test can change it between two
    // commands and the next one sees the change.
    server.on("/ztv/latest.json",
              [this](const httplib::Request&, httplib::Response& res) { res.set_content(feed.dump(), "application/json"); });
    server.on("/rel/zentrova-99.0.0-linux-x86_64.tar.xz", [this](const httplib::Request&, httplib::Response& res) {
      ++archive_requests;
      res.set_content("x", "application/octet-stream");
    });
  }

  // A refused command keeps its error text, while a reply of "null" parses to a JSON null and
  // counts as success.
  Result<json> invoke(const std::string& name, json args = json::object()) {
    auto reply = dispatcher.invoke(app, name, CommandArgs::json(std::move(args)));
    if (!reply) return fail(reply.error());
    return json::parse(*reply);
  }

  // Declaration order matters: the application is built from the folder's path, and the two
  // environment guards read the server's certificate file and URL, so each must come after what it
  // uses.
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app;
  Dispatcher dispatcher;
  TlsLoopbackServer server;
  ScopedEnv ca{"SSL_CERT_FILE", server.ca_file().string()};
  ScopedEnv feed_url{"ZENTROVA_UPDATE_FEED_URL", server.url("/ztv/latest.json")};
  json feed = json::object();
  std::atomic<int> archive_requests{0};
};

TEST_F(UpdateCommands, CheckOffersANewerReleaseThatThisCopyCannotInstall) {
  feed = {{"version", "99.0.0"},
          {"pub_date", "2026-10-01T08:00:00Z"},
          {"notes", "Line 1\nLine 2"},
          {"platforms",
           {{"linux-x86_64",
             {{"url", server.url("/rel/zentrova-99.0.0-linux-x86_64.tar.xz")}, {"signature", "c2ln"}, {"size", 1}}}}}};
  auto offer = invoke("check_for_updates");
  ASSERT_TRUE(offer) << offer.error();
  // Both sides are JSON objects with sorted keys, so the order written here has no effect on the
  // dumped text.
  EXPECT_EQ(offer->dump(), json({{"rid", "1"},
                                 {"currentVersion", "5.0.1"},
                                 {"version", "99.0.0"},
                                 {"date", "2026-10-01T08:00:00Z"},
                                 {"body", "Line 1\nLine 2"},
                                 {"rawJson", feed},
                                 {"selfUpdatable", false}})
                               .dump());

  auto install = invoke("download_and_install_update", {{"rid", "1"}});
  ASSERT_FALSE(install);
  EXPECT_TRUE(install.error().starts_with("this installation is not managed by the self-updater: ")) << install.error();
  EXPECT_EQ(archive_requests, 0) << "refused before any request";
  EXPECT_TRUE(app.events().empty());

  // With the feed at the running version, 5.0.1, there is nothing to offer, which is a null reply
  // and not an error.
  feed["version"] = "5.0.1";
  EXPECT_EQ(invoke("check_for_updates"), json(nullptr));
}

TEST_F(UpdateCommands, FeedMetadataIsNullRatherThanAnError) {
  feed = {{"version", "5.0.1"}, {"pub_date", "2026-10-01T08:00:00Z"}};
  EXPECT_EQ(invoke("get_release_feed_metadata"), json({{"version", "5.0.1"}, {"pubDate", "2026-10-01T08:00:00Z"}}));
  // Overrides the fixture's feed address until the end of the test with a path that has no
  // handler, so the server answers 404. The metadata command turns that into null, the check below
  // reports it.
  ScopedEnv gone{"ZENTROVA_UPDATE_FEED_URL", server.url("/missing.json")};
  EXPECT_EQ(invoke("get_release_feed_metadata"), json(nullptr));
  auto check = invoke("check_for_updates");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "release feed answered HTTP 404 Not Found for '" + server.url("/missing.json") + "'");
}

}  // namespace
}  // namespace zentrova::shell
