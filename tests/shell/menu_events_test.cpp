// What the menu bar's items do: events to the interface, the portfolio actions with their errors,
// Open Recent by the position the menu shows, and the server configuration import and export.
#include "shell/menu_events.h"

#include <gtest/gtest.h>

#include <fstream>

#include "records/server_records.h"
#include "settings/server_config_store.h"
#include "shell/menu_model.h"
#include "shell/shell_fixture.h"
#include "shell/window_ops.h"
#include "support/log_capture.h"
#include "support/portfolio_db.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;
using platform::RecordedEvent;
using testing::FileReplacements;
using testing::ShellTest;
using zentrova::testing::LogCapture;

// Fixture that clicks menu items by id on the recording platform, and reads back or prepares the
// stored state an action works on.
class MenuEvents : public ShellTest {
 protected:
  MenuEvents() { setup_window_resize_persistence(*app); }

  void choose(const std::string& id) { platform->choose_menu_item(id); }

  // Asks for the settings at each call, so it reflects what the last action stored. An unset path
  // becomes an empty string, which lets tests compare directly with the expected path.
  std::string last_portfolio() { return settings::read_settings(*app).last_portfolio_path.value_or(""); }

  // Binary mode keeps the bytes as given, so malformed UTF-8 reaches the import unchanged. The
  // stream is a temporary that closes at the end of its statement, so the file is complete before
  // the next step reads it.
  void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Stores both server lists in one document.
  void store_servers(const std::string& quote_servers, const std::string& import_servers) {
    // Both arguments are JSON array texts spliced into the document, so an empty list is passed as
    // "[]" and not as an empty string.
    auto doc = records::from_text<records::ServerConfigFile>(R"({"quoteServers":)" + quote_servers + R"(,"importServers":)" +
                                                             import_servers + "}");
    // A failed ASSERT returns from this helper only; the calling test carries on and will probably
    // fail again further down.
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(settings::write_server_config_file(config_file(), *doc));
  }
};

// Gives one quote server as JSON text. The name and url go in unescaped, so they must not contain
// quotes or backslashes. A different url lets a test tell two servers of the same name apart.
std::string quote_json(const std::string& name, const std::string& url = "https://q.example/{symbol}") {
  return R"({"name":")" + name + R"(","url":")" + url + R"(","numberFormat":"en-US","jsRendered":false})";
}

// The import-server counterpart of quote_json; only the name varies, and it is likewise inserted
// without escaping.
std::string import_json(const std::string& name) {
  return R"({"name":")" + name +
         R"(","numberFormat":"en-US","url":"https://h.example/{symbol}","format":"json","interval":"1d",)"
         R"("timeField":"t[]","priceField":"p[]"})";
}

// Needs nothing but a name member, so it serves both quote and import servers. Order and
// duplicates are kept, so comparing the result also checks positions and the number of entries.
template <class Server>
std::vector<std::string> names_of(const std::vector<Server>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.name);
  return out;
}

TEST_F(MenuEvents, ItemsThatAskTheInterfaceEmitTheirEvent) {
  struct Case {
    std::string id;
    std::string event;  // empty: nothing happens
  };
  // The last four rows show that an id must match exactly: a trailing space, upper case, an
  // unknown id and an empty id do nothing. The ids copy and select_all belong to predefined Edit
  // items, which emit no event here.
  const Case cases[] = {
      {"menu_open_settings", "menu:open-settings"},
      {"menu_import_quotes_csv", "menu:import-quotes-csv"},
      {"menu_import_transactions_csv", "menu:import-transactions-csv"},
      {"menu_export_quotes_csv", "menu:export-quotes-csv"},
      {"menu_export_transactions_csv", "menu:export-transactions-csv"},
      {"menu_export_excel", "menu:export-excel"},
      {"menu_portfolio_reload", "menu:portfolio-reload"},
      {"copy", ""},
      {"select_all", ""},
      {"menu_open_settings ", ""},
      {"MENU_OPEN_SETTINGS", ""},
      {"menu_unknown", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Events pile up on the platform, so each row starts from an empty list; otherwise the exact
    // comparison below would also see those of earlier rows.
    platform->clear_events();
    choose(c.id);
    if (c.event.empty()) {
      EXPECT_TRUE(platform->events().empty());
    } else {
      // The complete list is compared, so a duplicate or additional event fails too. These events
      // carry no data, and their payload is the JSON text null.
      EXPECT_EQ(platform->events(), (std::vector<RecordedEvent>{{c.event, "null"}}));
    }
    EXPECT_TRUE(platform->dialogs().empty());
    EXPECT_FALSE(platform->exit_requested().has_value());
  }
}

TEST_F(MenuEvents, HelpAndAboutCarryTheirPayloads) {
  choose("menu_help");
  choose("menu_about");
  auto events = platform->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "menu:help");
  // Only the type is checked, so the wording of the help can change without breaking this test.
  EXPECT_TRUE(json::parse(events[0].payload_json)["content"].is_string());
  EXPECT_EQ(events[1].name, "menu:about");
  auto about = json::parse(events[1].payload_json);
  EXPECT_EQ(about["appName"], "Brantheon");
  EXPECT_EQ(about["version"], "5.0.1");
  EXPECT_EQ(about["buildNumber"], "2609251002");
  EXPECT_TRUE(about["iconDataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
}

// The menu shows the recent list it was built from; a click opens the path at that position of the
// menu even when the stored list has changed since.
TEST_F(MenuEvents, OpenRecentOpensThePathTheMenuShows) {
  const auto a = dir("docs") / "A.ztvdb";
  const auto b = dir("docs") / "B.ztvdb";
  const auto c = dir("docs") / "C.ztvdb";
  for (const auto& p : {a, b, c}) make_portfolio(p);
  set_recent({a.string(), b.string()});
  ASSERT_TRUE(app->refresh_app_menu());

  set_recent({c.string(), a.string(), b.string()});  // changed without a rebuild of the menu
  // The menu was built from A, B while the stored list is now C, A, B. Position 1 is B in the menu
  // but A in the store, so opening B shows that the menu's own list decides.
  choose("menu_open_recent_1");
  EXPECT_EQ(last_portfolio(), b.string()) << "position 1 of the menu shows B";
  EXPECT_EQ(events_named("menu:portfolio-changed").size(), 1u);
}

TEST_F(MenuEvents, OpenRecentTakesOnlyAPlainPosition) {
  const auto a = dir("docs") / "A.ztvdb";
  const auto b = dir("docs") / "B.ztvdb";
  for (const auto& p : {a, b}) make_portfolio(p);
  set_recent({a.string(), b.string()});
  ASSERT_TRUE(app->refresh_app_menu());

  struct Case {
    std::string rest;
    std::string opens;  // empty: nothing happens
  };
  // One leading plus is accepted, so "+1" opens position 1; signs alone, doubled signs, spaces,
  // trailing letters and hexadecimal are not. With two entries, 2 is just past the end.
  // 18446744073709551615 is the largest unsigned 64-bit value, a valid number but far out of
  // range, and the two after it no longer fit in 64 bits.
  const Case cases[] = {
      {"+1", b.string()},
      {"0", a.string()},
      {"-1", ""},
      {"", ""},
      {"+", ""},
      {"++1", ""},
      {" 1", ""},
      {"1 ", ""},
      {"1a", ""},
      {"0x1", ""},
      {"2", ""},
      {"18446744073709551615", ""},
      {"18446744073709551616", ""},
      {"99999999999999999999999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("menu_open_recent_" + c.rest);
    platform->clear_events();
    // A rejected position must leave all settings as they were, not just the last portfolio, so
    // the full record is kept for comparison.
    const auto before = settings::read_settings(*app);
    choose("menu_open_recent_" + c.rest);
    if (c.opens.empty()) {
      EXPECT_TRUE(platform->events().empty());
      EXPECT_EQ(settings::read_settings(*app), before);
    } else {
      EXPECT_EQ(last_portfolio(), c.opens);
      // Opening rebuilt the menu from the new order; put the original one back for the next case.
      set_recent({a.string(), b.string()});
      ASSERT_TRUE(app->refresh_app_menu());
    }
  }
}

TEST_F(MenuEvents, FailedOpenRecentIsLoggedAndReported) {
  const auto gone = dir("docs") / "Gone.ztvdb";
  set_recent({gone.string()});
  ASSERT_TRUE(app->refresh_app_menu());
  // Capturing starts right before the click, so the error line is looked for among what the action
  // itself logs.
  LogCapture logs;
  choose("menu_open_recent_0");
  const std::string error = "portfolio file does not exist: " + gone.string();
  EXPECT_TRUE(logs.has(spdlog::level::err, "menu open recent failed: " + error));
  auto reported = events_named("menu:portfolio-action-error");
  ASSERT_EQ(reported.size(), 1u);
  // The payload is compared as a whole, so a missing or additional field fails as well. The path
  // field repeats the file that the message names.
  EXPECT_EQ(
      json::parse(reported[0].payload_json),
      json(
          {{"action", "open"}, {"message", error}, {"retryable", false}, {"kind", "missingFile"}, {"path", gone.string()}}));
}

TEST_F(MenuEvents, FailedOpenAndSaveAreLoggedAndReported) {
  const auto gone = dir("docs") / "Gone.ztvdb";
  const std::string unresolvable = "failed to resolve app data dir: no data folder";
  struct Case {
    std::string id;
    std::vector<std::string> answers;  // the file dialog's, then the flush dialog's
    std::string line;
    std::string action;
    std::string message;
    // Written as pairs that each begin with a string, which nlohmann::json reads as an object and
    // not as an array; the update call below needs an object.
    json kind_and_path;  // the error's kind and the file it names
  };
  // The open row fails on the file that does not exist and names it in path. The save row fails
  // because the data folder cannot be resolved, so its kind is other and its path is null.
  const Case cases[] = {
      {"menu_open_portfolio",
       {gone.string(), "no"},
       "menu open portfolio failed: ",
       "open",
       "portfolio file does not exist: " + gone.string(),
       {{"kind", "missingFile"}, {"path", gone.string()}}},
      {"menu_save_portfolio_as",
       {(dir("docs") / "Copy.ztvdb").string(), "no"},
       "menu save portfolio failed: ",
       "save",
       unresolvable,
       {{"kind", "other"}, {"path", nullptr}}},
  };
  // Called once for both rows, so each action also meets the flush dialog, and the second queued
  // answer is there to reply to it.
  make_flush_fail();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture logs;
    platform->clear_events();
    // Answers are taken in the order they were queued, so the file dialog's path has to go in
    // before the flush dialog's "no".
    for (const auto& a : c.answers) platform->queue_answer(a);
    choose(c.id);
    EXPECT_TRUE(logs.has(spdlog::level::err, c.line + c.message));
    auto reported = events_named("menu:portfolio-action-error");
    ASSERT_EQ(reported.size(), 1u);
    json expected = {{"action", c.action}, {"message", c.message}, {"retryable", false}};
    // Merges kind and path into the fields common to both rows, so the comparison covers the
    // entire payload.
    expected.update(c.kind_and_path);
    EXPECT_EQ(json::parse(reported[0].payload_json), expected);
  }
}

TEST_F(MenuEvents, FailedNewPortfolioShowsAnErrorDialog) {
  platform->queue_answer("Plain.ztvdb");  // a file name without a folder
  choose("menu_new_portfolio");
  auto dialogs = message_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message.message, "failed to create portfolio file Plain.ztvdb: missing parent directory");
  EXPECT_EQ(dialogs[0].message.level, platform::MessageLevel::error);
  EXPECT_EQ(dialogs[0].message.buttons, platform::MessageButtons::ok);

  platform->queue_answer(std::nullopt);  // cancelled: no error, no dialog
  choose("menu_new_portfolio");
  // Dialogs accumulate over the test, so the count of 1 is still the failure above; cancelling
  // added none.
  EXPECT_EQ(message_dialogs().size(), 1u);
}

TEST_F(MenuEvents, CompactionReportsItsOutcome) {
  const auto path = dir("docs") / "Active.ztvdb";
  make_portfolio(path);
  // Compaction works on the active portfolio and asks for no file, so one has to be made and set
  // active first.
  set_active(path);
  choose("menu_compact_portfolio");
  // Both events are already recorded when choose returns, so the test reads them without waiting.
  auto started = events_named("menu:compact-portfolio-started");
  auto results = events_named("menu:compact-portfolio-result");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(results.size(), 1u);
  auto success = json::parse(results[0].payload_json);
  EXPECT_EQ(success["status"], "success");
  EXPECT_EQ(success["path"], path.string());
  EXPECT_GT(success["beforeBytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(success["message"].is_null());

  LogCapture logs;
  platform->clear_events();
  make_flush_fail();
  // The failing flush brings up its dialog, and "cancel" there ends the compaction before there is
  // anything to measure. That is why the path and both sizes below are null and only the message
  // is filled in.
  platform->queue_answer("cancel");
  choose("menu_compact_portfolio");
  results = events_named("menu:compact-portfolio-result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(json::parse(results[0].payload_json), json({{"status", "cancelled"},
                                                        {"path", nullptr},
                                                        {"beforeBytes", nullptr},
                                                        {"afterBytes", nullptr},
                                                        {"message", "Portfolio compaction was canceled."}}));
  // A cancel is the user's choice, so it is logged at info level and not as an error.
  EXPECT_TRUE(logs.has(spdlog::level::info, "menu compact portfolio cancelled by user"));
}

// The file's servers replace stored ones of the same name in place and the others are appended;
// both lists land in one write of the configuration file, then the interface reloads them once.
TEST_F(MenuEvents, ServerImportMergesBothListsInOneWrite) {
  store_servers("[" + quote_json("Alpha") + "," + quote_json("Beta") + "]", "[" + import_json("Hist") + "]");
  const auto file = dir("in") / "servers.json";
  // Traced through: the store holds Alpha, Beta and the file brings New, Alpha, New. New is
  // appended, Alpha takes over its old first place with the new url, and the second New replaces
  // the one just appended, which leaves Alpha, Beta, New.
  write_file(file, R"({"quoteServers":[)" + quote_json("New") + "," + quote_json("Alpha", "https://replaced/{symbol}") +
                       "," + quote_json("New", "https://later/{symbol}") + R"(],"importServers":[)" + import_json("Hist2") +
                       "]}");
  // Created after store_servers, whose own write of the configuration file must not be counted.
  FileReplacements writes(config_file());
  platform->queue_answer(file.string());
  choose("menu_server_import");

  auto quote = settings::read_servers(*app);
  EXPECT_EQ(names_of(quote), (std::vector<std::string>{"Alpha", "Beta", "New"}));
  EXPECT_EQ(quote[0].url, "https://replaced/{symbol}") << "replaced in its place";
  EXPECT_EQ(quote[2].url, "https://later/{symbol}") << "a later server of the file replaces an earlier one";
  EXPECT_EQ(names_of(settings::read_import_servers(*app)), (std::vector<std::string>{"Hist", "Hist2"}));
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(platform->events(), (std::vector<RecordedEvent>{{"menu:servers-reload", "null"}}));
  EXPECT_TRUE(message_dialogs().empty());
  auto dialog = platform->dialogs().at(0);
  EXPECT_EQ(dialog.file.title, "Import Server Config");
  EXPECT_EQ(dialog.file.filters, (std::vector<platform::FileFilter>{{"JSON", {"json"}}}));
}

// A file that cannot be used changes nothing: no write, no reload, and an error dialog says why.
TEST_F(MenuEvents, BadServerImportWritesNothingAndShowsTheError) {
  store_servers("[" + quote_json("Alpha") + "]", "[]");
  // The raw bytes serve as the baseline, so even a rewrite that kept the same servers but changed
  // the formatting would be noticed.
  const auto before = zentrova::testing::file_bytes(config_file());
  struct Case {
    std::string what;
    std::string bytes;
    std::string error_prefix;
  };
  // In the third row, C3 opens a two-byte UTF-8 sequence that 28 cannot continue. Such text is
  // reported as a read failure, like the missing file, and not as invalid JSON.
  const Case cases[] = {
      {"not JSON", "{\"quoteServers\": [", "invalid server config JSON: "},
      {"wrong shape", R"({"quoteServers": 5})", "invalid server config JSON: "},
      {"not UTF-8", "{\"quoteServers\": [], \"x\": \"\xC3\x28\"}", "failed to read server config: "},
      {"missing file", "", "failed to read server config: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each row its own file name, so the missing-file row cannot pick up a file
    // written by an earlier one.
    const auto file = dir("in") / ("bad" + std::to_string(n++) + ".json");
    if (c.what != "missing file") write_file(file, c.bytes);
    FileReplacements writes(config_file());
    platform->clear_events();
    platform->queue_answer(file.string());
    // Message dialogs are not cleared between rows, so each row checks the growth: the third
    // starts with 2 shown and must end with 3.
    const auto shown = message_dialogs().size();
    choose("menu_server_import");
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(zentrova::testing::file_bytes(config_file()), before);
    EXPECT_TRUE(platform->events().empty());
    auto dialogs = message_dialogs();
    ASSERT_EQ(dialogs.size(), shown + 1);
    EXPECT_TRUE(dialogs.back().message.message.starts_with(c.error_prefix)) << dialogs.back().message.message;
    EXPECT_EQ(dialogs.back().message.level, platform::MessageLevel::error);
    EXPECT_EQ(dialogs.back().message.buttons, platform::MessageButtons::ok);
  }
}

TEST_F(MenuEvents, ServerExportWritesBothListsWithoutAFinalLineFeed) {
  store_servers("[]", "[]");
  const auto out = dir("out") / "servers.json";
  std::filesystem::create_directories(out.parent_path());
  platform->queue_answer(out.string());
  choose("menu_server_export");
  // Compares the file byte for byte: two-space indentation, quote servers before import servers,
  // and the closing brace as the last byte.
  EXPECT_EQ(zentrova::testing::file_bytes(out), "{\n  \"quoteServers\": [],\n  \"importServers\": []\n}");
  auto dialog = platform->dialogs().at(0);
  EXPECT_EQ(dialog.kind, platform::RecordedDialog::Kind::save_file);
  EXPECT_EQ(dialog.file.title, "Export Server Config");
  EXPECT_EQ(dialog.file.file_name, "servers.json");
  EXPECT_FALSE(dialog.file.start_folder.has_value());
  EXPECT_TRUE(platform->events().empty());

  // The stored servers round-trip through an import of the exported file.
  store_servers("[" + quote_json("Alpha") + "]", "[" + import_json("Hist") + "]");
  // The same destination as before, so this export has to replace the earlier file with its two
  // empty lists.
  platform->queue_answer(out.string());
  choose("menu_server_export");
  auto exported = records::from_text<records::ServerConfigFile>(zentrova::testing::file_bytes(out));
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(names_of(exported->quote_servers), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(names_of(exported->import_servers), std::vector<std::string>{"Hist"});

  // A destination that cannot be written: an error dialog, nothing else.
  platform->queue_answer((dir("out") / "missing" / "servers.json").string());
  // Nothing has created the folder named missing, and the export does not create it either, so the
  // write fails.
  choose("menu_server_export");
  auto dialogs = message_dialogs();
  // One dialog in the whole test: the two successful exports before this showed no message.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_TRUE(dialogs[0].message.message.starts_with("failed to write server config: ")) << dialogs[0].message.message;
}

}  // namespace
}  // namespace zentrova::shell
