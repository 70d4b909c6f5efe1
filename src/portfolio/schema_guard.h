#pragma once
// The portfolio file's schema as SQLite compiled it, compared with the schema this program creates.
//
// A file from elsewhere can carry objects that run their own statements inside ours (a trigger on an
// insert can delete rows or loop for ever), or definitions that make every write costly (a generated
// column, an index on an expression, a default that builds a huge value). SQLite checks that each
// schema row's kind matches the statement it compiles, whatever the letter case of its type text
// (a "TRIGGER" row compiles as a trigger, even one written as TEMP), so the kinds and names are read
// case-insensitively from the schema table and every definition from SQLite's own pragmas.
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite_db.h"

namespace zentrova::portfolio {

struct ExpectedIndex {
  std::string_view name;
  std::string_view table;
  // The key columns in order; empty for the covering index, whose columns are checked (and the index
  // rebuilt when they differ) when the file is opened.
  std::span<const std::string_view> columns;
};

// An object an earlier build of this program stored in the file: a table of each item's number of
// quote rows and the triggers that kept it on every write. They made other programs' writes to
// quote_history fail (a replace, an upsert) and are no part of the file's schema: a file holding them,
// each with that build's text to the letter, is accepted, and its next writable open drops them.
struct RetiredObject {
  std::string_view kind;   // "table" or "trigger"
  std::string_view name;
  std::string_view table;  // the table it belongs to
  std::string_view sql;    // the statement as the schema table keeps it
};

// The five tables and five indexes this program creates, in the order its schema script creates them.
std::span<const std::string_view> expected_tables();
std::span<const ExpectedIndex> expected_indexes();
// The retired objects, triggers first (so that dropping them in order never leaves a trigger naming a
// table that is gone).
std::span<const RetiredObject> retired_objects();

// Reads only. Refuses a file holding any object but the tables and indexes above (a retired object
// only with its text to the letter; and the primary
// key index of server_config and the statistics tables SQLite's optimizer writes): a trigger, view,
// extra table or index, or a table of another form (virtual, WITHOUT ROWID, STRICT). Error of kind
// kUnsupported: "the portfolio file holds objects this program did not create (<kind> "<name>", …);
// it was left as it was" (kinds in lower case, sorted; at most ten named, then "and <n> more").
// A failure to read the schema: "failed to initialize portfolio DB schema: " + the database error.
[[nodiscard]] db::Status refuse_foreign_schema_objects(db::Connection& connection);

// Reads only; for a file that passed refuse_foreign_schema_objects. Refuses, with the same text, the
// definitions of the expected tables and indexes this program did not write: a column it does not
// know (`column "items.x"`), a generated or hidden column (`generated column "items.x"`), a default
// other than the one it declares (`default of column "items.note"`), a foreign key other than
// item_id → items(id) with cascades (`foreign key of table "tx"`), and an index that is partial,
// unique, on an expression or on other columns (`index "<name>"`). Columns and indexes a file of an
// older layout lacks are not refused (opening adds them).
[[nodiscard]] db::Status refuse_foreign_table_definitions(db::Connection& connection);

}  // namespace zentrova::portfolio
