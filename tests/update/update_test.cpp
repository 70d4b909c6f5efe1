/*
 * Exercises the updater from release feed to swapped installation, with real HTTPS requests to a
 * loopback server and freshly made signing keys. The fixture points the feed address, the CA file
 * and the trusted key at itself through environment variables; publish() then signs an archive,
 * serves it and rewrites the feed. Tests either hand the resulting offer straight to
 * install_release, or go through check_release_feed, which stores the offer under a rid that
 * download_and_install_update later looks up. Failure cases compare the error text and, for
 * installs, the folder tree before and after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "release_fixture.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"
#include "support/tls_loopback_server.h"
#include "update/feed.h"
#include "update/self_update.h"

namespace zentrova::update {
namespace {

using namespace testing;
using nlohmann::json;
using zentrova::testing::ScopedEnv;
using zentrova::testing::TempDir;
using zentrova::testing::TlsLoopbackServer;

// Everything under a folder, as relative path to content (folders as "<dir>").
Tree listing(const fs::path& dir) {
  Tree out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_directory() ? "<dir>" : read_text(e.path());
  }
  return out;
}

// An application, a loopback HTTPS server trusted through SSL_CERT_FILE, an owned installation of
// 5.0.1 in apps/zentrova, and a minisign key trusted through the environment.
class Updater : public ::testing::Test {
 protected:
  Updater() : app(tmp.path() / "app") {
    key = make_minisign_key(tmp.path() / "key");
    // The key is made in the body, after the member initialisers have run, so its environment
    // variable sits in an optional that is filled once the key text exists.
    key_env.emplace(std::string(kUpdatePubkeyEnv), key.key_text());
    fs::create_directories(tmp.path() / "out");
    root = tmp.path() / "apps" / "zentrova";
    write_tree(root, release_tree("5.0.1"));
    // The handler reads `feed` when a request comes in, so a test changes what is served by
    // assigning the member and need not register the route again.
    server.on("/ztv/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++feed_requests;
      res.set_content(feed.dump(), "application/json");
    });
  }

  // Publishes `tree` as release `version` (archive and signature served) and answers the offer.
  OfferedUpdate publish(const std::string& version, const Tree& tree) {
    const std::string name = "zentrova-" + version + "-linux-x86_64.tar.xz";
    const fs::path archive = pack_release(tmp.path() / "out", name, tree);
    OfferedUpdate offer{version, server.url("/rel/" + name), base64(minisign_sign(key, archive)), std::nullopt};
    // The archive bytes are copied into the handler; a later change to the file on disk does not
    // alter the download.
    server.on("/rel/" + name, [this, body = read_text(archive)](const httplib::Request&, httplib::Response& res) {
      ++archive_requests;
      res.set_content(body, "application/octet-stream");
    });
    feed = {{"version", version},
            {"pub_date", "2026-10-01T08:00:00Z"},
            {"notes", "Fixes"},
            {"platforms", {{"linux-x86_64", {{"url", offer.url}, {"signature", offer.signature}}}}}};
    return offer;
  }

  std::vector<ReleasePublicKey> keys() {
    auto k = trusted_release_keys();
    EXPECT_TRUE(k) << k.error();
    return k ? *k : std::vector<ReleasePublicKey>{};
  }

  // Declaration order matters: app lives inside tmp, and both address variables ask the server for
  // its file and URL, so tmp must come before app, and server before ca and feed_env. Destruction
  // runs the other way round.
  TempDir tmp;
  zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<Context>> app;
  TlsLoopbackServer server;
  ScopedEnv ca{"SSL_CERT_FILE", server.ca_file().string()};
  ScopedEnv feed_env{std::string(kUpdateFeedUrlEnv), server.url("/ztv/latest.json")};
  MinisignKey key;
  std::optional<ScopedEnv> key_env;
  fs::path root;
  json feed = json::object();
  std::atomic<int> feed_requests{0}, archive_requests{0};
};

TEST_F(Updater, CheckComparesTheFeedWithTheRunningVersion) {
  publish("5.1.0", release_tree("5.1.0"));
  const json with_entry = feed;
  struct Case {
    std::string version;
    bool linux_entry;
    bool offered;
    std::optional<std::string> error;
  };
  // Numbers compare as numbers, so 5.0.10 is above 5.0.1, while 5.0.1-rc.1 ranks below its own
  // release. A newer version without an entry for this platform is no offer rather than an error;
  // a version that does not parse is an error.
  const std::vector<Case> cases = {
      {"5.1.0", true, true, std::nullopt},
      {"5.0.10", true, true, std::nullopt},
      {"5.0.1", true, false, std::nullopt},
      {"5.0.1-rc.1", true, false, std::nullopt},
      {"5.0.0", true, false, std::nullopt},
      {"9.0.0", false, false, std::nullopt},
      {"v5.1.0", true, false, "invalid version 'v5.1.0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    feed = with_entry;
    feed["version"] = c.version;
    // The entry itself stays valid and is only filed under another platform, so its key alone
    // decides.
    if (!c.linux_entry) feed["platforms"] = {{"darwin-aarch64", with_entry["platforms"]["linux-x86_64"]}};
    auto r = check_release_feed(app, "5.0.1", true);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // Two layers: the outer result tells whether the check worked, the inner optional whether
    // there is something newer.
    ASSERT_EQ(r->has_value(), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ((*r)->current_version, "5.0.1");
    EXPECT_EQ((*r)->version, c.version);
    EXPECT_EQ((*r)->date, "2026-10-01T08:00:00Z");
    EXPECT_EQ((*r)->body, "Fixes");
    EXPECT_EQ((*r)->raw_json.value, feed);
    EXPECT_TRUE((*r)->self_updatable);
    // The offers map is shared state behind this mutex; the rid handed to the caller must lead to
    // the same offer there.
    std::lock_guard lock(app.updater_state().mutex);
    EXPECT_EQ(app.updater_state().offers.at((*r)->rid).version, c.version);
  }
}

TEST_F(Updater, FeedAndMetadataFailures) {
  struct Case {
    std::string body;
    std::string error;
  };
  // A version of blanks counts as missing. The last body has a signature, so its plain http
  // address is what gets it refused.
  const std::vector<Case> cases = {
      {"[1]", "release feed is not a JSON object: array"},
      {"{", "release feed is not a JSON object: not JSON"},
      {R"({"version":"  "})", "release feed has no version"},
      {R"({"version":"5.2.0","platforms":{"linux-x86_64":{"url":"http://x/a.tar.xz","signature":"c2ln"}}})",
       "release feed entry linux-x86_64 needs an https url and a signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parse_release_feed(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }

  // Metadata reading trims both fields, and turns an empty date into no date.
  feed = {{"version", " 5.0.1 "}, {"pub_date", " 2026-10-01T08:00:00Z "}};
  EXPECT_EQ(read_release_feed_metadata(app), (records::ReleaseFeedMetadata{"5.0.1", "2026-10-01T08:00:00Z"}));
  feed = {{"version", "5.0.1"}, {"pub_date", ""}};
  EXPECT_EQ(read_release_feed_metadata(app), (records::ReleaseFeedMetadata{"5.0.1", std::nullopt}));
  // This reader turns failures into nullopt where check_release_feed reports the reason: the
  // missing page below gives nullopt from one and the HTTP 404 text from the other.
  feed = json::array();
  EXPECT_EQ(read_release_feed_metadata(app), std::nullopt);
  {
    ScopedEnv missing{std::string(kUpdateFeedUrlEnv), server.url("/nothing.json")};
    EXPECT_EQ(read_release_feed_metadata(app), std::nullopt);
    auto r = check_release_feed(app, "5.0.1", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "release feed answered HTTP 404 Not Found for '" + server.url("/nothing.json") + "'");
  }
  ScopedEnv plain{std::string(kUpdateFeedUrlEnv), "http://127.0.0.1:1/ztv/latest.json"};
  EXPECT_EQ(update_feed_url().error(),
            "ZENTROVA_UPDATE_FEED_URL must be an https address: http://127.0.0.1:1/ztv/latest.json");
}

// A redirect must not take the feed off https; one that stays on https is followed.
TEST_F(Updater, FeedRedirectsOffHttpsAreRefused) {
  publish("5.2.0", release_tree("5.2.0"));
  // The plain server offers the very same valid feed, so a refusal can come only from the change
  // of scheme and not from a missing or broken page.
  TlsLoopbackServer plain(TlsLoopbackServer::Scheme::http);
  plain.on("/latest.json", 200, feed.dump(), "application/json");
  // Both redirect handlers capture by reference, and `plain` is local: these routes may be
  // requested only while this test body runs.
  server.on("/to-plain.json",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/latest.json")); });
  server.on("/to-https.json",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/ztv/latest.json")); });
  {
    ScopedEnv moved{std::string(kUpdateFeedUrlEnv), server.url("/to-plain.json")};
    auto r = check_release_feed(app, "5.0.1", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "release feed request failed for '" + server.url("/to-plain.json") +
                             "': refused a redirect from https to a plain address");
  }
  ScopedEnv moved{std::string(kUpdateFeedUrlEnv), server.url("/to-https.json")};
  auto r = check_release_feed(app, "5.0.1", true);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
}

TEST_F(Updater, OnlyTheUpdatersOwnInstallationIsReplaced) {
  ASSERT_EQ(owned_install_root(root / "bin/zentrova"), root);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string because;
  };
  // Each change breaks one condition of ownership: a readable marker, a marker naming the
  // self-updater for this platform, and no entry beyond the release layout.
  const std::vector<Case> cases = {
      {"no marker", [&] { fs::remove(root / "zentrova-install.json"); },
       "no readable zentrova-install.json in '" + root.string() + "'"},
      {"marker of a package",
       [&] { write_text(root / "zentrova-install.json", R"({"owner":"dpkg","platform":"linux-x86_64"})"); },
       "zentrova-install.json in '" + root.string() + "' does not name the self-updater for linux-x86_64"},
      {"a shared prefix", [&] { write_text(root / "include/zlib.h", "x"); },
       "'" + root.string() + "' holds 'include' beyond the release layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a fresh tree keeps the damage of one case out of the next, where it could
    // trigger a different refusal first.
    fs::remove_all(root);
    write_tree(root, release_tree("5.0.1"));
    c.change();
    auto r = owned_install_root(root / "bin/zentrova");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "this installation is not managed by the self-updater: " + c.because);
  }
  // The last case left an include folder behind, which has to go so that the ownership check below
  // meets an otherwise valid tree.
  fs::remove_all(root);
  write_tree(root, release_tree("5.0.1"));
  // A program outside bin/, reached through a link: its real path decides.
  write_text(tmp.path() / "elsewhere/zentrova", "x");
  fs::create_symlink(tmp.path() / "elsewhere/zentrova", tmp.path() / "link");
  // The message names the link's target, not the link, and complains about the missing bin folder.
  EXPECT_EQ(owned_install_root(tmp.path() / "link").error(), "this installation is not managed by the self-updater: '" +
                                                                 (tmp.path() / "elsewhere/zentrova").string() +
                                                                 "' is not <root>/bin/zentrova");
  // A folder of another user (only an administrator can hand one over).
  if (::chown(root.c_str(), 4242, 4242) == 0) {
    // Only the root folder changes hands, not the files in it, so its owner alone is enough for
    // the refusal.
    EXPECT_EQ(owned_install_root(root / "bin/zentrova").error(),
              "this installation is not managed by the self-updater: '" + root.string() + "' belongs to another user");
    ASSERT_EQ(::chown(root.c_str(), ::geteuid(), ::getegid()), 0);
  }
}

TEST_F(Updater, InstallSwapsTheVerifiedReleaseIn) {
  const Tree next = release_tree("5.1.0");
  OfferedUpdate offer = publish("5.1.0", next);
  std::vector<std::pair<std::string, json>> events;
  auto r = install_release(app, offer, root, keys(), [&](records::UpdateDownloadStage e, const json& d) {
    events.emplace_back(records::to_value(e).get<std::string>(), d);
  });
  ASSERT_TRUE(r) << r.error();

  Tree want;
  for (const auto& [rel, content] : next) want[rel] = content;
  Tree got;
  for (const auto& [rel, content] : listing(root))
    if (content != "<dir>") got[rel] = content;
  EXPECT_EQ(got, want);
  // File contents say nothing about modes: a program unpacked without its execute bit would pass
  // the comparison above.
  EXPECT_EQ(fs::status(root / "bin/zentrova").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The old installation waits beside the new one; nothing else was left behind.
  EXPECT_EQ(read_text(root.string() + ".previous/bin/zentrova"), "#!/bin/sh\necho 5.0.1\n");
  std::set<std::string> siblings;
  for (const auto& e : fs::directory_iterator(root.parent_path())) siblings.insert(e.path().filename().string());
  EXPECT_EQ(siblings, (std::set<std::string>{"zentrova", "zentrova.previous"}));

  // Events: started with the size, progress chunks adding up to it, finished last.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().first, "started");
  const std::uint64_t size = fs::file_size(tmp.path() / "out/zentrova-5.1.0-linux-x86_64.tar.xz");
  EXPECT_EQ(events.front().second, (json{{"contentLength", size}}));
  std::uint64_t sum = 0;
  // Leaves out the first and last event, which are checked on their own: with five events it looks
  // at 1, 2 and 3.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "progress");
    sum += events[i].second["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, size);
  EXPECT_EQ(events.back(), (std::pair<std::string, json>{"finished", json::object()}));

  // The next start removes the predecessor.
  remove_previous_install(root / "bin/zentrova");
  EXPECT_FALSE(fs::exists(root.string() + ".previous"));
  EXPECT_TRUE(owned_install_root(root / "bin/zentrova"));
}

TEST_F(Updater, AFailedInstallLeavesTheInstallationAsItWas) {
  const Tree before = listing(root);
  // Both trees lack one file but are packed and signed properly, so they pass the signature check
  // and must be caught by the layout checks after unpacking.
  Tree no_marker = release_tree("5.1.0");
  no_marker.erase("zentrova-install.json");
  Tree no_program = release_tree("5.1.0");
  no_program.erase("bin/zentrova");

  struct Case {
    const char* name;
    std::function<OfferedUpdate()> offer;
    std::string error;
  };
  // Offers are built by functions, not up front, because each publish() serves its archive under
  // the same name and would replace the one before.
  const std::vector<Case> cases = {
      {"unpacked without a marker", [&] { return publish("5.1.0", no_marker); },
       "the update archive has no release layout: no readable zentrova-install.json in '"},
      {"unpacked without the program", [&] { return publish("5.1.0", no_program); },
       "the update archive has no program bin/zentrova"},
      {"archive altered on the server",
       [&] {
         auto o = publish("5.1.0", release_tree("5.1.0"));
         // The offer is signed for the archive as packed, then the same route serves it with one
         // byte more, so the signature no longer fits what is downloaded.
         server.on("/rel/zentrova-5.1.0-linux-x86_64.tar.xz", 200,
                   read_text(tmp.path() / "out/zentrova-5.1.0-linux-x86_64.tar.xz") + "x");
         return o;
       },
       "update signature verification failed"},
      {"not found",
       [&] {
         auto o = publish("5.1.0", release_tree("5.1.0"));
         o.url = server.url("/rel/gone.tar.xz");
         return o;
       },
       "update download answered HTTP 404 Not Found for '"},
      {"plain http",
       [&] {
         auto o = publish("5.1.0", release_tree("5.1.0"));
         o.url = "http://127.0.0.1:1/a.tar.xz";
         return o;
       },
       "update download must use https: http://127.0.0.1:1/a.tar.xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install_release(app, c.offer(), root, keys(), {});
    ASSERT_FALSE(r);
    // Compared by prefix, as some messages go on with a path or address that differs by run.
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(listing(root), before);
    std::set<std::string> siblings;
    for (const auto& e : fs::directory_iterator(root.parent_path())) siblings.insert(e.path().filename().string());
    EXPECT_EQ(siblings, (std::set<std::string>{"zentrova"})) << "no partial download or unpacked folder stays";
  }
}

TEST_F(Updater, TheCommandRefusesBeforeAnyRequest) {
  auto unknown = download_and_install_update(app, "7", root / "bin/zentrova");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no update offered under rid '7'");

  publish("5.1.0", release_tree("5.1.0"));
  // The check is what registers the offer; publish() alone does not touch the app.
  auto offer = check_release_feed(app, "5.0.1", true);
  ASSERT_TRUE(offer && offer->has_value());
  const std::string rid = (*offer)->rid;
  // Without its marker the folder is no longer the updater's own. The refusal has to come before
  // the download, which the count of archive requests proves.
  fs::remove(root / "zentrova-install.json");
  auto refused = download_and_install_update(app, rid, root / "bin/zentrova");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("this installation is not managed by the self-updater: ")) << refused.error();
  EXPECT_EQ(archive_requests, 0);

  write_tree(root, release_tree("5.0.1"));
  app.clear_events();
  // The same rid still works, so a refusal over the installation does not use up the offer; the
  // completed install does, as the last check shows.
  auto installed = download_and_install_update(app, rid, root / "bin/zentrova");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(root / "bin/zentrova"), "#!/bin/sh\necho 5.1.0\n");
  auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "updater:download");
  EXPECT_EQ(json::parse(events.front().payload_json)["event"], "started");
  EXPECT_EQ(json::parse(events.back().payload_json), (json{{"event", "finished"}, {"data", json::object()}}));
  // The offer is spent.
  EXPECT_EQ(download_and_install_update(app, rid, root / "bin/zentrova").error(),
            "no update offered under rid '" + rid + "'");
}

}  // namespace
}  // namespace zentrova::update
