#pragma once
// Portfolio files in tests: opening them, small queries, and damage done to their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "db/sqlite_db.h"
#include "support/item_fixture.h"

namespace zentrova::testing {

inline db::Connection open_db(const std::filesystem::path& path) {
  auto c = portfolio::open_portfolio_db_at(path);
  if (!c) {
    ADD_FAILURE() << "open failed: " << c.error();
    return {};
  }
  return std::move(*c);
}

inline void exec(db::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error();
}

inline std::int64_t query_int(db::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error();
    return -1;
  }
  auto row = stmt->step();
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": " << (row ? "no row" : row.error().text());
    return -1;
  }
  return stmt->column_int64(0);
}

inline std::string query_string(db::Connection& c, const std::string& sql) {
  auto r = db::query_text(c, sql);
  if (!r) {
    ADD_FAILURE() << sql << ": " << r.error();
    return {};
  }
  return *r;
}

inline std::int64_t epoch(const std::string& rfc3339) {
  auto r = zentrova::parse_rfc3339(rfc3339);
  EXPECT_TRUE(r) << rfc3339;
  return r ? r->epoch_seconds : 0;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

inline std::filesystem::path with_suffix(const std::filesystem::path& p, const std::string& suffix) {
  return std::filesystem::path(p.string() + suffix);
}

// Overwrites bytes of a file in place.
inline void overwrite(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f.good()) << path;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

// Destroys the schema's first page (the file's first page after its 100-byte header), whether it
// holds the whole schema or points to the pages that do.
inline void wipe_schema_page(const std::filesystem::path& path, int page_size = 4096) {
  overwrite(path, 100, std::string(static_cast<std::size_t>(page_size - 100), '\xff'));
}

// Overwrites a whole page (numbered from 1) with one byte value.
inline void damage_page(const std::filesystem::path& path, std::int64_t page, char fill = '\xff', int page_size = 4096) {
  overwrite(path, static_cast<std::size_t>((page - 1) * page_size), std::string(static_cast<std::size_t>(page_size), fill));
}

// Leaf pages of a table or index, in page order.
inline std::vector<std::int64_t> leaf_pages(db::Connection& c, const std::string& name) {
  std::vector<std::int64_t> out;
  auto stmt = c.prepare("SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno");
  if (!stmt) {
    ADD_FAILURE() << stmt.error();
    return out;
  }
  (void)stmt->bind(1, name);
  while (auto row = stmt->step()) {
    if (!*row) break;
    out.push_back(stmt->column_int64(0));
  }
  return out;
}

// Moves everything into the main file and closes the connection, leaving no write-ahead log.
inline void settle_and_close(db::Connection& c) {
  ASSERT_TRUE(db::query_text(c, "PRAGMA journal_mode=DELETE")) << c.error_message();
  c.close();
}

// Inserts one quote row as stored (epoch seconds), in the caller's transaction or as a commit of its own.
inline void insert_quote(db::Connection& c, std::int64_t item_id, std::int64_t timestamp, double price,
                         std::optional<double> open = std::nullopt, std::optional<double> volume = std::nullopt) {
  auto stmt = c.cached("INSERT INTO quote_history (item_id, timestamp, price, open, volume) VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(stmt) << stmt.error();
  ASSERT_TRUE(stmt->bind_all(item_id, timestamp, price, open, volume));
  ASSERT_TRUE(stmt->run()) << c.error_message();
}

// A healthy portfolio: items 3..(2+items), each with quotes and one transaction, plus server rows,
// all in the main file (no write-ahead log).
inline void make_filled_portfolio(const std::filesystem::path& path, int items, int quotes_per_item) {
  db::Connection c = open_db(path);
  ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::kImmediate);
  ASSERT_TRUE(tx);
  for (int i = 3; i < 3 + items; ++i) {
    insert_item_row(c, item_named("Item").id(std::to_string(i)).symbol("S" + std::to_string(i)));
    exec(c, "INSERT INTO tx (item_id, type, date, quantity, price) VALUES (" + std::to_string(i) +
                ", 'buy', 1700000000, 1, 2)");
    for (int q = 0; q < quotes_per_item; ++q) insert_quote(c, i, epoch("2024-01-01T00:00:00Z"), q, 1.0, 10.0);
  }
  exec(c, "INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', 1700000000, 100)");
  exec(c, "INSERT INTO server_config (type, data) VALUES ('quoteServers', '[]'), ('importServers', '[]')");
  exec(c, "INSERT INTO recurring_tx (item_id, type, frequency, start_date) VALUES (3, 'buy', 'monthly', '2024-01-01')");
  ASSERT_TRUE(tx->commit());
  settle_and_close(c);
}

// Breaks the stored SQL of one index in the schema page, so that the schema no longer loads.
inline void break_schema_entry(const std::filesystem::path& path) {
  const std::string bytes = file_bytes(path);
  const std::string needle = "ON recurring_tx(start_date)";
  auto pos = bytes.find(needle);
  ASSERT_NE(pos, std::string::npos);
  overwrite(path, pos + needle.find('('), "#");
}

}  // namespace zentrova::testing
