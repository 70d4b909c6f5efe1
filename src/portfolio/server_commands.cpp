/*
 * Keeps the user's shared server lists and the server copies a portfolio file carries in step with
 * each other. Saving or deleting a server rewrites the shared list under the configuration lock,
 * then refreshes the file's snapshot, which holds just the servers its items name. In the other
 * direction, applying a snapshot compares the file's copies with the shared lists and parks what
 * is new or newer in the context's server offer; the shared lists change only when that offer is
 * accepted. The offer has its own mutex, and the code here never holds it together with the
 * configuration lock.
 */
#include "portfolio/server_commands.h"

#include "settings/settings_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "db/transaction.h"
#include "portfolio/context.h"
#include "portfolio/quote_store.h"
#include "records/json_form.h"
#include "settings/app_state_ops.h"
#include "settings/server_config_store.h"
#include "records/payload_records.h"
#include "platform/events.h"

namespace zentrova::portfolio {
namespace {

using records::ImportServer;
using records::QuoteServer;


auto server_commands_log() { return log::get("app_lib::app_state_ops"); }

// Collects the first column of each result row into a set, so repeated names collapse and NULLs
// are skipped. A failed prepare or step fails the whole call instead of returning a partial set,
// which would make servers still in use look unused.
Result<std::set<std::string>> names_in_use(db::Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error().text());
  std::set<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error().text());
    if (!*row) break;
    if (auto name = stmt->read_text(0)) names.insert(std::move(*name));
  }
  return names;
}

// The shared servers whose names are in use, then the carried copies of names in use that the
// shared list lacks.
template <class T>
std::vector<T> servers_in_use(const std::vector<T>& shared, const std::vector<T>& carried,
                              const std::set<std::string>& used) {
  // The shared list goes first, so its version wins over the file's copy of the same name. With
  // used {A, B}, shared {A, C} and carried {A, B, B}, the result is the shared A and the first
  // carried B; C is dropped because no item names it.
  std::vector<T> out;
  std::set<std::string> present;
  for (const auto& s : shared) {
    if (!used.contains(s.name)) continue;
    out.push_back(s);
    present.insert(s.name);
  }
  // Names already taken from the carried list, so a file with two copies of one name passes on
  // just the first. Keeping carried copies at all means a server the user never accepted stays in
  // the file while an item still names it.
  std::set<std::string> kept;
  for (const auto& s : carried) {
    if (!used.contains(s.name) || present.contains(s.name) || kept.contains(s.name)) continue;
    out.push_back(s);
    kept.insert(s.name);
  }
  return out;
}

// For log lines; an empty list gives an empty string, which the callers print between brackets.
template <class T>
std::string joined_names(const std::vector<T>& servers) {
  std::string out;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i > 0) out += ", ";
    out += servers[i].name;
  }
  return out;
}

// An update time as an instant (seconds, nanoseconds); none when it is absent or not a time.
std::optional<std::pair<std::int64_t, std::int64_t>> update_instant(const std::optional<std::string>& text) {
  // Times are compared as numbers and not as text because one instant has several spellings:
  // 10:00+02:00 and 08:00Z are equal here but differ as strings.
  if (!text) return std::nullopt;
  auto parsed = parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return std::pair{parsed->epoch_seconds, parsed->nanos};
}

// Whether a file's copy was updated after the stored server: both times compared as instants; a copy
// without a readable time, or one stamped ahead of now, is never newer.
bool copy_is_newer(const std::optional<std::string>& copy_time, const std::optional<std::string>& stored_time,
                   std::chrono::system_clock::time_point now) {
  const auto copy = update_instant(copy_time);
  if (!copy) return false;
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t now_s = now_ns / 1'000'000'000;
  // Pairs compare seconds first, then nanoseconds. With now at 100.5 s, that is (100, 500000000),
  // a copy stamped (100, 500000001) is refused. Without this check, a file stamped far in the
  // future would count as newer than whatever the user saves.
  if (*copy > std::pair{now_s, now_ns % 1'000'000'000}) return false;
  const auto stored = update_instant(stored_time);
  // A stored server with no readable time loses to a copy that has one; equal instants are not
  // newer, so the stored server stays.
  return !stored || *copy > *stored;
}

// The fields in which `file` differs from `yours`, by their JSON forms (keys in byte order), the
// update time left out.
template <class T>
std::vector<records::ServerFieldDifference> field_differences(const T& yours, const T& file) {
  // Comparing the JSON forms lets one template serve both server types without naming their
  // fields.
  const nlohmann::json a = records::to_value(yours);
  const nlohmann::json b = records::to_value(file);
  // Text for display: strings without their JSON quotes, other values as compact JSON, and an
  // absent or null field as an empty string.
  auto shown = [](const nlohmann::json& object, const std::string& key) -> std::string {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : records::json_to_compact(*it);
  };
  // The union of both key sets, so a field present on one side alone is still compared; the set
  // also gives the byte order of the result.
  std::set<std::string> keys;
  for (const auto& [key, value] : a.items()) keys.insert(key);
  for (const auto& [key, value] : b.items()) keys.insert(key);
  std::vector<records::ServerFieldDifference> out;
  for (const auto& key : keys) {
    if (key == "updatedAt") continue;
    // An absent key becomes a JSON null, so a field missing on one side and null on the other is
    // not reported as a difference.
    const auto x = a.find(key) != a.end() ? a.at(key) : nlohmann::json();
    const auto y = b.find(key) != b.end() ? b.at(key) : nlohmann::json();
    if (x != y) out.push_back({key, shown(a, key), shown(b, key)});
  }
  return out;
}

// Offers the snapshot's servers: those the shared list lacks (noted in `added`), and newer, different
// copies of servers it has (noted in `replacements` with the fields that differ). The shared list is
// never changed here; each offered server goes into `offered` once, for the user to confirm.
template <class T>
void merge_into(const std::vector<T>& shared, const std::vector<T>& snapshot, records::ServerListKind kind,
                std::chrono::system_clock::time_point now, std::vector<records::PortfolioServerChange>& added,
                std::vector<records::PortfolioServerChange>& replacements, std::vector<T>& offered) {
  for (const auto& s : snapshot) {
    // When the snapshot repeats a name, the first copy that qualifies is the one offered, and
    // later ones are skipped even if they are newer.
    if (std::any_of(offered.begin(), offered.end(), [&](const T& x) { return x.name == s.name; })) continue;
    auto it = std::find_if(shared.begin(), shared.end(), [&](const T& x) { return x.name == s.name; });
    if (it == shared.end()) {
      offered.push_back(s);
      added.push_back({kind, s.name, s.url, std::nullopt, {}});
    } else if (copy_is_newer(s.updated_at, it->updated_at, now) && !records::same_but_update_time(s, *it)) {
      // Both conditions are needed: a copy that differs only in its update time would ask the user
      // to confirm a replacement that changes nothing.
      offered.push_back(s);
      replacements.push_back({kind, s.name, s.url, it->url, field_differences(*it, s)});
    }
  }
}

// Puts the accepted copies in place of the stored servers of their names (or at the end, when the
// user deleted that server meanwhile).
template <class T>
void replace_by_name(std::vector<T>& shared, const std::vector<T>& copies) {
  for (const auto& c : copies) {
    // Names are matched exactly, byte for byte, as in the other lookups here, so names that differ
    // in letter case are separate servers.
    auto it = std::find_if(shared.begin(), shared.end(), [&](const T& x) { return x.name == c.name; });
    if (it == shared.end()) shared.push_back(c);
    else *it = c;
  }
}

// The same join as joined_names, for names that are already plain strings.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// What differs between the quote and the import version of a command, so that save_one and
// delete_one are written once. The two constants below fill it by position, so a new or moved
// field must be changed in both of them. The views point at string literals, which live as long as
// the program.
struct CommandTexts {
  std::string_view deleting_command;
  std::string_view saving;
  std::string_view saved;
  std::string_view deleting;
  std::string_view deleted;
  // The statement that unlinks the active portfolio's items from a deleted server (?1: its name),
  // and the prefix of its failure.
  std::string_view unlink_items;
  std::string_view unlink_failed;
};
// unlink_items must name the column of the same kind as the list being edited; a mix-up would
// unlink items from a server of the other kind that shares the name.
constexpr CommandTexts kQuoteTexts{"delete_server",
                                   "save_server: saving/updating server: ",
                                   "save_server: successfully saved server: ",
                                   "delete_server: deleting server: ",
                                   "delete_server: successfully deleted server: ",
                                   "UPDATE items SET server_id = NULL WHERE server_id = ?1",
                                   "failed to clear the server of items: "};
constexpr CommandTexts kImportTexts{"delete_import_server",
                                    "save_import_server: saving/updating import server: ",
                                    "save_import_server: successfully saved import server: ",
                                    "delete_import_server: deleting import server: ",
                                    "delete_import_server: successfully deleted import server: ",
                                    "UPDATE items SET import_server_id = NULL WHERE import_server_id = ?1",
                                    "failed to clear the import server of items: "};

// Inserts or replaces by name: a server saved under a changed name is appended as a new entry, and
// the old entry stays in the list. `read` and `write` are the settings functions for T's list. The
// server is taken by value because it is stamped here, and the stamped copy is returned to the
// caller.
template <class T, class Read, class Write>
Result<T> save_one(Context& app, T server, const CommandTexts& texts, Read read, Write write) {
  server_commands_log()->trace("{}{}", texts.saving, server.name);
  // Trimming only serves the test for a blank name; the name is stored as it was given,
  // surrounding spaces included.
  if (trim_white_space(server.name).empty()) return fail(std::string(kServerNameRequired));
  // The stamp is always set here, replacing whatever the caller passed, because copy_is_newer
  // later weighs it against the copies in portfolio files.
  server.updated_at = settings::current_utc_iso();
  {
    // Read, change and write the list under the configuration lock, so no other writer's change
    // in between is lost.
    std::lock_guard lock(settings::config_file_lock());
    std::vector<T> list = read(app);
    auto it = std::find_if(list.begin(), list.end(), [&](const T& s) { return s.name == server.name; });
    if (it != list.end()) {
      *it = server;
    } else {
      list.push_back(server);
    }
    // A failed write returns before the snapshot refresh and the reload event, so neither
    // announces a change that was not stored.
    if (auto r = write(app, list); !r) return fail(r.error());
  }
  // Runs after the lock's scope has ended and after the list is written, since the refresh reads
  // the shared lists again and must find the new entry.
  refresh_server_config_snapshot(app);
  (void)platform::emit(app.platform(), records::kServersReloadEvent);
  server_commands_log()->trace("{}{}", texts.saved, server.name);
  return server;
}

// Removes the servers of that name from the list and, in the same command, unlinks the active
// portfolio's items that name it. The items are changed in a transaction that commits only after the
// list was written, so a failed write changes neither. Without a portfolio that opens there are no
// items to unlink (debug line); the list is written all the same.
template <class T, class Read, class Write>
Status delete_one(Context& app, std::string_view name, const CommandTexts& texts, Read read, Write write) {
  server_commands_log()->trace("{}{}", texts.deleting, name);
  auto connection = open_portfolio_db(app);
  // Empty when the portfolio did not open, which later tells whether there is anything to commit.
  // It is declared after the connection so that on an early return it is destroyed first, while
  // the connection still exists.
  std::optional<db::Transaction> items_tx;
  std::int64_t unlinked = 0;
  if (!connection) {
    server_commands_log()->debug("{}: portfolio unavailable, no items unlinked: {}", texts.deleting_command,
                                 connection.error());
  } else {
    // An immediate transaction takes SQLite's write lock at the start, so a file another writer
    // holds fails here, before the server list is touched.
    auto tx = db::Transaction::begin(*connection, db::Transaction::Kind::kImmediate);
    if (!tx) return fail(std::string(texts.unlink_failed) + tx.error().text());
    items_tx.emplace(std::move(*tx));
    auto stmt = connection->prepare(texts.unlink_items);
    if (!stmt) return fail(std::string(texts.unlink_failed) + stmt.error().text());
    if (auto r = stmt->bind(1, name); !r) return fail(std::string(texts.unlink_failed) + r.error().text());
    if (auto r = stmt->run(); !r) return fail(std::string(texts.unlink_failed) + r.error().text());
    // Read straight after the UPDATE, because SQLite's change count refers to the latest completed
    // statement that changed rows.
    unlinked = connection->changes();
  }
  {
    std::lock_guard lock(settings::config_file_lock());
    std::vector<T> list = read(app);
    // Removes each entry of that name. A name that is not in the list is no error: the list is
    // written back as it was and the command succeeds.
    std::erase_if(list, [&](const T& s) { return s.name == name; });
    if (auto r = write(app, list); !r) return r;
  }
  if (items_tx) {
    if (auto r = items_tx->commit(); !r) return fail(std::string(texts.unlink_failed) + r.error().text());
    // The transaction object goes before its connection closes, and that connection is closed
    // before the refresh below opens its own.
    items_tx.reset();
    connection->close();
    // With no item changed, the unlinking gives no reason for a flush.
    if (unlinked > 0) schedule_portfolio_flush_after_change(app, texts.deleting_command);
  }
  // Must follow the commit: while an item still names the server, servers_in_use would keep the
  // carried copy and the deleted server would stay in the file.
  refresh_server_config_snapshot(app);
  (void)platform::emit(app.platform(), records::kServersReloadEvent);
  server_commands_log()->trace("{}{}", texts.deleted, name);
  return {};
}

// Empties the notice and both lists under one lock, so a reader never sees a notice whose servers
// are already gone.
void clear_server_offer(Context& app) {
  auto& offer = app.server_offer();
  std::lock_guard guard(offer.mutex);
  offer.notice = {};
  offer.quote_servers.clear();
  offer.import_servers.clear();
}

}  // namespace

// Opens the active portfolio for callers without a connection. Having none is normal and gets just
// a debug line; the calling command has already stored its change.
void refresh_server_config_snapshot(Context& app) {
  auto connection = open_portfolio_db(app);
  if (!connection) {
    server_commands_log()->debug("refresh_server_config_snapshot: portfolio unavailable: {}", connection.error());
    return;
  }
  refresh_server_config_snapshot(app, *connection);
}

// Rebuilds the file's snapshot from the names its items use. Each failure is logged and ends the
// refresh without reaching the write, or with the write's own error; nothing is returned, so
// callers can't tell.
void refresh_server_config_snapshot(Context& app, db::Connection& connection) {
  auto log = server_commands_log();
  auto quote_names = names_in_use(connection,
                                  "SELECT DISTINCT server_id FROM items WHERE server_id IS NOT NULL AND server_id != ''");
  if (!quote_names) {
    log->warn("refresh_server_config_snapshot: query failed: {}", quote_names.error());
    return;
  }
  auto import_names = names_in_use(
      connection,
      "SELECT DISTINCT import_server_id FROM items WHERE import_server_id IS NOT NULL AND import_server_id != ''");
  if (!import_names) {
    log->warn("refresh_server_config_snapshot: import query failed: {}", import_names.error());
    return;
  }
  // The old snapshot is read before it is overwritten, as it may be the only source for a server
  // that items name but the shared list lacks.
  const ServerConfigSnapshot carried = read_server_config_snapshot(connection);
  auto quotes = servers_in_use(settings::read_servers(app), carried.quote_servers, *quote_names);
  auto imports = servers_in_use(settings::read_import_servers(app), carried.import_servers, *import_names);
  if (auto r = write_server_config_snapshot(connection, quotes, imports); !r) {
    log->warn("refresh_server_config_snapshot: write failed: {}", r.error());
    return;
  }
  log->info("server_config snapshot updated — quote servers: [{}]; import servers: [{}]", joined_names(quotes),
            joined_names(imports));
}

// When no portfolio opens, an offer left from an earlier one is cleared, so the user can't confirm
// servers of a file that is no longer active.
void apply_server_config_snapshot(Context& app) {
  auto connection = open_portfolio_db(app);
  if (!connection) {
    clear_server_offer(app);
    server_commands_log()->debug("apply_server_config_snapshot: portfolio unavailable: {}", connection.error());
    return;
  }
  apply_server_config_snapshot(app, *connection);
}

void apply_server_config_snapshot(Context& app, db::Connection& connection) {
  auto log = server_commands_log();
  auto& offer = app.server_offer();
  // Comes before the early return below, so a portfolio that carries no servers also ends the
  // previous offer.
  clear_server_offer(app);
  const ServerConfigSnapshot snapshot = read_server_config_snapshot(connection);
  // An oversized snapshot goes on even with both lists empty, because the user must still be told
  // that it was refused.
  if (snapshot.quote_servers.empty() && snapshot.import_servers.empty() && !snapshot.oversized) return;
  records::PortfolioServerNotice notice;
  std::vector<QuoteServer> offered_quotes;
  std::vector<ImportServer> offered_imports;
  // The limit applies to both kinds together: 6 quote servers and 5 import servers count as 11.
  const std::size_t carried = snapshot.quote_servers.size() + snapshot.import_servers.size();
  if (snapshot.oversized) {
    notice.refused = fmt::format(
        "This portfolio file carries more than {} MiB of servers, more than a portfolio can bring along. None of "
        "them were added or offered; your server lists are unchanged.",
        kMaxCarriedServerBytes >> 20);
    log->warn("apply_server_config_snapshot: refused the portfolio's servers (a list of more than {} bytes)",
              kMaxCarriedServerBytes);
  } else if (carried > kMaxCarriedServers) {
    notice.refused = fmt::format(
        "This portfolio file carries {} servers, more than the {} a portfolio can bring along. None of them were "
        "added or offered; your server lists are unchanged.",
        carried, kMaxCarriedServers);
    log->warn("apply_server_config_snapshot: refused the portfolio's {} servers (at most {})", carried, kMaxCarriedServers);
  } else {
    // One reading of the clock serves both lists, so their copies are judged against the same
    // moment.
    const auto now = clock().now();
    // Held across both reads, so the two lists are compared as they stand between other writers'
    // changes, not halfway through one.
    std::lock_guard lock(settings::config_file_lock());
    merge_into(settings::read_servers(app), snapshot.quote_servers, records::ServerListKind::quote, now, notice.added,
               notice.replacements, offered_quotes);
    merge_into(settings::read_import_servers(app), snapshot.import_servers, records::ServerListKind::import_list, now,
               notice.added, notice.replacements, offered_imports);
  }
  auto names = [&](const std::vector<records::PortfolioServerChange>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(records::to_value(c.kind).get<std::string>() + " " + c.name);
    return out;
  };
  if (!notice.added.empty()) {
    log->info("portfolio snapshot offers servers the user lacks: [{}]", joined(names(notice.added)));
  }
  if (!notice.replacements.empty()) {
    log->info("portfolio snapshot offers newer copies of servers the user has: [{}]", joined(names(notice.replacements)));
  }
  // The offer is built in locals and published in one step, so the notice always matches the
  // servers behind it. After a refusal the notice carries only the refusal text and both lists are
  // empty.
  std::lock_guard guard(offer.mutex);
  offer.notice = std::move(notice);
  offer.quote_servers = std::move(offered_quotes);
  offer.import_servers = std::move(offered_imports);
}

// Returns a copy and clears just the refusal, which is therefore delivered once. The added and
// replaced servers stay in the notice, so asking again shows them until the offer is resolved or
// cleared.
records::PortfolioServerNotice take_portfolio_server_notice(Context& app) {
  auto& offer = app.server_offer();
  std::lock_guard guard(offer.mutex);
  auto notice = offer.notice;
  offer.notice.refused.reset();
  return notice;
}

// Ends the pending offer. Declining drops it and leaves the shared lists and the file's snapshot
// as they are; accepting writes the offered copies into the shared lists.
Status resolve_portfolio_servers(Context& app, bool accept) {
  auto& offer = app.server_offer();
  std::vector<QuoteServer> quote_copies;
  std::vector<ImportServer> import_copies;
  {
    // Taking the lists out under the mutex makes the offer usable once: a second call finds them
    // empty and returns success without writing.
    std::lock_guard guard(offer.mutex);
    quote_copies = std::exchange(offer.quote_servers, {});
    import_copies = std::exchange(offer.import_servers, {});
    offer.notice = {};
  }
  if (!accept || (quote_copies.empty() && import_copies.empty())) return {};
  {
    std::lock_guard lock(settings::config_file_lock());
    // A list without accepted copies is neither read nor rewritten.
    if (!quote_copies.empty()) {
      auto quotes = settings::read_servers(app);
      replace_by_name(quotes, quote_copies);
      if (auto r = settings::write_servers(app, quotes); !r) return fail(r.error());
    }
    if (!import_copies.empty()) {
      auto imports = settings::read_import_servers(app);
      replace_by_name(imports, import_copies);
      if (auto r = settings::write_import_servers(app, imports); !r) return fail(r.error());
    }
  }
  // Accepted servers are now in the shared lists, so the refresh takes the file's copies from
  // there.
  refresh_server_config_snapshot(app);
  (void)platform::emit(app.platform(), records::kServersReloadEvent);
  server_commands_log()->info(
      "servers added or replaced by the portfolio's copies on the user's confirmation — quote servers: [{}]; "
      "import servers: [{}]",
      joined_names(quote_copies), joined_names(import_copies));
  return {};
}

// Gives the shared list alone; servers carried by the portfolio or waiting in an offer are not
// mixed in.
std::vector<QuoteServer> list_servers(Context& app) {
  server_commands_log()->trace("list_servers: retrieving all quote servers");
  auto list = settings::read_servers(app);
  server_commands_log()->trace("list_servers: retrieved {} servers", list.size());
  return list;
}

std::vector<ImportServer> list_import_servers(Context& app) {
  server_commands_log()->trace("list_import_servers: retrieving all import servers");
  auto list = settings::read_import_servers(app);
  server_commands_log()->trace("list_import_servers: retrieved {} import servers", list.size());
  return list;
}

// The texts, reader and writer passed here must all belong to the same kind of server; the same
// holds for the three wrappers below.
Result<QuoteServer> save_server(Context& app, const QuoteServer& server) {
  return save_one(app, server, kQuoteTexts, settings::read_servers, settings::write_servers);
}

Result<ImportServer> save_import_server(Context& app, const ImportServer& server) {
  return save_one(app, server, kImportTexts, settings::read_import_servers, settings::write_import_servers);
}

// The server type is spelled out because the compiler can't deduce it from a name alone.
Status delete_server(Context& app, std::string_view name) {
  return delete_one<QuoteServer>(app, name, kQuoteTexts, settings::read_servers, settings::write_servers);
}

Status delete_import_server(Context& app, std::string_view name) {
  return delete_one<ImportServer>(app, name, kImportTexts, settings::read_import_servers, settings::write_import_servers);
}

}  // namespace zentrova::portfolio
