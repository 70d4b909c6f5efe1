/*
 * Checks how the quote and import server lists are read from and written to the shared
 * configuration file, and which log file counts as the active one. Server tests store raw JSON
 * through the fixture, call the read or write functions, then look at the returned names, the file
 * itself, the captured warnings and any copies left beside it. Reading is tolerant, list by list,
 * while a write replaces one list and carries the rest over. The log tests set exact sizes and
 * times on files under the temporary folder and compare the chosen path.
 */
#include "settings/server_config_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/builtin_servers.h"
#include "settings/settings_fixture.h"

namespace zentrova::settings {
namespace {

using nlohmann::json;
using records::ImportServer;
using records::QuoteServer;
using zentrova::testing::LogCapture;
using zentrova::testing::names;
using zentrova::testing::read_text;
using zentrova::testing::write_text;

// The name is pasted in unescaped, so callers must pass text that needs no JSON escaping.
std::string quote_json(const std::string& name) {
  return R"({"name":")" + name + R"(","url":"https://q.example/{symbol}","numberFormat":"en-US","jsRendered":false})";
}

std::string import_json(const std::string& name) {
  return R"({"name":")" + name +
         R"(","numberFormat":"en-US","url":"https://h.example/{symbol}","format":"json","interval":"1d",)"
         R"("timeField":"t[]","priceField":"p[]"})";
}

// The parse result is dereferenced unchecked, so the JSON built above has to stay a valid record
// of its type.
QuoteServer quote(const std::string& name) { return *records::from_text<QuoteServer>(quote_json(name)); }
ImportServer import(const std::string& name) { return *records::from_text<ImportServer>(import_json(name)); }

// Expected names come from the defaults at run time, so the tests hold when the built-in lists
// change.
std::vector<std::string> builtin_quote_names() { return names(default_server_config().quote_servers); }
std::vector<std::string> builtin_import_names() { return names(default_server_config().import_servers); }

class ServerLists : public zentrova::testing::SettingsTest {};

TEST_F(ServerLists, ReadsEachListOnItsOwn) {
  // A number stands where the name must be a string. The table puts this entry between H1 and H2,
  // hence index 1 in the expected warning.
  const std::string bad_import = R"({"name":5,"numberFormat":"en-US"})";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::vector<std::string> quotes;
    std::vector<std::string> imports;
    std::vector<std::string> warnings;  // pieces of the expected warning lines, in order
  };
  // Two kinds of fallback must stay apart. A missing file, broken JSON or an absent key reads as
  // an empty list, whereas a null list or a top level of the wrong shape reads as the built-in
  // servers. An array at the top is read by position: its first element is the quote list, and a
  // missing second one leaves the imports empty.
  const Case cases[] = {
      {"no file", std::nullopt, {}, {}, {}},
      {"not JSON", "{\"quoteServers\": [", {}, {}, {"is not valid JSON"}},
      {"object without the keys", R"({"settings":{}})", {}, {}, {}},
      {"legacy servers only", R"({"servers":[)" + quote_json("Old") + "]}", {}, {}, {}},
      {"both lists",
       R"({"quoteServers":[)" + quote_json("A") + "," + quote_json("A") + R"(],"importServers":[)" + import_json("H") + "]}",
       {"A", "A"},
       {"H"},
       {}},
      {"one bad import server is skipped alone",
       R"({"quoteServers":[)" + quote_json("A") + R"(],"importServers":[)" + import_json("H1") + "," + bad_import + "," +
           import_json("H2") + "]}",
       {"A"},
       {"H1", "H2"},
       {"skipping invalid import server at index 1 of importServers: invalid type: integer `5`, expected a string"}},
      {"a list that is null reads as the built-in list",
       R"({"quoteServers":null,"importServers":[)" + import_json("H") + "]}",
       builtin_quote_names(),
       {"H"},
       {"stored quoteServers is not a list, using the built-in quote servers: invalid type: null, expected a sequence"}},
      {"array of lists", "[[" + quote_json("A") + "]]", {"A"}, {}, {"does not hold a JSON object"}},
      {"array of three lists",
       "[[],[],[]]",
       builtin_quote_names(),
       builtin_import_names(),
       {"invalid length 3, expected fewer elements in array"}},
      {"a number",
       "42",
       builtin_quote_names(),
       builtin_import_names(),
       {"invalid type: integer `42`, expected struct ServerConfigFile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one folder, so the previous case's file has to go, or the case without a file
    // would read it.
    std::filesystem::remove(config_file());
    if (c.file) write_config(*c.file);
    LogCapture logs;
    EXPECT_EQ(names(read_servers(app)), c.quotes);
    EXPECT_EQ(names(read_import_servers(app)), c.imports);
    auto warnings = logs.matching("][WARN] ");
    // Each read reports what it fell back on; look at the first read's lines.
    for (const auto& piece : c.warnings) {
      bool found = false;
      // A piece may turn up in any captured warning, whichever of the two reads logged it.
      for (const auto& w : warnings) found = found || w.find(piece) != std::string::npos;
      EXPECT_TRUE(found) << piece;
    }
    if (c.warnings.empty()) {
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // vector.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
}

TEST_F(ServerLists, UnresolvableFolderReadsBuiltInsAndRefusesWrites) {
  app.fail_folder(platform::Folder::config, "no home");
  LogCapture logs;
  EXPECT_EQ(names(read_servers(app)), builtin_quote_names());
  EXPECT_EQ(names(read_import_servers(app)), builtin_import_names());
  EXPECT_EQ(logs.matching("[app_lib::server_config_store][WARN] read_servers: failed to resolve config path, using defaults")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("[WARN] read_import_servers: failed to resolve config path, using defaults").size(), 1u);
  // Reads can fall back to the built-in lists, but a write has no path to store to and must return
  // the error.
  auto w = write_servers(app, {quote("A")});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "failed to resolve app config dir: no home");
}

TEST_F(ServerLists, FirstWriteCreatesTheFileWithBothKeys) {
  ASSERT_TRUE(write_servers(app, {quote("A")}).has_value());
  auto file = json::parse(config_text());
  EXPECT_EQ(file.size(), 2u);
  // The list that was not written is stored as an empty array, not left out.
  EXPECT_EQ(file["importServers"], json::array());
  EXPECT_EQ(names(read_servers(app)), std::vector<std::string>{"A"});
  // Keys of each server in byte order, absent values as null.
  const std::string text = config_text();
  // Byte order puts capitals before small letters, so jsRendered comes before jsonPath: R sorts
  // ahead of o.
  const char* order[] = {"historical",   "htmlSelector", "info",         "jsRendered",      "jsonPath",  "name",
                         "numberFormat", "regex",        "selectorMode", "symbolSearchUrl", "updatedAt", "url"};
  std::size_t at = 0;
  for (const char* key : order) {
    // Each search starts at the previous key's position, so a key standing too early in the text
    // is not found and the assertion fails.
    auto pos = text.find("\"" + std::string(key) + "\"", at);
    ASSERT_NE(pos, std::string::npos) << key;
    at = pos;
  }
  EXPECT_NE(text.find("\"historical\": null"), std::string::npos);
}

// A write replaces its own list only: the other list, other top-level keys and even elements of the
// other list that cannot be read stay as stored; the legacy key goes.
TEST_F(ServerLists, WriteCarriesTheOtherListOverAsStored) {
  const std::string bad_import = R"({"name":5})";
  // The stored file mixes everything a write must tell apart: the legacy key, unrelated keys, the
  // list to be replaced, and an import list whose second element cannot be read.
  write_config(R"({"servers":[1],"settings":{"locale":"de-DE"},"extra":{"k":[1,2]},"quoteServers":[)" + quote_json("Old") +
               R"(],"importServers":[)" + import_json("H") + "," + bad_import + "]}");
  ASSERT_TRUE(write_servers(app, {quote("A"), quote("B")}).has_value());
  auto file = json::parse(config_text());
  EXPECT_FALSE(file.contains("servers"));
  EXPECT_EQ(file["settings"], json::parse(R"({"locale":"de-DE"})"));
  EXPECT_EQ(file["extra"], json::parse(R"({"k":[1,2]})"));
  EXPECT_EQ(file["importServers"].size(), 2u) << "the unreadable element of the other list is kept";
  EXPECT_EQ(file["importServers"][1], json::parse(bad_import));
  EXPECT_EQ(names(read_servers(app)), (std::vector<std::string>{"A", "B"}));
  // This write dropped nothing unreadable, so no copy of the old file is made.
  EXPECT_TRUE(siblings("zentrova-config.json.corrupt-").empty());

  // Replacing the list that holds the unreadable element keeps the old file first.
  LogCapture logs;
  ASSERT_TRUE(write_import_servers(app, {import("H")}).has_value());
  auto kept = siblings("zentrova-config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  // The copy holds the file as the first write left it, indented, which is why a space follows the
  // colon although the original text had none.
  EXPECT_NE(read_text(kept[0]).find(R"("name": 5)"), std::string::npos);
  EXPECT_EQ(logs.matching("importServers held entries that could not be read").size(), 1u);
  EXPECT_EQ(names(read_import_servers(app)), std::vector<std::string>{"H"});
  EXPECT_EQ(names(read_servers(app)), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ServerLists, NullListIsNeverReplacedByBuiltInsWhenTheOtherListIsWritten) {
  write_config(R"({"quoteServers":null,"importServers":[]})");
  // Reading the null list yields the built-in servers, so a write that stored what it had read
  // would fix them in the file. The stored null itself must be carried over.
  ASSERT_TRUE(write_import_servers(app, {import("H")}).has_value());
  auto file = json::parse(config_text());
  EXPECT_TRUE(file["quoteServers"].is_null());
  EXPECT_EQ(file["importServers"].size(), 1u);
}

TEST_F(ServerLists, ArrayFileBecomesAnObjectAndIsKept) {
  // The outer array holds a single list, which counts as the quote servers. The write turns it
  // into an object under quoteServers and keeps the array file as a copy.
  write_config("[[" + quote_json("A") + "]]");
  ASSERT_TRUE(write_import_servers(app, {import("H")}).has_value());
  auto file = json::parse(config_text());
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(names(read_servers(app)), std::vector<std::string>{"A"});
  EXPECT_EQ(names(read_import_servers(app)), std::vector<std::string>{"H"});
  EXPECT_EQ(siblings("zentrova-config.json.corrupt-").size(), 1u);
}

TEST_F(ServerLists, ServerRoundTripsThroughTheFileAndDocumentWrite) {
  QuoteServer q = quote("Q");
  // Two paths are set and three left absent, so the final comparison also shows that absent
  // members come back absent.
  q.json_path = records::QuoteJsonPath{"$.p", std::string("$.o"), std::nullopt, std::nullopt, std::nullopt};
  q.selector_mode = records::QuoteSelectorMode::json_path;
  q.updated_at = "2026-09-25T10:02:07.045Z";
  ImportServer h = import("H");
  h.volume_field = "v[]";
  const auto path = config_file();
  // Passing q twice shows that duplicates are stored and read back, not merged. These two
  // functions take a path and both lists at once, without the application.
  ASSERT_TRUE(write_server_config_file(path, records::ServerConfigFile{{q, q}, {h}}).has_value());
  auto back = read_server_config_file(path);
  EXPECT_EQ(back.quote_servers, (std::vector<QuoteServer>{q, q}));
  EXPECT_EQ(back.import_servers, std::vector<ImportServer>{h});
}

// ---------------------------------------------------------------------------------------------------
// The active log file

// Sets a file's modification time to `seconds` past the epoch, plus `nanos`.
void set_mtime(const std::filesystem::path& p, long seconds, long nanos = 0) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class LogLocator : public zentrova::testing::SettingsTest {
 public:
  std::filesystem::path logs() const { return tmp.path() / "logs"; }
  std::filesystem::path old_home_log() const {
    return tmp.path() / "home" / "Library/Application Support/zentrova/logs/zentrova.log";
  }
  // Writes `size` bytes, then sets the time, in that order because writing would reset it.
  void file(const std::filesystem::path& p, std::size_t size, long mtime, long nanos = 0) {
    write_text(p, std::string(size, 'x'));
    set_mtime(p, mtime, nanos);
  }
};

TEST_F(LogLocator, PicksTheNewestRegularFile) {
  struct Case {
    std::string name;
    std::function<void(LogLocator&)> setup;
    // Setup and expected path are functions of the fixture because the paths lie under a temporary
    // folder known only at run time.
    std::function<std::filesystem::path(const LogLocator&)> want;
  };
  const Case cases[] = {
      {"nothing there: the logger's own file, not created", [](LogLocator&) {},
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
      {"only the current log", [](LogLocator& t) { t.file(t.logs() / "Brantheon.log", 10, 1000); },
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
      {"an older location written later",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000);
         // Written to the home location at 2000 against 1000 in the log folder: the newest file
         // wins wherever it lies.
         t.file(t.old_home_log(), 10, 2000);
       },
       [](const LogLocator& t) { return t.old_home_log(); }},
      {"same time to the nanosecond: the larger",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000, 5);
         // Times are equal at 1000 seconds and 5 nanoseconds, so size decides, 20 bytes over 10.
         t.file(t.logs() / "app.log", 20, 1000, 5);
       },
       [](const LogLocator& t) { return t.logs() / "app.log"; }},
      {"nanoseconds decide",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000, 6);
         t.file(t.logs() / "app.log", 20, 1000, 5);
       },
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
      {"full tie: the first in path order",
       [](LogLocator& t) {
         // Time and size are equal. The file that sorts last is created first, so creation order
         // cannot explain the expected app.log.
         t.file(t.logs() / "zentrova.log", 10, 1000);
         t.file(t.logs() / "app.log", 10, 1000);
       },
       [](const LogLocator& t) { return t.logs() / "app.log"; }},
      {"a folder under a candidate's name does not count",
       [](LogLocator& t) {
         t.file(t.logs() / "Brantheon.log", 10, 1000);
         std::filesystem::create_directories(t.logs() / "zentrova.log");
         set_mtime(t.logs() / "zentrova.log", 5000);
       },
       [](const LogLocator& t) { return t.logs() / "Brantheon.log"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both places are emptied, or a newer file from an earlier case, such as the home log at 2000,
    // would win here.
    std::filesystem::remove_all(tmp.path() / "logs");
    std::filesystem::remove_all(tmp.path() / "home");
    c.setup(*this);
    const bool existed = std::filesystem::exists(c.want(*this));
    auto got = resolve_active_log_file_path(app);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want(*this));
    EXPECT_EQ(std::filesystem::exists(*got), existed) << "the locator creates no file";
    // In the first case nothing creates the folder after the cleanup above except the call itself.
    EXPECT_TRUE(std::filesystem::is_directory(logs())) << "the log folder exists afterwards";
  }
}

TEST_F(LogLocator, WithoutHomeOnlyTheLogFolderCounts) {
  file(logs() / "Brantheon.log", 10, 1000);
  file(old_home_log(), 10, 2000);
  // Failing to resolve the home folder only removes its candidate, although that file is the newer
  // one; the log folder, by contrast, is required, as the next test shows.
  app.fail_folder(platform::Folder::home, "HOME is not set");
  auto got = resolve_active_log_file_path(app);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, logs() / "Brantheon.log");
}

TEST_F(LogLocator, FolderErrors) {
  app.fail_folder(platform::Folder::log, "no state folder");
  auto got = resolve_active_log_file_path(app);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "failed to resolve app log dir: no state folder");

  write_text(tmp.path() / "blocker", "a file");
  // The parent is a regular file, so no directory can be created beneath it.
  app.set_folder(platform::Folder::log, tmp.path() / "blocker" / "logs");
  got = resolve_active_log_file_path(app);
  ASSERT_FALSE(got.has_value());
  // Only the beginning of the message is compared, which leaves the reason after it open.
  EXPECT_EQ(got.error().rfind("failed to create log directory: ", 0), 0u) << got.error();
}

}  // namespace
}  // namespace zentrova::settings
