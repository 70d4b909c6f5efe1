// The server snapshot rows of a portfolio file.
#include <fmt/format.h>

#include "base/logging.h"
#include "portfolio/server_snapshot.h"
#include "db/store.h"
#include "records/json_form.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kLogTarget = "app_lib::db_store";

// The data text of one row, or nothing when it cannot be read.
std::optional<std::string> snapshot_text(db::Connection& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != db::ColumnType::kText) return std::nullopt;
  return stmt->column_text(0);
}

template <class T>
std::vector<T> read_list(db::Connection& c, std::string_view sql, std::string_view kind) {
  auto text = snapshot_text(c, sql);
  if (!text) return {};
  auto list = records::from_text<std::vector<T>>(*text);
  if (!list) {
    log::get(kLogTarget)->warn("read_server_config_snapshot: ignoring unreadable {} row: {}", kind, list.error());
    return {};
  }
  return std::move(*list);
}

db::Status write_row(db::Connection& c, std::string_view type, const std::string& data) {
  auto stmt = c.cached("INSERT OR REPLACE INTO server_config (type, data) VALUES (?1, ?2)");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(type, data); !b) return b;
  return stmt->run();
}

// Whether the row of `type` holds exactly `data` as text already (a failed read answers no).
bool row_holds(db::Connection& c, std::string_view type, const std::string& data) {
  auto stmt = c.cached("SELECT typeof(data) = 'text' AND data = ?2 FROM server_config WHERE type = ?1");
  if (!stmt || !stmt->bind_all(type, data)) return false;
  auto row = stmt->step();
  const bool holds = row && *row && stmt->column_int64(0) != 0;
  stmt->reset();
  return holds;
}

}  // namespace

ServerConfigSnapshot read_server_config_snapshot(db::Connection& connection) {
  ServerConfigSnapshot out;
  out.quote_servers = read_list<records::QuoteServer>(
      connection, "SELECT data FROM server_config WHERE type = 'quoteServers'", "quoteServers");
  out.import_servers = read_list<records::ImportServer>(
      connection, "SELECT data FROM server_config WHERE type = 'importServers'", "importServers");
  return out;
}

Status write_server_config_snapshot(db::Connection& connection, const std::vector<records::QuoteServer>& quote_servers,
                                    const std::vector<records::ImportServer>& import_servers) {
  const std::string quote_text = records::to_compact(quote_servers);
  const std::string import_text = records::to_compact(import_servers);
  // A snapshot in place is not written again: an open that changes nothing takes no write lock.
  if (row_holds(connection, "quoteServers", quote_text) && row_holds(connection, "importServers", import_text)) return {};
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("failed to write quote servers snapshot: " + savepoint.error().text());
  if (auto r = write_row(connection, "quoteServers", quote_text); !r) {
    return fail("failed to write quote servers snapshot: " + r.error().text());
  }
  if (auto r = write_row(connection, "importServers", import_text); !r) {
    return fail("failed to write import servers snapshot: " + r.error().text());
  }
  if (auto r = savepoint->release(); !r) return fail("failed to commit server config snapshot: " + r.error().text());
  return {};
}

}  // namespace zentrova::portfolio
