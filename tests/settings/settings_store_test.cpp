#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "records/server_records.h"
#include "settings/app_state_ops.h"
#include "settings/server_config_store.h"
#include "settings/settings_fixture.h"
#include "support/reporting_child.h"

namespace zentrova::settings {
namespace {

using nlohmann::json;
using zentrova::testing::LogCapture;
using zentrova::testing::read_text;
using zentrova::testing::write_text;

class SettingsStore : public zentrova::testing::SettingsTest {};

// What get_settings answers for each kind of stored file.
TEST_F(SettingsStore, ReadsEachKindOfFile) {
  AppSettings de = default_app_settings();
  de.locale = "de-DE";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file
    AppSettings want;
    std::string warning;              // a warning line expected to contain this, or empty
  };
  const Case cases[] = {
      {"missing file", std::nullopt, default_app_settings(), ""},
      {"empty file", "", default_app_settings(), "is empty"},
      {"garbage", "{not json", default_app_settings(), "is not valid JSON"},
      {"array at the top", "[1,2]", default_app_settings(), "does not hold a JSON object"},
      {"settings not an object", R"({"settings":[1]})", default_app_settings(), "stored settings are not an object"},
      {"empty settings", R"({"settings":{}})", default_app_settings(), ""},
      {"only locale", R"({"settings":{"locale":"de-DE"}})", de, ""},
      {"unknown settings key", R"({"settings":{"locale":"de-DE","colour":"red"}})", de, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zentrova::testing::HeadlessApp<Context> app(tmp.path());  // each case starts a fresh application
    std::filesystem::remove(config_file());
    if (c.file) write_config(*c.file);
    LogCapture logs;
    EXPECT_EQ(get_settings(app), c.want);
    EXPECT_EQ(logs.matching("[app_lib::settings_store][INFO] read_settings: successfully loaded settings file '" +
                            config_file().string() + "'")
                  .size(),
              1u);
    auto warnings = logs.matching("][WARN] ");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(std::filesystem::exists(config_file()), c.file.has_value()) << "a read never writes";
  }
}

// One value that does not fit its field costs only that field, with a warning naming it; the next
// write keeps every other stored value.
TEST_F(SettingsStore, MisfitStoredValueFallsBackAloneAndIsNamed) {
  struct Case {
    std::string key;
    std::string value;
    std::function<void(const AppSettings&)> check;
  };
  const Case cases[] = {
      {"appWindowWidth", "800.5", [](const AppSettings& s) { EXPECT_FALSE(s.app_window_width.has_value()); }},
      {"locale", "null", [](const AppSettings& s) { EXPECT_EQ(s.locale, ""); }},
      {"proxyEnabled", R"("true")", [](const AppSettings& s) { EXPECT_FALSE(s.proxy_enabled); }},
      {"recentPortfolios", "7", [](const AppSettings& s) { EXPECT_EQ(s.recent_portfolios, std::vector<std::string>{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    zentrova::testing::HeadlessApp<Context> app(tmp.path());  // each case starts a fresh application
    json settings = {{"locale", "fr-FR"},
                     {"proxyUrl", "http://proxy.local:3128"},
                     {"recentPortfolios", {"/a.ztvdb", "/b.ztvdb"}},
                     {"appWindowHeight", 700}};
    settings[c.key] = json::parse(c.value);
    write_config(json{{"settings", settings}}.dump());
    LogCapture logs;
    AppSettings s = read_settings(app);
    c.check(s);
    if (c.key != "locale") {
      EXPECT_EQ(s.locale, "fr-FR");
    }
    EXPECT_EQ(s.proxy_url, "http://proxy.local:3128");
    if (c.key != "recentPortfolios") {
      EXPECT_EQ(s.recent_portfolios, (std::vector<std::string>{"/a.ztvdb", "/b.ztvdb"}));
    }
    EXPECT_EQ(s.app_window_height, 700u);
    auto warnings = logs.matching("[app_lib::settings_store][WARN] read_settings: stored setting `" + c.key + "`");
    EXPECT_EQ(warnings.size(), 1u);

    AppSettings changed = s;
    changed.last_server_name = "DE-Tradegate";
    ASSERT_TRUE(write_settings(app, changed).has_value());
    auto stored = json::parse(config_text())["settings"];
    EXPECT_EQ(stored["proxyUrl"], "http://proxy.local:3128");
    EXPECT_EQ(stored["appWindowHeight"], 700);
  }
}

TEST_F(SettingsStore, SaveWritesTheWholeSettingsObjectAndKeepsOtherKeys) {
  write_config(R"({"zeta":{"b":1,"a":2},"settings":{"locale":"de-DE","legacyKey":5},"quoteServers":[]})");
  AppSettings s = read_settings(app);
  s.portfolio_zoom_pct = 120;
  s.portfolio_column_widths_pct = std::map<std::string, double>{{"price", 20}, {"name", 40}};
  LogCapture logs;
  auto saved = save_settings(app, s);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, s);
  EXPECT_EQ(logs.matching("[app_lib::settings_store][INFO] write_config_json: successfully wrote config").size(), 1u);
  EXPECT_EQ(logs.matching("[app_lib::app_state_ops][INFO] save_settings: successfully saved settings file '" +
                          config_file().string() + "'")
                .size(),
            1u);

  const std::string text = config_text();
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 18), "{\n  \"quoteServers\"");
  auto file = json::parse(text);
  EXPECT_EQ(file["zeta"], json::parse(R"({"a":2,"b":1})"));
  EXPECT_EQ(file["quoteServers"], json::array());
  std::vector<std::string> keys;
  for (auto it = file["settings"].begin(); it != file["settings"].end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want{"appWindowHeight",
                                      "appWindowWidth",
                                      "autoMirrorClearingTransaction",
                                      "bundledServersVersion",
                                      "disableIntradayQuoteStorage",
                                      "lastHistoricalImportServerName",
                                      "lastPortfolioPath",
                                      "lastServerName",
                                      "locale",
                                      "macInstallerLicenseAccepted",
                                      "macReleaseNotesShown",
                                      "portfolioChartDefaultRange",
                                      "portfolioColumnOrder",
                                      "portfolioColumnWidthsPct",
                                      "portfolioPanelSplitPct",
                                      "portfolioSortColumn",
                                      "portfolioSortDirection",
                                      "portfolioZoomPct",
                                      "proxyBypass",
                                      "proxyEnabled",
                                      "proxyUrl",
                                      "proxyUseSystem",
                                      "recentPortfolios",
                                      "releaseNotesShownVersion"};
  EXPECT_EQ(keys, want) << "unknown keys are gone, the 24 keys stand in byte order";
  // Keys in byte order in the text as well.
  EXPECT_LT(text.find("\"name\": 40.0"), text.find("\"price\": 20.0"));
  EXPECT_LT(text.find("\"quoteServers\""), text.find("\"settings\""));
}

TEST_F(SettingsStore, UnchangedSettingsAreNotWritten) {
  // Fresh folder: the defaults equal what is read, so nothing is created.
  ASSERT_TRUE(save_settings(app, default_app_settings()).has_value());
  EXPECT_FALSE(std::filesystem::exists(config_file()));

  AppSettings s = default_app_settings();
  s.locale = "de-DE";
  ASSERT_TRUE(save_settings(app, s).has_value());
  struct stat before {};
  ASSERT_EQ(::stat(config_file().c_str(), &before), 0);
  LogCapture logs;
  ASSERT_TRUE(save_settings(app, s).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(logs.matching("write_config_json").empty());
  EXPECT_EQ(logs.matching("save_settings: successfully saved settings file").size(), 1u);
}

// The write replaces the file through a new one: a reader that holds the old file (here a second link
// to it) never sees a half-written or truncated state.
TEST_F(SettingsStore, WriteReplacesTheFileInsteadOfRewritingIt) {
  AppSettings s = default_app_settings();
  s.locale = "first";
  ASSERT_TRUE(write_settings(app, s).has_value());
  const std::string first = config_text();
  const auto old_link = tmp.path() / "old-config-link";
  ASSERT_EQ(::link(config_file().c_str(), old_link.c_str()), 0);
  s.locale = "second";
  ASSERT_TRUE(write_settings(app, s).has_value());
  EXPECT_EQ(read_text(old_link), first) << "the old file was written over in place";
  EXPECT_EQ(json::parse(config_text())["settings"]["locale"], "second");
  EXPECT_TRUE(siblings(".zentrova-config.json.tmp").empty()) << "no temporary file is left";
}

// Content that cannot be used is kept beside the file before the first write replaces it; a file
// reached through a symbolic link is kept with the content the link leads to.
TEST_F(SettingsStore, UnusableFileIsKeptBeforeTheFirstWrite) {
  struct Case {
    std::string name;
    std::string content;
    bool kept;
    bool linked;  // the configuration file is a symbolic link to the content
  };
  auto nested = [](int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  const Case cases[] = {
      {"garbage", "{\"settings\": {\"locale\": \"de-DE\",", true, false},
      {"array", R"([[{"name":"x"}]])", true, false},
      {"not UTF-8", "{\"settings\":{\"locale\":\"\xff\xfe\"}}", true, false},
      {"empty", "", false, false},
      {"garbage behind a link", "{\"settings\": {\"locale\": \"de-DE\",", true, true},
      {"nested too deep in settings", "{\"settings\":{\"x\":" + nested(100000, "") + "}}", true, false},
      {"nested too deep in a server", R"({"quoteServers":[{"name":"q","url":"u","x":)" + nested(100000, "") + "}]}", true,
       false},
      {"nested deep but usable", R"({"x":)" + nested(100, "1") + "}", false, false},
  };
  const auto link_target = tmp.path() / "linked-config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zentrova::testing::HeadlessApp<Context> app(tmp.path());  // each case starts a fresh application
    for (const auto& p : siblings("zentrova-config.json")) std::filesystem::remove(p);
    std::filesystem::remove(link_target);
    if (c.linked) {
      write_text(link_target, c.content);
      std::filesystem::create_directories(config_file().parent_path());
      std::filesystem::create_symlink(link_target, config_file());
    } else {
      write_config(c.content);
    }
    AppSettings s = read_settings(app);
    s.locale = "en-GB";
    LogCapture logs;
    ASSERT_TRUE(write_settings(app, s).has_value());
    EXPECT_EQ(json::parse(config_text())["settings"]["locale"], "en-GB");
    EXPECT_EQ(std::filesystem::is_symlink(config_file()), c.linked);
    auto kept = siblings("zentrova-config.json.corrupt-");
    if (!c.kept) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0]), c.content);
    EXPECT_EQ(logs.matching("[WARN] write_config_json: kept unusable config file as " + kept[0].string()).size(), 1u);
    // Only the first write over it keeps a copy: the file is usable now.
    s.locale = "en-US";
    ASSERT_TRUE(write_settings(app, s).has_value());
    EXPECT_EQ(siblings("zentrova-config.json.corrupt-").size(), 1u);
  }
}

// Setting a few values rewrites nothing else of the stored settings, writes nothing when they hold
// those values already, and keeps an unusable file aside before replacing it.
TEST_F(SettingsStore, SettingValuesChangesOnlyThoseMembers) {
  write_config(R"({"settings": {"locale": "fr-FR", "proxyUrl": 5, "unknownKey": "kept"}, "quoteServers": []})");
  ASSERT_TRUE(set_setting_values(app, {{"appWindowWidth", 1200}, {"appWindowHeight", 900}}));
  auto stored = json::parse(config_text());
  EXPECT_EQ(stored, json::parse(R"({"settings": {"locale": "fr-FR", "proxyUrl": 5, "unknownKey": "kept",
                                   "appWindowWidth": 1200, "appWindowHeight": 900}, "quoteServers": []})"))
      << "an invalid stored value is not replaced by its default either";
  auto cached = read_settings(app);
  EXPECT_EQ(cached.app_window_width, 1200u);
  EXPECT_EQ(cached.locale, "fr-FR");

  const auto before = std::filesystem::last_write_time(config_file());
  const auto text = config_text();
  ASSERT_TRUE(set_setting_values(app, {{"appWindowWidth", 1200}}));
  EXPECT_EQ(config_text(), text);
  EXPECT_EQ(std::filesystem::last_write_time(config_file()), before) << "unchanged: not written";

  write_config("{not json");
  ASSERT_TRUE(set_setting_values(app, {{"appWindowWidth", 1000}}));
  EXPECT_EQ(json::parse(config_text()), json::parse(R"({"settings": {"appWindowWidth": 1000}})"));
  ASSERT_EQ(siblings("zentrova-config.json.corrupt-").size(), 1u);
  EXPECT_EQ(read_text(siblings("zentrova-config.json.corrupt-")[0]), "{not json");
}

// A writer that owns a few keys stores only what its change touched.
TEST_F(SettingsStore, UpdateSettingsStoresOnlyWhatTheChangeTouched) {
  write_config(R"({"settings": {"locale": "fr-FR", "proxyUrl": 5, "unknownKey": "kept", "lastPortfolioPath": "/a"}})");
  auto updated = update_settings(app, [](AppSettings& s) {
    s.last_portfolio_path.reset();
    s.app_window_width = 1000;
  });
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(json::parse(config_text()), json::parse(R"({"settings": {"locale": "fr-FR", "proxyUrl": 5, "unknownKey": "kept",
                                         "lastPortfolioPath": null, "appWindowWidth": 1000}})"));
  EXPECT_EQ(updated->last_portfolio_path, std::nullopt);
  EXPECT_EQ(updated->app_window_width, 1000u);
  EXPECT_EQ(updated->locale, "fr-FR");
  EXPECT_EQ(*updated, read_settings(app));

  const auto text = config_text();
  const auto before = std::filesystem::last_write_time(config_file());
  auto same = update_settings(app, [](AppSettings& s) { s.app_window_width = 1000; });
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *updated);
  EXPECT_EQ(config_text(), text);
  EXPECT_EQ(std::filesystem::last_write_time(config_file()), before) << "unchanged: not written";
}

TEST_F(SettingsStore, UnresolvableConfigFolder) {
  app.fail_folder(platform::Folder::config, "no home");
  LogCapture logs;
  EXPECT_EQ(get_settings(app), default_app_settings());
  EXPECT_EQ(get_settings(app), default_app_settings());
  EXPECT_EQ(logs.matching("[WARN] read_settings: failed to resolve config path, using defaults").size(), 1u)
      << "the defaults are cached";
  AppSettings s = default_app_settings();
  s.locale = "de-DE";
  auto saved = save_settings(app, s);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "failed to resolve app config dir: no home");
  EXPECT_EQ(read_settings(app), default_app_settings()) << "a failed write leaves the cache";
}

TEST_F(SettingsStore, FailedWriteReportsAndKeepsTheCache) {
  write_text(tmp.path() / "config", "a file where the folder should be");
  AppSettings s = default_app_settings();
  s.locale = "de-DE";
  auto w = write_settings(app, s);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().rfind("failed to create config dir: ", 0), 0u) << w.error();
  EXPECT_EQ(read_settings(app), default_app_settings());
}

// A reader that loaded the file before a write must not put its older record into the cache after it.
TEST_F(SettingsStore, ReaderDoesNotReplaceANewerCachedRecord) {
  AppSettings newer = default_app_settings();
  newer.locale = "newer";
  bool wrote = false;
  app.settings_cache().after_load = [&] {
    app.settings_cache().after_load = nullptr;  // the write below reads too
    ASSERT_TRUE(write_settings(app, newer).has_value());
    wrote = true;
  };
  AppSettings seen = read_settings(app);
  ASSERT_TRUE(wrote);
  EXPECT_EQ(seen, newer);
  EXPECT_EQ(read_settings(app), newer);
}

// Another process (here a second application on the same folder) writes the file while this one
// holds the settings in its cache: a read answers what the file holds, and a write that finds its
// values already stored still leaves the cache equal to the file, so the portfolio the user asked
// for is the one recorded as last.
TEST_F(SettingsStore, CacheFollowsWritesOfAnotherProcess) {
  auto select = [](const Context& who, const std::string& path) {
    return update_settings(who, [&](AppSettings& s) { track_recent_portfolio(s, path); });
  };
  ASSERT_TRUE(select(app, "/home/u/Sample.ztvdb"));
  zentrova::testing::HeadlessApp<Context> other(tmp.path());

  LogCapture logs;
  EXPECT_EQ(read_settings(app).last_portfolio_path, "/home/u/Sample.ztvdb");
  EXPECT_EQ(read_settings(app).last_portfolio_path, "/home/u/Sample.ztvdb");
  EXPECT_TRUE(logs.matching("successfully loaded settings file").empty()) << "an unchanged file is not read again";

  ASSERT_TRUE(select(other, "/home/u/B.ztvdb"));
  auto mine = select(app, "/home/u/B.ztvdb");
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(mine->last_portfolio_path, "/home/u/B.ztvdb");
  EXPECT_EQ(read_settings(app).last_portfolio_path, "/home/u/B.ztvdb");
  EXPECT_EQ(read_settings(app).recent_portfolios, (std::vector<std::string>{"/home/u/B.ztvdb", "/home/u/Sample.ztvdb"}));

  AppSettings other_locale = read_settings(other);
  other_locale.locale = "de-DE";
  ASSERT_TRUE(write_settings(other, other_locale));
  EXPECT_EQ(read_settings(app).locale, "de-DE");
  LogCapture later;
  EXPECT_EQ(read_settings(app).locale, "de-DE");
  EXPECT_TRUE(later.matching("successfully loaded settings file").empty()) << "read once after the change";
}

// set_setting_values alone: the stored values equal the request, the cache held something older.
TEST_F(SettingsStore, UnchangedValuesStillRefreshTheCache) {
  ASSERT_TRUE(set_setting_values(app, {{"lastPortfolioPath", "/a.ztvdb"}}));
  zentrova::testing::HeadlessApp<Context> other(tmp.path());
  ASSERT_TRUE(set_setting_values(other, {{"lastPortfolioPath", "/b.ztvdb"}}));
  const auto text = config_text();
  ASSERT_TRUE(set_setting_values(app, {{"lastPortfolioPath", "/b.ztvdb"}}));
  EXPECT_EQ(config_text(), text) << "nothing to write";
  std::shared_lock lock(app.settings_cache().mutex);
  ASSERT_TRUE(app.settings_cache().slot.has_value());
  EXPECT_EQ(app.settings_cache().slot->last_portfolio_path, "/b.ztvdb");
}

// The settings and the server lists are written from two threads at once: every change survives.
TEST_F(SettingsStore, ConcurrentWritersOfSettingsAndServersLoseNothing) {
  constexpr int kRounds = 150;
  std::thread settings_writer([&] {
    AppSettings s = default_app_settings();
    for (int i = 1; i <= kRounds; ++i) {
      s.app_window_width = static_cast<std::uint32_t>(i);
      ASSERT_TRUE(write_settings(app, s).has_value());
    }
  });
  std::thread servers_writer([&] {
    std::vector<records::QuoteServer> list;
    for (int i = 1; i <= kRounds; ++i) {
      records::QuoteServer q;
      q.name = "server " + std::to_string(i);
      q.url = "https://quotes.example/{symbol}";
      q.number_format = "en-US";
      list.push_back(q);
      ASSERT_TRUE(write_servers(app, list).has_value());
    }
  });
  settings_writer.join();
  servers_writer.join();
  auto file = json::parse(config_text());
  EXPECT_EQ(file["settings"]["appWindowWidth"], kRounds);
  EXPECT_EQ(file["quoteServers"].size(), static_cast<std::size_t>(kRounds));
}

// Two applications in one process, each with its own configuration folder, never see each other's
// settings: each keeps its own cache.
TEST(SettingsContexts, TwoApplicationsKeepTheirOwnSettings) {
  zentrova::testing::TempDir first_root, second_root;
  zentrova::testing::HeadlessApp<Context> first(first_root.path()), second(second_root.path());
  AppSettings a = default_app_settings(), b = default_app_settings();
  a.locale = "de-DE";
  b.locale = "fr-FR";
  ASSERT_TRUE(write_settings(first, a));
  EXPECT_EQ(read_settings(second), default_app_settings());
  ASSERT_TRUE(write_settings(second, b));
  EXPECT_EQ(read_settings(first).locale, "de-DE");
  EXPECT_EQ(read_settings(second).locale, "fr-FR");
}

TEST(TrackRecentPortfolio, MovesToFrontKeepsTenAndComparesBytes) {
  auto list = [](int n, const std::string& prefix = "/p/") {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i) + ".ztvdb");
    return v;
  };
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> before;
    std::string path;
    std::vector<std::string> after;
  };
  auto ten = list(10);
  std::vector<std::string> moved = ten;
  moved.erase(moved.begin() + 2);
  moved.insert(moved.begin(), "/p/2.ztvdb");
  std::vector<std::string> dropped = ten;
  dropped.pop_back();
  dropped.insert(dropped.begin(), "/new.ztvdb");
  auto twelve = list(12);
  std::vector<std::string> trimmed(twelve.begin(), twelve.begin() + 9);
  trimmed.insert(trimmed.begin(), "/new.ztvdb");
  const Case cases[] = {
      {"absent list", std::nullopt, "/a.ztvdb", {"/a.ztvdb"}},
      {"third of ten moves to the front", ten, "/p/2.ztvdb", moved},
      {"new path drops the last of ten", ten, "/new.ztvdb", dropped},
      {"twelve written by hand keep ten", twelve, "/new.ztvdb", trimmed},
      {"trailing separator is another entry", std::vector<std::string>{"/d/x/"}, "/d/x", {"/d/x", "/d/x/"}},
      {"duplicates all removed", std::vector<std::string>{"/a", "/b", "/a"}, "/a", {"/a", "/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s = default_app_settings();
    s.recent_portfolios = c.before;
    track_recent_portfolio(s, c.path);
    EXPECT_EQ(s.recent_portfolios, c.after);
    EXPECT_EQ(s.last_portfolio_path, c.path);
  }
}

// ---------------------------------------------------------------------------------------------------
// A writer killed in the middle of its work

class SettingsCrash : public zentrova::testing::SettingsTest {};

// State k: locale "state-k" and appWindowWidth k, always written together.
AppSettings state(std::uint32_t k) {
  AppSettings s = default_app_settings();
  s.locale = "state-" + std::to_string(k);
  s.app_window_width = k;
  return s;
}

// A child writes the settings in a loop and is killed in the middle of a write, twenty times: the
// file always parses and holds one complete written state, never an older one than the last write
// that returned.
TEST_F(SettingsCrash, KilledWriterLeavesOneCompleteWrittenState) {
  ASSERT_TRUE(write_settings(app, state(0)).has_value());
  std::uint32_t base = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The kill lands while the writer is busy with the next write after 1 to 10 returned ones, a
    // different number each round.
    const std::size_t writes = 1 + static_cast<std::size_t>(round * 7 % 10);
    zentrova::testing::ReportingChild writer([&](int report_fd) {
      for (std::uint32_t k = base;; ++k) {
        if (!write_settings(app, state(k))) return false;
        zentrova::testing::report_step(report_fd);
      }
    });
    ASSERT_EQ(writer.wait_for_steps(writes), writes) << "the writer stopped by itself";
    const int status = writer.kill_and_reap();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    json file;
    ASSERT_NO_THROW(file = json::parse(config_text()));
    auto s = records::from_value<AppSettings>(file.at("settings"));
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_TRUE(s->app_window_width.has_value());
    EXPECT_EQ(*s, state(*s->app_window_width));
    EXPECT_GE(*s->app_window_width, base + writer.steps() - 1) << "a write that returned is never lost";
    base = *s->app_window_width + 1000000;
  }
}

}  // namespace
}  // namespace zentrova::settings
