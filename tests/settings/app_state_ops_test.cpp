/*
 * Tests how the built-in servers are merged into the stored configuration, once for each version
 * key. Every test runs the merge against a fake app and then looks at the stored lists, the reload
 * events, the log or the config file itself. A key equal to the stored one ends the work at once,
 * while a new key restores missing or changed built-in servers, stamps those with the current time
 * and is then stored in the settings. Time comes from a process-wide clock, so the fixture pins it
 * before each test and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/version.h"
#include "settings/app_state_ops.h"
#include "settings/builtin_servers.h"
#include "settings/server_config_store.h"
#include "settings/settings_fixture.h"

namespace zentrova::settings {
namespace {

using nlohmann::json;
using records::ImportServer;
using records::QuoteServer;
using zentrova::testing::LogCapture;
using zentrova::testing::names;

// The key of this release (the application version, "+", the build number) and the key of a later one.
const std::string kKey = std::string(kAppVersion) + "+" + std::string(kBuildNumber);
// Built from kKey, so it must stay below it: objects in one file are initialised in the order they
// are written.
const std::string kNextKey = "later+" + kKey;

// The merge stamps with the process clock; each test pins it.
class BundledServers : public zentrova::testing::SettingsTest {
 protected:
  BundledServers() { pin("2026-09-25T10:02:07.045Z"); }
  // The clock belongs to the process and not to the fixture, so it is taken out here to keep the
  // pinned time from reaching later tests.
  ~BundledServers() override { set_clock(nullptr); }
  // Installs a new clock object and keeps it in m_clock, so a later advance() acts on the clock
  // that is currently in use.
  void pin(const std::string& iso) {
    auto t = parse_rfc3339_utc(iso);
    m_clock = std::make_shared<ManualClock>(t);
    set_clock(m_clock);
  }
  // Expects exactly three fraction digits. In "2026-09-25T10:02:07.045Z" the first 19 characters
  // are read to the second, the dot is at index 19, and "045" from index 20 adds 45 ms. timegm
  // reads the fields as UTC, so the machine's time zone has no effect.
  static std::chrono::system_clock::time_point parse_rfc3339_utc(const std::string& iso) {
    std::tm tm{};
    strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    auto secs = std::chrono::system_clock::from_time_t(timegm(&tm));
    return secs + std::chrono::milliseconds(std::stoi(iso.substr(20, 3)));
  }
  // Returns the reload events recorded since the last clear_events(), so tests that run the merge
  // twice clear in between.
  std::vector<platform::RecordedEvent> reloads() const {
    std::vector<platform::RecordedEvent> out;
    for (const auto& e : app.events())
      if (e.name == "menu:servers-reload") out.push_back(e);
    return out;
  }
  std::shared_ptr<ManualClock> m_clock;
};

TEST_F(BundledServers, FirstStartAddsAllTenAndStoresTheKey) {
  EXPECT_EQ(bundled_servers_version_key(), kKey);
  ensure_bundled_servers_applied_for_version(app, kKey);
  auto builtin = default_server_config();
  auto quotes = read_servers(app);
  auto imports = read_import_servers(app);
  EXPECT_EQ(names(quotes), names(builtin.quote_servers));
  EXPECT_EQ(names(imports), names(builtin.import_servers));
  for (const auto& q : quotes) EXPECT_EQ(q.updated_at, "2026-09-25T10:02:07.045Z");
  for (const auto& h : imports) EXPECT_EQ(h.updated_at, "2026-09-25T10:02:07.045Z");
  // Both lists changed, yet a single reload event is expected. The ASSERT also protects the index
  // in the next line.
  ASSERT_EQ(reloads().size(), 1u);
  EXPECT_EQ(reloads()[0].payload_json, "null");
  EXPECT_EQ(read_settings(app).bundled_servers_version, kKey);
  EXPECT_EQ(json::parse(config_text())["settings"]["bundledServersVersion"], kKey) << "the key is in the file";
}

TEST_F(BundledServers, SameKeyTouchesNothing) {
  ensure_bundled_servers_applied_for_version(app, kKey);
  const std::string before = config_text();
  // The inode is compared as well as the text: a file replaced by an identical new one would have
  // the same text but normally another inode.
  struct stat st_before {};
  ASSERT_EQ(::stat(config_file().c_str(), &st_before), 0);
  app.clear_events();
  // Time moves on so that a server stamped again would show up as a changed file. The log capture
  // starts only now, which leaves out the lines of the first run.
  m_clock->advance(std::chrono::hours(24));
  LogCapture logs;
  ensure_bundled_servers_applied_for_version(app, kKey);
  struct stat st_after {};
  ASSERT_EQ(::stat(config_file().c_str(), &st_after), 0);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino);
  EXPECT_EQ(config_text(), before);
  EXPECT_TRUE(app.events().empty());
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
}

// Stored copies that differ from the built-in ones only by their update time stay as they are.
TEST_F(BundledServers, NewKeyLeavesUnchangedCopiesAndTheirTimes) {
  ensure_bundled_servers_applied_for_version(app, kKey);
  const auto quotes_before = read_servers(app);
  const auto imports_before = read_import_servers(app);
  app.clear_events();
  m_clock->advance(std::chrono::hours(24 * 30));
  LogCapture logs;
  ensure_bundled_servers_applied_for_version(app, kNextKey);
  EXPECT_EQ(read_servers(app), quotes_before) << "no copy re-stamped";
  EXPECT_EQ(read_import_servers(app), imports_before);
  EXPECT_TRUE(reloads().empty());
  // One write in total accounts for the new key. Writing either server list as well would raise
  // the count.
  EXPECT_TRUE(logs.matching("write_config_json: successfully wrote config").size() == 1u)
      << "only the settings with the new key are written";
  EXPECT_EQ(read_settings(app).bundled_servers_version, kNextKey);
}

TEST_F(BundledServers, NewKeyRestoresChangedAndDeletedBuiltInsOnly) {
  ensure_bundled_servers_applied_for_version(app, kKey);
  auto quotes = read_servers(app);
  // The user changes one built-in server, deletes another and adds one of their own.
  auto tradegate = std::find_if(quotes.begin(), quotes.end(), [](const auto& q) { return q.name == "DE-Tradegate"; });
  // The edits through this iterator must come before the erase below, which invalidates iterators
  // into the vector.
  tradegate->regex = "(?<price>\\d+)";
  tradegate->updated_at = "2026-09-26T08:00:00.000Z";
  quotes.erase(quotes.begin());  // "Yahoo Finance"
  // A copy of the last built-in server under a name that no built-in has, so the merge must treat
  // it as the user's own.
  QuoteServer mine = quotes.back();
  mine.name = "My Server";
  mine.updated_at = "2026-09-26T09:00:00.000Z";
  quotes.push_back(mine);
  ASSERT_TRUE(write_servers(app, quotes).has_value());
  const auto imports_before = read_import_servers(app);
  app.clear_events();
  // A third time, different from the first stamp and from the user's edits, so each updated_at
  // below shows who wrote it last.
  pin("2026-10-01T12:00:00.500Z");

  ensure_bundled_servers_applied_for_version(app, kNextKey);
  auto after = read_servers(app);
  // Seven built-in servers, less the deleted one, plus the user's own, make seven stored entries.
  // The merge keeps their order and appends "Yahoo Finance" as the eighth.
  ASSERT_EQ(names(after), (std::vector<std::string>{"DE-Tradegate", "Oanda FX to USD", "Oanda FX to BRL", "Yahoo Currencies",
                                                    "DE-Gettex", "DE-Onvista Anleihen", "My Server", "Yahoo Finance"}));
  EXPECT_EQ(after[0].regex, "(?<price>[\\d.,]+)") << "a changed copy is overwritten in its place";
  EXPECT_EQ(after[0].updated_at, "2026-10-01T12:00:00.500Z");
  EXPECT_EQ(after[1].updated_at, "2026-09-25T10:02:07.045Z") << "an unchanged copy keeps its time";
  EXPECT_EQ(after[6], mine);
  EXPECT_EQ(after[7].updated_at, "2026-10-01T12:00:00.500Z") << "a deleted built-in comes back at the end";
  EXPECT_EQ(read_import_servers(app), imports_before);
  EXPECT_EQ(reloads().size(), 1u);
}

// A stored list with an element that cannot be read: the merge adds what is missing and the element
// survives in the kept copy of the file; the other, unchanged list is not written.
TEST_F(BundledServers, FaultyStoredElementIsKeptAside) {
  write_config(R"({"quoteServers":[{"name":"Broken"}],"importServers":[{"name":7}]})");
  ensure_bundled_servers_applied_for_version(app, kKey);
  // Seven and three are exactly the built-in counts, so neither unreadable element is among the
  // servers read back.
  EXPECT_EQ(read_servers(app).size(), 7u);
  EXPECT_EQ(read_import_servers(app).size(), 3u);
  bool broken_kept = false, seven_kept = false;
  // The two elements may be in different kept files, so each flag collects its result over all of
  // them.
  for (const auto& p : siblings("zentrova-config.json.corrupt-")) {
    auto text = zentrova::testing::read_text(p);
    broken_kept = broken_kept || text.find("\"Broken\"") != std::string::npos;
    // The input above has no space after the colon but this search does, so it matches the
    // spaced-out form of the JSON.
    seven_kept = seven_kept || text.find("\"name\": 7") != std::string::npos;
  }
  EXPECT_TRUE(broken_kept);
  EXPECT_TRUE(seven_kept);
}

// A list stored as null is not treated as an empty one: nothing is added to it and no reload is
// sent. The key is stored all the same, so the merge counts as done for this version.
TEST_F(BundledServers, UnusableStoredListIsLeftAlone) {
  write_config(R"({"quoteServers":null,"importServers":null})");
  ensure_bundled_servers_applied_for_version(app, kKey);
  auto file = json::parse(config_text());
  EXPECT_TRUE(file["quoteServers"].is_null());
  EXPECT_TRUE(file["importServers"].is_null());
  EXPECT_TRUE(reloads().empty());
  EXPECT_EQ(file["settings"]["bundledServersVersion"], kKey);
}

TEST_F(BundledServers, UnresolvableFolderWritesNothingAndWarns) {
  app.fail_folder(platform::Folder::config, "no home");
  LogCapture logs;
  ensure_bundled_servers_applied_for_version(app, kKey);
  EXPECT_TRUE(reloads().empty());
  // The warning is matched with its full text, including the key and the folder error, and must
  // appear exactly once.
  EXPECT_EQ(logs.matching("[app_lib::app_state_ops][WARN] failed to persist bundledServersVersion=" + kKey +
                          " in settings: failed to resolve app config dir: no home")
                .size(),
            1u);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "config"));
}

}  // namespace
}  // namespace zentrova::settings
