// The recovery and the salvage copy work from the schema a file's owner gives them: its opening, its
// seeded rows, its check of a copy and its tables.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "db/recovery.h"
#include "db/store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zentrova::db {
namespace {

using zentrova::testing::LogCapture;
using zentrova::testing::TempDir;

// Shelves own books; notes stand alone. Every file holds shelf 1.
class ShelfSchema final : public FileSchema {
 public:
  // Makes check_salvaged refuse a finished copy. A test can switch it between calls on the same
  // schema object.
  bool refuse_copies = false;

  // IF NOT EXISTS lets this run on a new file and on one that already has the tables. It adds no
  // rows: shelf 1 comes from seed.
  Result<Connection> open_and_prepare(const std::filesystem::path& path, BusyWait /*wait*/) const override {
    auto c = Connection::open(path, OpenMode::kReadWriteCreate);
    if (!c) return c;
    if (auto r = c->exec("CREATE TABLE IF NOT EXISTS shelves (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS books (id INTEGER PRIMARY KEY, shelf_id INTEGER NOT NULL, "
                         "title TEXT, FOREIGN KEY(shelf_id) REFERENCES shelves(id));"
                         "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL);");
        !r) {
      return fail(r.error());
    }
    return c;
  }
  Status seed(Connection& c) const override {
    // Held until the function returns, so the insert runs under it. OR IGNORE leaves an existing
    // shelf 1 with its name as it is.
    DatabaseWriteLock lock(c);
    return c.exec("INSERT OR IGNORE INTO shelves (id, name) VALUES (1, 'default')");
  }
  Status check_salvaged(Connection&) const override {
    if (refuse_copies) return fail(Error(ErrorKind::kUnsupported, 0, "unsupported shelf file"));
    return {};
  }
  // Both spans view static arrays, so they do not depend on the lifetime of the schema object.
  std::span<const SalvageTable> salvage_tables() const override { return kTables; }
  std::span<const std::string_view> salvage_report_order() const override { return kOrder; }

 private:
  // The value kinds follow the column list in order: for books, id and shelf_id are integers and
  // title is optional text, as that column may be NULL. Keep the two lists and the CREATE TABLE
  // text in step.
  inline static const std::array<SalvageTable, 3> kTables = {{
      {"shelves", "shelves", "shelf", "id, name", {SalvageValue::kInteger, SalvageValue::kText}, SalvageTable::Role::kOwner},
      {"books",
       "books",
       "book",
       "id, shelf_id, title",
       {SalvageValue::kInteger, SalvageValue::kInteger, SalvageValue::kOptText},
       SalvageTable::Role::kOwned,
       1},
      {"notes",
       "notes",
       "note",
       "id, text",
       {SalvageValue::kInteger, SalvageValue::kText},
       SalvageTable::Role::kIndependent},
  }};
  // The report lists the tables in this order, which differs from the order of kTables; the logged
  // counts follow it too.
  static constexpr std::array<std::string_view, 3> kOrder = {"books", "notes", "shelves"};
};

// A file with shelf 2 and books on shelves 1 (seeded), 2 and 9 (not in the file, so not copied); a
// note; a book whose title is not text.
std::filesystem::path make_source(const TempDir& dir, const ShelfSchema& schema) {
  auto path = dir / "shelves.db";
  auto c = schema.open_and_prepare(path, BusyWait::kFull);
  EXPECT_TRUE(c) << c.error();
  // The file is not seeded here, so it holds shelf 2 alone, and the insert relies on foreign keys
  // not being enforced for shelves 1 and 9. SQLite stores the blob x'00ff' unconverted in the TEXT
  // column, which gives book 13 a title that cannot be read as text.
  EXPECT_TRUE(
      c->exec("INSERT INTO shelves VALUES (2, 'kitchen');"
              "INSERT INTO books VALUES (10, 1, 'a'), (11, 2, 'b'), (12, 9, 'c'), (13, 2, x'00ff');"
              "INSERT INTO notes VALUES (1, 'keep');"));
  return path;
}

TEST(SalvageSchema, CopiesTheSchemasTablesAndReportsInItsOrder) {
  TempDir dir;
  ShelfSchema schema;
  auto source = make_source(dir, schema);
  auto destination = dir / "copy.db";
  LogCapture logs;
  auto report = salvage_copy(schema, source, destination);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->tables.size(), 3u);
  EXPECT_EQ(report->tables[0].name, "books");
  EXPECT_EQ(report->tables[2].name, "shelves");
  // One shelf is copied although the copy ends with two: shelf 2 comes from the source and shelf 1
  // from seeding. Book 10 can be copied because its shelf was seeded.
  EXPECT_EQ(report->copied("shelves"), 1u);
  EXPECT_EQ(report->copied("books"), 2u);
  EXPECT_EQ(report->copied("notes"), 1u);
  EXPECT_EQ(report->left_behind("books"), 2u);  // shelf 9's, and the unreadable title
  EXPECT_EQ(report->left_behind_total(), 2u);
  // exact stays true with two rows left behind, so it does not mean that everything was copied.
  EXPECT_TRUE(report->exact);
  EXPECT_TRUE(logs.has(spdlog::level::info, "internal_recovery: recovered '" + source.string() + "' into '" +
                                                destination.string() + "' (books=2, notes=1, shelves=1)"));
  EXPECT_TRUE(logs.has(spdlog::level::warn,
                       "internal_recovery: left behind 2 rows of '" + source.string() + "' (books=2, notes=0, shelves=0)"));
  // Book 13 gets this line for its title. Book 12 is left behind for its absent shelf and adds no
  // such line.
  EXPECT_EQ(logs.with_prefix(spdlog::level::warn, "internal_recovery:books: failed to read row: ").size(), 1u);

  auto copy = Connection::open(destination, OpenMode::kReadOnly);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*query_text(*copy, "SELECT group_concat(id || ':' || name, ',') FROM shelves"), "1:default,2:kitchen");
  EXPECT_EQ(*query_text(*copy, "SELECT group_concat(id, ',') FROM books"), "10,11");
}

TEST(SalvageSchema, ACopyTheSchemaRefusesLeavesNoRepairedFile) {
  TempDir dir;
  ShelfSchema schema;
  auto source = make_source(dir, schema);
  schema.refuse_copies = true;
  auto bytes = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes(source);
  auto repaired = repair_to_new_file(schema, source);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().text(), "unsupported shelf file");
  // The copy had been written when its check refused it: neither it nor a companion of it stays, and
  // the damaged file was only read.
  for (const char* name :
       {"shelves-recovered.db", "shelves-recovered.db-journal", "shelves-recovered.db-wal", "shelves-recovered.db-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_EQ(bytes(source), before);
  // The same source succeeds once the check accepts the copy, and the refused attempt has not used
  // up the name shelves-recovered.db.
  schema.refuse_copies = false;
  repaired = repair_to_new_file(schema, source);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->filename(), "shelves-recovered.db");
}

}  // namespace
}  // namespace zentrova::db
