#pragma once
// What this layer needs to know of the files it opens, repairs and salvages. The layer knows no table
// of its own: the owner of a kind of file (the portfolio layer for portfolio files) describes it here,
// and the recovery and the salvage copy (recovery.h) work from that description alone.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"

namespace zentrova::db {

struct SalvageReport;

// How the salvage reads a column: a row whose value does not read as its kind is left behind.
enum class SalvageValue { kInteger, kOptInteger, kReal, kOptReal, kText, kOptText };

// One table the salvage copies.
struct SalvageTable {
  // What the table's rows mean to the rest of the file.
  enum class Role {
    kOwner,        // its first column is the id that kOwned rows name; a table that cannot be read at
                   // all fails the salvage
    kOwned,        // rows whose owner_column names an id the copy does not hold are left behind
    kIndependent,  // rows are copied as they are
  };
  std::string_view table;
  std::string_view report_name;  // the table's name in the salvage report and its log lines
  std::string_view singular;     // in "failed to copy <singular> row: "
  std::string_view columns;      // the copied columns, comma-separated, in the order of `values`
  std::vector<SalvageValue> values;
  Role role = Role::kIndependent;
  int owner_column = -1;  // kOwned only: index into `values` of the owner's id
};

// The description of a kind of database file. Implementations are immutable and may be used by
// several threads at once.
class FileSchema {
 public:
  virtual ~FileSchema() = default;

  // Opens the file at a path and prepares it for use (created with the schema when missing). A file
  // this program does not support is refused (an error of kind kUnsupported) and left as it was; a
  // damaged one fails with an error of kind kCorrupt, which starts the automatic recovery. The
  // connection waits on a busy file as `wait` says (connection.h).
  virtual Result<Connection> open_and_prepare(const std::filesystem::path& path, BusyWait wait) const = 0;

  // Writes the rows every file holds (a fresh salvage copy gets them before any copied row); running
  // it again changes nothing.
  virtual Status seed(Connection& connection) const = 0;

  // Refuses a salvage copy whose layout or rows this program does not support. Runs before the copy's
  // integrity check.
  virtual Status check_salvaged(Connection& connection) const = 0;

  // The tables the salvage copies, in copy order: every kOwner table before the kOwned tables.
  virtual std::span<const SalvageTable> salvage_tables() const = 0;

  // The report names of salvage_tables(), in the order the report and its log lines list them.
  virtual std::span<const std::string_view> salvage_report_order() const = 0;

  // Brings what the file derives from its rows in line with the rows a salvage copy holds, after the
  // copy passed its checks and before anyone uses it; may add findings to the report. An error fails
  // the salvage. Default: the file derives nothing.
  virtual Status after_salvage(Connection& connection, SalvageReport& report) const {
    (void)connection;
    (void)report;
    return {};
  }
};

// What a salvage did with one table.
struct SalvagedTable {
  std::string_view name;  // the table's report name
  std::uint64_t copied = 0;
  // Rows of the damaged file that could not be carried over. When the table's rows could be counted
  // in the damaged file the figure is exact; otherwise it counts the rows known to be lost
  // (unreadable rows and rows of unknown owners) and the report is not exact.
  std::uint64_t left_behind = 0;
};

struct SalvageReport {
  std::vector<SalvagedTable> tables;  // in the schema's report order
  // False when some figure of left_behind is a lower bound only. A file shorter than its header says
  // is never exact: the rows of its missing pages cannot be counted.
  bool exact = true;
  // Findings of the schema about the copied rows (after_salvage), in the schema's words.
  std::vector<std::string> findings;

  // The figures of a table by its report name (0 for a name the report does not hold).
  std::uint64_t copied(std::string_view name) const;
  std::uint64_t left_behind(std::string_view name) const;
  std::uint64_t left_behind_total() const;
};

}  // namespace zentrova::db
