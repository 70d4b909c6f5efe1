// The server snapshot rows of a portfolio file.
#include <fmt/format.h>

#include "base/logging.h"
#include "portfolio/server_snapshot.h"
#include "db/store.h"
#include "records/json_form.h"

namespace zentrova::portfolio {
namespace {

constexpr std::string_view kServerSnapshotLog = "app_lib::db_store";

// While alive, the connection reads no text or blob longer than kMaxCarriedServerBytes: a longer
// one fails its statement before any of it is loaded.
class CarriedLengthLimit {
 public:
  explicit CarriedLengthLimit(db::Connection& c)
      : m_connection(c), m_before(c.set_length_limit(static_cast<int>(kMaxCarriedServerBytes))) {}
  ~CarriedLengthLimit() {
    if (m_before >= 0) m_connection.set_length_limit(m_before);
  }
  CarriedLengthLimit(const CarriedLengthLimit&) = delete;
  CarriedLengthLimit& operator=(const CarriedLengthLimit&) = delete;

 private:
  db::Connection& m_connection;
  int m_before;
};

// The data text of one row, or nothing when it cannot be read; `oversized` is set when the row is
// longer than kMaxCarriedServerBytes.
std::optional<std::string> snapshot_text(db::Connection& c, std::string_view sql, bool& oversized) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::nullopt;
  std::optional<std::string> text;
  {
    const CarriedLengthLimit limit(c);
    auto row = stmt->step();
    if (!row && db::is_too_big(row.error())) oversized = true;
    if (!row || !*row || stmt->column_type(0) != db::ColumnType::kText) return std::nullopt;
    text = stmt->column_text(0);
  }
  return text;
}

template <class T>
std::vector<T> read_list(db::Connection& c, std::string_view sql, std::string_view kind, bool& oversized) {
  bool too_long = false;
  auto text = snapshot_text(c, sql, too_long);
  if (too_long) {
    oversized = true;
    log::get(kServerSnapshotLog)
        ->warn("read_server_config_snapshot: ignoring the {} row of more than {} bytes", kind, kMaxCarriedServerBytes);
  }
  if (!text) return {};
  auto list = records::from_text<std::vector<T>>(*text);
  if (!list) {
    log::get(kServerSnapshotLog)->warn("read_server_config_snapshot: ignoring unreadable {} row: {}", kind, list.error());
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
  const CarriedLengthLimit limit(c);
  auto row = stmt->step();
  const bool holds = row && *row && stmt->column_int64(0) != 0;
  stmt->reset();
  return holds;
}

}  // namespace

ServerConfigSnapshot read_server_config_snapshot(db::Connection& connection) {
  ServerConfigSnapshot out;
  out.quote_servers = read_list<records::QuoteServer>(
      connection, "SELECT data FROM server_config WHERE type = 'quoteServers'", "quoteServers", out.oversized);
  out.import_servers = read_list<records::ImportServer>(
      connection, "SELECT data FROM server_config WHERE type = 'importServers'", "importServers", out.oversized);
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
