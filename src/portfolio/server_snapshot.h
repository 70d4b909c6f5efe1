#pragma once
// The server lists a portfolio file keeps beside its data.
#include <cstddef>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "records/server_records.h"

namespace zentrova::portfolio {

// The longest row of server_config read: far more than any 500 servers take, and read without
// loading a longer one.
inline constexpr std::size_t kMaxCarriedServerBytes = std::size_t{4} << 20;

// The server lists a portfolio carries (rows "quoteServers" and "importServers" of server_config).
struct ServerConfigSnapshot {
  std::vector<records::QuoteServer> quote_servers;
  std::vector<records::ImportServer> import_servers;
  bool oversized = false;  // a row was longer than kMaxCarriedServerBytes (its list reads as empty)
};

// Reads both lists; a missing, NULL, unreadable or oversized row gives an empty list of its kind (the
// other is read on its own). Never fails.
ServerConfigSnapshot read_server_config_snapshot(db::Connection& connection);

// Stores both lists as compact JSON arrays, both rows or neither (one savepoint: inside the caller's
// transaction when there is one); rows that hold these texts already are left as they are, and
// nothing is written. Error: "failed to write quote servers snapshot: ...", "failed to
// write import servers snapshot: ..." or "failed to commit server config snapshot: ...".
Status write_server_config_snapshot(db::Connection& connection, const std::vector<records::QuoteServer>& quote_servers,
                                    const std::vector<records::ImportServer>& import_servers);

}  // namespace zentrova::portfolio
