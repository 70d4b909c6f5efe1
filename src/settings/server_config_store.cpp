/*
 * Reads and writes the quote and import server lists in the shared configuration file, and picks
 * the log file currently in use. Reads are lenient: a damaged entry is skipped, and a value that
 * is no list gives way to the built-in servers. Writes go through one locked load-modify-write
 * that replaces the lists given, carries the other over as stored, and sets the old file aside
 * first if the write would lose content that could not be read. The log lookup is independent of
 * this and compares the files on disk by modification time.
 */
#include "settings/server_config_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "base/logging.h"
#include "base/version.h"
#include "settings/builtin_servers.h"
#include "settings/settings_store.h"

namespace zentrova::settings {
namespace {

using records::ImportServer;
using records::QuoteServer;

auto server_config_store_log() { return log::get("app_lib::server_config_store"); }

constexpr const char* kQuoteKey = "quoteServers";
constexpr const char* kImportKey = "importServers";

// One stored list as read: nullopt when the stored value is no list at all.
template <class T>
struct ListRead {
  std::optional<std::vector<T>> list;
  bool complete = true;  // false: elements were skipped, or the value was no list
};

// A missing value (null pointer) is a complete, empty list, whereas a stored value of another
// type, JSON null included, leaves list unset so that the built-in servers step in. For three
// elements with a bad second one, the result holds two and complete is false.
template <class T>
ListRead<T> read_list(const nlohmann::json* value, std::string_view key, std::string_view what, bool report) {
  ListRead<T> out;
  if (!value) {
    out.list.emplace();
    return out;
  }
  if (!value->is_array()) {
    out.complete = false;
    // Reads pass report as true; replace_lists passes false because it only needs the complete
    // flags.
    if (report) {
      server_config_store_log()->warn("read_server_config_file: stored {} is not a list, using the built-in {}s: {}", key,
                                      what, records::from_value<std::vector<T>>(*value).error());
    }
    return out;
  }
  out.list.emplace();
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto r = records::from_value<T>((*value)[i]);
    if (!r) {
      out.complete = false;
      if (report)
        server_config_store_log()->warn("read_server_config_file: skipping invalid {} at index {} of {}: {}", what, i, key,
                                        r.error());
      continue;
    }
    out.list->push_back(std::move(*r));
  }
  return out;
}

struct StoredLists {
  ListRead<QuoteServer> quote;
  ListRead<ImportServer> import;
};

// The lists of a loaded configuration value: an object by key, an array of at most two lists by
// position; anything else holds no usable list.
StoredLists read_lists(const nlohmann::json& doc, bool report) {
  StoredLists out;
  // Leaves both lists unset and incomplete, so with_fallbacks supplies the built-in servers for
  // each.
  auto unusable = [&] {
    if (report) {
      server_config_store_log()->warn(
          "read_server_config_file: config holds no server configuration, using the built-in servers: {}",
          records::from_value<records::ServerConfigFile>(doc).error());
    }
    out.quote = ListRead<QuoteServer>{std::nullopt, false};
    out.import = ListRead<ImportServer>{std::nullopt, false};
    return out;
  };
  if (doc.is_object()) {
    auto q = doc.find(kQuoteKey);
    auto i = doc.find(kImportKey);
    out.quote = read_list<QuoteServer>(q == doc.end() ? nullptr : &*q, kQuoteKey, "quote server", report);
    out.import = read_list<ImportServer>(i == doc.end() ? nullptr : &*i, kImportKey, "import server", report);
    return out;
  }
  // Position 0 holds the quote servers and position 1 the import servers. An array of one list
  // gives an empty import list, and an empty array gives two empty lists, not the built-in ones.
  if (doc.is_array() && doc.size() <= 2) {
    out.quote = read_list<QuoteServer>(doc.size() > 0 ? &doc[0] : nullptr, kQuoteKey, "quote server", report);
    out.import = read_list<ImportServer>(doc.size() > 1 ? &doc[1] : nullptr, kImportKey, "import server", report);
    return out;
  }
  return unusable();
}

records::ServerConfigFile with_fallbacks(StoredLists lists) {
  records::ServerConfigFile out;
  // Only an unset list is replaced. A stored empty list stays empty, so a user who removed every
  // server does not get the built-in ones back.
  if (!lists.quote.list || !lists.import.list) {
    auto builtin = default_server_config();
    if (!lists.quote.list) lists.quote.list = std::move(builtin.quote_servers);
    if (!lists.import.list) lists.import.list = std::move(builtin.import_servers);
  }
  out.quote_servers = std::move(*lists.quote.list);
  out.import_servers = std::move(*lists.import.list);
  return out;
}

// The stored value of one list as a write carries it over when it replaces the other list: exactly
// as stored; an empty array when missing; the built-in list where the reads answered it.
nlohmann::json carried_list(const LoadedConfig& loaded, const char* key, std::size_t index, bool quote) {
  const auto& v = loaded.value;
  if (v.is_object()) {
    // The raw value is copied rather than the parsed list, so entries that reads skip survive a
    // write of the other list.
    auto it = v.find(key);
    return it != v.end() ? *it : nlohmann::json::array();
  }
  if (v.is_array() && v.size() <= 2) return index < v.size() ? v[index] : nlohmann::json::array();
  auto builtin = default_server_config();
  return quote ? records::to_value(builtin.quote_servers) : records::to_value(builtin.import_servers);
}

// One locked load-modify-write of the list keys; a list given as nullopt is carried over.
Status replace_lists(const std::filesystem::path& path, std::optional<nlohmann::json> quote,
                     std::optional<nlohmann::json> import) {
  // Held from the load to the write, so that another writer taking the same lock cannot change the
  // file in between and have its change overwritten.
  std::lock_guard lock(config_file_lock());
  auto loaded = load_config(path);
  auto stored = read_lists(loaded.value, false);
  // Starting from the stored object keeps the settings under other keys. A file in the array form
  // becomes an object here, its lists moved to their keys by carried_list.
  nlohmann::json obj = loaded.value.is_object() ? loaded.value : nlohmann::json::object();
  obj.erase("servers");
  // Moving the content out leaves the optional engaged, so the tests of quote and import further
  // down still tell which lists were given. carried_list reads from loaded, which the changes to
  // obj do not affect.
  obj[kQuoteKey] = quote ? std::move(*quote) : carried_list(loaded, kQuoteKey, 0, true);
  obj[kImportKey] = import ? std::move(*import) : carried_list(loaded, kImportKey, 1, false);
  std::string reason;
  // Only a list being replaced can lose unreadable entries, since the other is carried over raw;
  // its damage alone gives no reason to keep the old file. If both are replaced and both are
  // damaged, the reason names quoteServers.
  if (loaded.state == ConfigState::unusable) reason = "its content could not be used";
  else if (quote && !stored.quote.complete) reason = "its quoteServers held entries that could not be read";
  else if (import && !stored.import.complete) reason = "its importServers held entries that could not be read";
  if (!reason.empty()) {
    // If the old content cannot be kept, the write is given up and that error is returned before
    // the file is replaced.
    if (auto k = keep_unusable_config(path, reason); !k) return k;
  }
  return write_config_json(path, obj);
}

}  // namespace

records::ServerConfigFile read_server_config_file(const std::filesystem::path& path) {
  return with_fallbacks(read_lists(load_config_json(path), true));
}

std::vector<QuoteServer> read_servers(const Context& app) {
  server_config_store_log()->trace("read_servers: loading servers from config");
  // A path that cannot be resolved is only logged here and answered with the built-in servers; the
  // write functions return it as an error instead, since nothing could be saved.
  auto path = config_store_path(app);
  if (!path) {
    server_config_store_log()->warn("read_servers: failed to resolve config path, using defaults");
    return default_server_config().quote_servers;
  }
  auto servers = read_server_config_file(*path).quote_servers;
  server_config_store_log()->trace("read_servers: loaded {} servers", servers.size());
  return servers;
}

std::vector<ImportServer> read_import_servers(const Context& app) {
  server_config_store_log()->trace("read_import_servers: loading import servers from config");
  auto path = config_store_path(app);
  if (!path) {
    server_config_store_log()->warn("read_import_servers: failed to resolve config path, using defaults");
    return default_server_config().import_servers;
  }
  auto servers = read_server_config_file(*path).import_servers;
  server_config_store_log()->trace("read_import_servers: loaded {} import servers", servers.size());
  return servers;
}

Status write_servers(const Context& app, const std::vector<QuoteServer>& servers) {
  server_config_store_log()->trace("write_servers: saving {} servers to config", servers.size());
  auto path = config_store_path(app);
  if (!path) return fail(path.error());
  // The unset second list tells replace_lists to carry the import servers over.
  if (auto w = replace_lists(*path, records::to_value(servers), std::nullopt); !w) return w;
  server_config_store_log()->trace("write_servers: successfully saved {} servers", servers.size());
  return {};
}

Status write_import_servers(const Context& app, const std::vector<ImportServer>& servers) {
  server_config_store_log()->trace("write_import_servers: saving {} import servers to config", servers.size());
  auto path = config_store_path(app);
  if (!path) return fail(path.error());
  if (auto w = replace_lists(*path, std::nullopt, records::to_value(servers)); !w) return w;
  server_config_store_log()->trace("write_import_servers: successfully saved {} import servers", servers.size());
  return {};
}

// Both lists are given, so nothing is carried over from the stored ones; settings under other keys
// still are.
Status write_server_config_file(const std::filesystem::path& path, const records::ServerConfigFile& document) {
  return replace_lists(path, records::to_value(document.quote_servers), records::to_value(document.import_servers));
}

// ---------------------------------------------------------------------------------------------------
// Active log file

Result<std::filesystem::path> resolve_active_log_file_path(const Context& app) {
  auto dir = app.platform().log_dir();
  if (!dir) return fail("failed to resolve app log dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("failed to create log directory: " + ec.message());
  // Returned when none of the candidates exists yet, so the caller may receive the path of a file
  // still to be created.
  const std::filesystem::path fallback = *dir / std::string(kLogFileName);

  std::vector<std::filesystem::path> candidates;
  if (auto again = app.platform().log_dir()) {
    for (const char* name : {"zentrova.log", "app.log"}) candidates.push_back(*again / name);
    candidates.push_back(*again / std::string(kLogFileName));
  }
  if (auto home = app.platform().home_dir()) {
    candidates.push_back(*home / "Library/Application Support/zentrova/logs/zentrova.log");
    candidates.push_back(*home / "Library/Application Support/brantheon/logs/zentrova.log");
  }
  // std::unique drops only adjacent duplicates, so the paths are sorted first. The order also
  // settles full ties below: the path that sorts first is kept.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::optional<std::filesystem::path> choice;
  struct timespec choice_time {};
  off_t choice_size = 0;
  for (const auto& c : candidates) {
    struct stat st {};
    // Missing or unreadable paths and anything but a regular file are passed over without an
    // error.
    if (::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto& t = st.st_mtim;
    // Nanoseconds count only within the same second: 100 s + 5 ns is later than 100 s + 3 ns, but
    // earlier than 101 s + 0 ns.
    bool later = t.tv_sec > choice_time.tv_sec || (t.tv_sec == choice_time.tv_sec && t.tv_nsec > choice_time.tv_nsec);
    bool same = t.tv_sec == choice_time.tv_sec && t.tv_nsec == choice_time.tv_nsec;
    // The newest file wins, and the larger one if the times are equal. The !choice test lets the
    // first file found win even if its time and size are no greater than the zero starting values.
    if (!choice || later || (same && st.st_size > choice_size)) {
      choice = c;
      choice_time = t;
      choice_size = st.st_size;
    }
  }
  return choice ? *choice : fallback;
}

}  // namespace zentrova::settings
