#include "portfolio/schema_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"

namespace zentrova::portfolio {

using db::ColumnType;
using db::Connection;
using db::Error;
using db::ErrorKind;
using db::fail;
using db::Status;

namespace {

// Marks a read that failed; a refusal built by Findings goes out without this prefix.
constexpr std::string_view kSchemaGuardPrefix = "failed to initialize portfolio DB schema: ";
constexpr std::size_t kNamedAtMost = 10;

// The type affinity SQLite gives a declared column type (its rules, in their order).
enum class Affinity { kInteger, kText, kBlob, kReal, kNumeric };

// The order of the tests decides when a type matches several: TEXT_POINT holds both TEXT and INT
// and comes out as integer. VARCHAR(20) is text, DECIMAL(10,2) matches nothing and is numeric, and
// a column without a type counts as blob.
Affinity affinity_of(std::string_view declared_type) {
  const std::string upper = ascii_upper(declared_type);
  auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
  if (has("INT")) return Affinity::kInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::kText;
  if (upper.empty() || has("BLOB")) return Affinity::kBlob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::kReal;
  return Affinity::kNumeric;
}

// The column's declared type as this program writes it, and whether it is NOT NULL. A file may
// spell the type otherwise (BIGINT for INTEGER) as long as SQLite gives it the same affinity; a key
// column is the table's only primary key column, and an INTEGER key is declared exactly INTEGER, so
// that it stands for the row id (any other spelling makes a separate column that may hold NULL).
struct ExpectedColumn {
  std::string_view name;
  std::string_view declared_type;
  bool not_null = false;
  // Each table must mark exactly one column: the definition check takes the first marked one and
  // dereferences it without testing that it was found.
  bool key = false;
  // Empty means that the column must have no default at all, not that a default is ignored.
  std::optional<std::string_view> default_value = {};  // the default's text as SQLite reports it
};

// Leaves not_null false, so a key column that a file declares with an explicit NOT NULL is
// reported as a difference.
constexpr ExpectedColumn key_column(std::string_view name, std::string_view type) { return {name, type, false, true}; }
constexpr ExpectedColumn required(std::string_view name, std::string_view type) { return {name, type, true}; }
constexpr ExpectedColumn optional_column(std::string_view name, std::string_view type) { return {name, type}; }

struct ExpectedTable {
  std::string_view name;
  // A view of one of the arrays below, which have static storage and so outlive every use.
  std::span<const ExpectedColumn> columns;
  bool references_items;  // FOREIGN KEY(item_id) REFERENCES items(id) ON UPDATE CASCADE ON DELETE CASCADE
};

// The two flag columns are written out in braces because the helper functions have no way to set a
// default.
constexpr std::array<ExpectedColumn, 12> kItemsColumns = {{key_column("id", "INTEGER"),
                                                           required("symbol", "TEXT"),
                                                           required("name", "TEXT"),
                                                           required("category", "TEXT"),
                                                           optional_column("color", "TEXT"),
                                                           optional_column("note", "TEXT"),
                                                           optional_column("server_id", "TEXT"),
                                                           optional_column("import_server_id", "TEXT"),
                                                           optional_column("import_symbol", "TEXT"),
                                                           {"currency_conversion_enabled", "INTEGER", true, false, "0"},
                                                           optional_column("currency_conversion_item_id", "TEXT"),
                                                           {"is_system", "INTEGER", true, false, "0"}}};
constexpr std::array<ExpectedColumn, 11> kTxColumns = {
    {key_column("id", "INTEGER"), required("item_id", "INTEGER"), required("type", "TEXT"), required("date", "INTEGER"),
     optional_column("quantity", "REAL"), optional_column("price", "REAL"), optional_column("amount", "REAL"),
     optional_column("taxes", "REAL"), optional_column("notes", "TEXT"), optional_column("mirror_tx_id", "INTEGER"),
     optional_column("recurring_id", "INTEGER")}};
constexpr std::array<ExpectedColumn, 8> kQuoteColumns = {
    {key_column("row_id", "INTEGER"), required("item_id", "INTEGER"), required("timestamp", "INTEGER"),
     required("price", "REAL"), optional_column("open", "REAL"), optional_column("min", "REAL"),
     optional_column("max", "REAL"), optional_column("volume", "REAL")}};
constexpr std::array<ExpectedColumn, 12> kRecurringColumns = {
    {key_column("id", "INTEGER"), required("item_id", "INTEGER"), required("type", "TEXT"), required("frequency", "TEXT"),
     required("start_date", "TEXT"), optional_column("end_date", "TEXT"), optional_column("quantity", "REAL"),
     optional_column("price", "REAL"), optional_column("amount", "REAL"), optional_column("taxes", "REAL"),
     optional_column("notes", "TEXT"), optional_column("last_generated_date", "TEXT")}};
constexpr std::array<ExpectedColumn, 2> kServerConfigColumns = {{key_column("type", "TEXT"), required("data", "TEXT")}};

// Drives the definition check, while kTableNames drives the name check. A table added to one list
// alone is either refused as unknown or never has its columns compared.
constexpr std::array<ExpectedTable, 5> kExpectedTables = {{{"items", kItemsColumns, false},
                                                           {"tx", kTxColumns, true},
                                                           {"quote_history", kQuoteColumns, true},
                                                           {"recurring_tx", kRecurringColumns, true},
                                                           {"server_config", kServerConfigColumns, false}}};
constexpr std::array<std::string_view, 5> kTableNames = {"items", "tx", "quote_history", "recurring_tx", "server_config"};

// The retired per-item quote counts and their triggers, each exactly as the schema table keeps it.
constexpr std::array<RetiredObject, 6> kRetiredObjects = {{
    {"trigger", "quote_counts_insert", "quote_history",
     "CREATE TRIGGER "
     "quote_counts_insert AFTER INSERT ON quote_history WHEN typeof(NEW.item_id) = 'integer' AND "
     "typeof(NEW.timestamp) = 'integer' AND typeof(NEW.price) IN ('integer', 'real')\nBEGIN\n"
     "  INSERT INTO quote_counts (item_id, n) VALUES (NEW.item_id, 1) ON CONFLICT (item_id) DO UPDATE SET n = n + 1;\n"
     "END"},
    {"trigger", "quote_counts_delete", "quote_history",
     "CREATE TRIGGER "
     "quote_counts_delete AFTER DELETE ON quote_history WHEN typeof(OLD.item_id) = 'integer' AND "
     "typeof(OLD.timestamp) = 'integer' AND typeof(OLD.price) IN ('integer', 'real')\nBEGIN\n"
     "  UPDATE quote_counts SET n = n - 1 WHERE item_id = OLD.item_id;\n"
     "END"},
    {"trigger", "quote_counts_update", "quote_history",
     "CREATE TRIGGER "
     "quote_counts_update AFTER UPDATE OF item_id, timestamp, price ON quote_history\nBEGIN\n"
     "  UPDATE quote_counts SET n = n - 1 WHERE item_id = OLD.item_id AND typeof(OLD.item_id) = 'integer' AND "
     "typeof(OLD.timestamp) = 'integer' AND typeof(OLD.price) IN ('integer', 'real');\n"
     "  INSERT INTO quote_counts (item_id, n) SELECT NEW.item_id, 1 WHERE typeof(NEW.item_id) = 'integer' AND "
     "typeof(NEW.timestamp) = 'integer' AND typeof(NEW.price) IN ('integer', 'real') "
     "ON CONFLICT (item_id) DO UPDATE SET n = n + 1;\n"
     "END"},
    {"trigger", "quote_counts_no_replace", "quote_history",
     "CREATE TRIGGER "
     "quote_counts_no_replace BEFORE INSERT ON quote_history "
     "WHEN NEW.row_id <> -1 AND EXISTS (SELECT 1 FROM quote_history WHERE row_id = NEW.row_id)\nBEGIN\n"
     "  SELECT RAISE(ABORT, 'a quote row is changed by an update, not replaced by an insert with its row id');\n"
     "END"},
    {"trigger", "quote_counts_no_id_clash", "quote_history",
     "CREATE TRIGGER "
     "quote_counts_no_id_clash BEFORE UPDATE OF row_id ON quote_history "
     "WHEN NEW.row_id IS NOT OLD.row_id AND EXISTS (SELECT 1 FROM quote_history WHERE row_id = NEW.row_id)\nBEGIN\n"
     "  SELECT RAISE(ABORT, 'a quote row cannot take the row id of another');\n"
     "END"},
    {"table", "quote_counts", "quote_counts",
     "CREATE TABLE quote_counts (\n  item_id INTEGER PRIMARY KEY,\n  n INTEGER NOT NULL\n)"},
}};

// Column order counts in these lists: an index on (date, item_id) does not match this one.
constexpr std::array<std::string_view, 2> kTxItemDate = {"item_id", "date"};
constexpr std::array<std::string_view, 4> kTxItemTypeDateId = {"item_id", "type", "date", "id"};
constexpr std::array<std::string_view, 1> kRecurringItem = {"item_id"};
constexpr std::array<std::string_view, 1> kRecurringStart = {"start_date"};
// An index with an empty column list is checked for its name, table and uniqueness, and for not
// being partial or built on an expression, but its key columns are not compared.
constexpr std::array<ExpectedIndex, 5> kExpectedIndexes = {{
    {"idx_tx_item_date", "tx", kTxItemDate},
    {"idx_tx_item_type_date_id", "tx", kTxItemTypeDateId},
    {"idx_quote_history_item_timestamp_id_desc", "quote_history", {}},
    {"idx_recurring_tx_item", "recurring_tx", kRecurringItem},
    {"idx_recurring_tx_start_date", "recurring_tx", kRecurringStart},
}};

// server_config's TEXT PRIMARY KEY gives it an index of SQLite's own.
constexpr std::string_view kServerConfigKeyIndex = "sqlite_autoindex_server_config_1";
constexpr std::array<std::string_view, 1> kServerConfigKey = {"type"};
// PRAGMA optimize may run ANALYZE, which writes these.
constexpr std::array<std::string_view, 2> kStatisticsTables = {"sqlite_stat1", "sqlite_stat4"};

// Compares bytes, so the caller passes a name that is already in lower case.
template <class Range>
bool contains(const Range& names, std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// True when the schema row (type, name, tbl_name, sql; kind, name and table in lower case) is a
// retired object with its text to the letter.
bool is_retired_object(std::string_view kind, std::string_view name, std::string_view table, const db::Statement& row) {
  // Column 3 is the sql field of the query in refuse_foreign_schema_objects, so the order of its
  // select list matters here. The type is tested first because SQLite stores NULL there for the
  // indexes it makes itself.
  return std::any_of(kRetiredObjects.begin(), kRetiredObjects.end(), [&](const RetiredObject& object) {
    return object.kind == kind && object.name == name && object.table == table && row.column_type(3) == ColumnType::kText &&
           row.column_text(3) == object.sql;
  });
}

// Gives a pointer into the static array, or null for a name that is not declared; the name must be
// in lower case.
const ExpectedIndex* find_index(std::string_view name) {
  for (const auto& index : kExpectedIndexes) {
    if (index.name == name) return &index;
  }
  return nullptr;
}

// The objects found that this program did not create, named in one refusal.
class Findings {
 public:
  void add(std::string_view kind, std::string_view name) { m_found.push_back(fmt::format("{} \"{}\"", kind, name)); }
  // As above, with what was found against what this program declares.
  void add(std::string_view kind, std::string_view name, std::string_view detail) {
    m_found.push_back(fmt::format("{} \"{}\" ({})", kind, name, detail));
  }
  // Success when nothing was added, so it can be asked between two passes and again at the end.
  Status result() {
    if (m_found.empty()) return {};
    // Sorting makes the message independent of the order of the reads and brings equal entries
    // together for unique. Duplicates do occur: an undeclared partial index is added once for
    // being partial and once for not matching.
    std::sort(m_found.begin(), m_found.end());
    m_found.erase(std::unique(m_found.begin(), m_found.end()), m_found.end());
    std::string named;
    for (std::size_t i = 0; i < m_found.size() && i < kNamedAtMost; ++i) {
      if (i > 0) named += ", ";
      named += m_found[i];
    }
    // With 12 distinct findings the message names ten and ends the list with "and 2 more"; the
    // count is taken after duplicates are gone.
    if (m_found.size() > kNamedAtMost) named += fmt::format(" and {} more", m_found.size() - kNamedAtMost);
    return fail(
        Error(ErrorKind::kUnsupported, 0,
              "the portfolio file holds objects this program did not create (" + named + "); it was left as it was"));
  }

 private:
  std::vector<std::string> m_found;
};

// Runs a read-only statement and hands each row to `row`; a failure comes back with the schema prefix.
template <class Row>
Status each_row(Connection& c, const std::string& sql, Row&& row) {
  // The callback returns nothing and cannot stop the loop: a return inside it only moves on to the
  // next row. A failure in a later step is returned although earlier rows have already been handed
  // over, so callers test the status before they use what was collected.
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(db::with_prefix(kSchemaGuardPrefix, stmt.error()));
  for (;;) {
    auto step = stmt->step();
    if (!step) return fail(db::with_prefix(kSchemaGuardPrefix, step.error()));
    if (!*step) return {};
    row(*stmt);
  }
}

// SQLite matches the names of tables, columns and indexes without regard to ASCII case, so a file
// that spells a table TX has the same table as one that spells it tx.
std::string lower_text(const db::Statement& stmt, int column) { return ascii_lower(stmt.column_text(column)); }

// A name as SQL text inside a pragma's parentheses.
std::string sql_literal(std::string_view name) {
  std::string out = "'";
  for (char ch : name) {
    out += ch;
    // Doubling the quote keeps the literal in one piece: o'hara becomes 'o''hara'. Index names
    // come from the file and may hold any character.
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::span<const std::string_view> expected_tables() { return kTableNames; }
std::span<const ExpectedIndex> expected_indexes() { return kExpectedIndexes; }
std::span<const RetiredObject> retired_objects() { return kRetiredObjects; }

Status refuse_foreign_schema_objects(Connection& connection) {
  Findings found;
  // The temp schema of a connection just opened holds nothing a file can put there: a file's "TEMP"
  // object is listed, and refused, among the main schema's rows.
  auto listed = each_row(connection, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema", [&](db::Statement& row) {
    const std::string kind = lower_text(row, 0);
    const std::string name = lower_text(row, 1);
    const std::string table = lower_text(row, 2);
    // Only these tables pass. Another table of SQLite's own, such as the sqlite_sequence that
    // AUTOINCREMENT creates, is reported like any unknown one.
    if (kind == "table" && (contains(kTableNames, name) || contains(kStatisticsTables, name))) return;
    // Only an earlier build's own text, to the letter; a writable open drops it.
    if (is_retired_object(kind, name, table, row)) return;
    if (kind == "index") {
      const ExpectedIndex* index = find_index(name);
      // The name alone is not enough: idx_tx_item_date on quote_history falls through and is
      // reported.
      if (index != nullptr && index->table == table) return;
      if (name == kServerConfigKeyIndex && table == "server_config") return;
    }
    // Reports the name as the file spells it, while the kind is in lower case. Views and triggers
    // that are not retired ones end here too.
    found.add(kind, row.column_text(1));
  });
  if (!listed) return listed;
  // A view is compiled when a table list counts its columns: one found is refused unlisted.
  if (auto named = found.result(); !named) return named;
  // The schema table calls a virtual table "table" as well, so a second pass is needed to tell one
  // from an ordinary table under an expected name.
  auto forms = each_row(connection, "PRAGMA main.table_list", [&](db::Statement& row) {
    const std::string name = lower_text(row, 1);
    // The list also holds the schema table itself and perhaps the statistics tables, whose form is
    // not examined.
    if (!contains(kTableNames, name)) return;
    // Columns 4 and 5 are the WITHOUT ROWID and STRICT flags. Either one changes how the table
    // stores or accepts values, so a table that has it is not the one declared here even if its
    // columns agree.
    const bool plain = lower_text(row, 2) == "table" && row.column_int64(4) == 0 && row.column_int64(5) == 0;
    if (!plain) found.add(lower_text(row, 2) == "virtual" ? "virtual table" : "table", row.column_text(1));
  });
  if (!forms) return forms;
  return found.result();
}

// Differences from all the tables gather in one Findings, so a single refusal covers them; a read
// that fails returns at once and the findings so far are dropped.
Status refuse_foreign_table_definitions(Connection& connection) {
  Findings found;
  for (const auto& table : kExpectedTables) {
    const std::string name(table.name);
    const auto key = std::find_if(table.columns.begin(), table.columns.end(), [](const ExpectedColumn& c) { return c.key; });
    bool key_present = false;
    std::vector<std::string> key_columns;  // the table's primary key, as declared ("row_id INTEGER")
    auto columns = each_row(connection, "PRAGMA main.table_xinfo(" + sql_literal(name) + ")", [&](db::Statement& row) {
      const std::string column = lower_text(row, 1);
      if (column == key->name) key_present = true;
      const std::string label = name + "." + row.column_text(1);
      const std::string declared = row.column_text(2);
      // Column 5 is the position within the primary key, counted from 1, and 0 outside it. This
      // runs before the early returns so that an undeclared column in a composite key is still
      // counted.
      if (row.column_int64(5) != 0) key_columns.push_back(column + " " + ascii_upper(declared));
      // A non-zero value marks a hidden or generated column. No declared column is one, so its
      // type and default need no further look.
      if (row.column_int64(6) != 0) {
        found.add("generated column", label);
        return;
      }
      // Looking up by name lets the file keep its columns in another order. An expected column
      // that is absent adds nothing, since only columns found are judged.
      auto expected = std::find_if(table.columns.begin(), table.columns.end(),
                                   [&](const ExpectedColumn& c) { return c.name == column; });
      if (expected == table.columns.end()) {
        found.add("column", label);
        return;
      }
      // For items.symbol, VARCHAR(40) passes as text, while BLOB is reported as "BLOB where this
      // program declares TEXT".
      if (affinity_of(declared) != affinity_of(expected->declared_type)) {
        found.add("declared type of column", label,
                  fmt::format("{} where this program declares {}", declared.empty() ? "no type" : declared,
                              expected->declared_type));
      }
      if ((row.column_int64(3) != 0) != expected->not_null) {
        found.add("NOT NULL of column", label, expected->not_null ? "missing" : "not declared by this program");
      }
      const bool has_default = row.column_type(4) != ColumnType::kNull;
      if (has_default != expected->default_value.has_value() ||
          (has_default && row.column_text(4) != *expected->default_value)) {
        found.add("default of column", label);
      }
    });
    if (!columns) return columns;
    // A table a file of an older layout lacks is created by the opening; one without its key column
    // fails there, on the index of that column.
    if (key_present) {
      const std::string want = fmt::format("{} {}", key->name, key->declared_type);
      // An INTEGER key must match in full, so "id BIGINT" fails here although its affinity passed
      // above. For the text key only the column name is compared, its type having been judged by
      // affinity: "type VARCHAR(20)" passes.
      const bool same = key_columns.size() == 1 &&
                        (key->declared_type == "INTEGER" ? key_columns.front() == want
                                                         : key_columns.front().starts_with(std::string(key->name) + " "));
      if (!same) {
        std::string declared;
        // A composite key is shown whole, for example "id INTEGER, symbol TEXT where this program
        // declares id INTEGER PRIMARY KEY".
        for (const auto& column : key_columns) declared += (declared.empty() ? "" : ", ") + column;
        found.add("primary key of table", name,
                  fmt::format("{} where this program declares {} PRIMARY KEY", declared.empty() ? "none" : declared, want));
      }
    }

    auto keys = each_row(connection, "PRAGMA main.foreign_key_list(" + sql_literal(name) + ")", [&](db::Statement& row) {
      // Columns 0 and 1 number the key and the column within it. Requiring 0 for both lets through
      // at most one foreign key of a single column; a second key has number 1 and is reported even
      // if it repeats the first.
      const bool ours = table.references_items && row.column_int64(0) == 0 && row.column_int64(1) == 0 &&
                        lower_text(row, 2) == "items" && lower_text(row, 3) == "item_id" && lower_text(row, 4) == "id" &&
                        lower_text(row, 5) == "cascade" && lower_text(row, 6) == "cascade";
      if (!ours) found.add("foreign key of table", name);
    });
    if (!keys) return keys;

    std::vector<std::pair<std::string, bool>> indexes;  // name, unique
    auto listed = each_row(connection, "PRAGMA main.index_list(" + sql_literal(name) + ")", [&](db::Statement& row) {
      // Column 4 is the partial flag; an index with a WHERE clause leaves rows out, so it is
      // refused even under a declared name with the right columns.
      if (row.column_int64(4) != 0) found.add("index", row.column_text(1));
      indexes.emplace_back(row.column_text(1), row.column_int64(2) != 0);
    });
    if (!listed) return listed;
    for (const auto& entry : indexes) {
      const std::string& index_name = entry.first;
      const bool unique = entry.second;
      const std::string lower = ascii_lower(index_name);
      const ExpectedIndex* expected = find_index(lower);
      const bool key_index = lower == kServerConfigKeyIndex;
      std::vector<std::string> keys_found;
      bool expression = false;
      auto info = each_row(connection, "PRAGMA main.index_xinfo(" + sql_literal(index_name) + ")", [&](db::Statement& row) {
        if (row.column_int64(5) == 0) return;  // the row id SQLite appends
        // SQLite gives -2 as the column number of an expression, which has no column name to
        // compare.
        if (row.column_int64(1) == -2) expression = true;
        keys_found.push_back(lower_text(row, 2));
      });
      if (!info) return info;
      // Uniqueness must agree both ways: the key index of server_config is unique and the declared
      // indexes are not. A declared name made UNIQUE would turn away rows that this program may
      // store, such as two transactions of one item on one date.
      bool same = !expression && unique == key_index && (expected != nullptr || key_index);
      if (same) {
        std::span<const std::string_view> want = key_index ? std::span<const std::string_view>(kServerConfigKey)
                                                           : expected->columns;
        // Passing both ends compares the lengths too, so an index on (item_id, date, id) does not
        // pass for (item_id, date).
        if (!want.empty()) same = std::equal(keys_found.begin(), keys_found.end(), want.begin(), want.end());
      }
      if (!same) found.add("index", index_name);
    }
  }
  return found.result();
}

}  // namespace zentrova::portfolio
