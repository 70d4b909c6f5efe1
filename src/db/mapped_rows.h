#pragma once
// Collecting the rows of a query through a row mapper, with bounded logging of the rows that fail.
#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "db/stored_values.h"

namespace zentrova::db {

// How many failing rows collect_rows_with_logging names before it only counts them.
inline constexpr int kLoggedRowErrors = 3;

// Steps a prepared statement (parameters bound) to its end and maps every row with `map_row`, a
// callable that takes the statement and answers Result<T>. A row that cannot be stepped or mapped is
// left out; the first three such failures are logged at warn on `log` as "<label>: failed to map row:
// <error>", and when there were more, one further line "<label>: <n> additional row mapping errors
// suppressed". A failure to step fails the whole collection with the step's error (logged the same
// way): rows cut short by a busy or damaged file are never passed off as all there are.
//
// With `item_column` (the column of the row's item id), a row that `map_row` refuses with an error of
// kind kUnusableValue (a stored time or number no reader uses, db/stored_values.h) is not a mapping
// failure: it is counted per item and reported once per item (SkippedRows::report) at the end.
template <class MapRow>
auto collect_rows_with_logging(Statement& statement, std::string_view label, spdlog::logger& log, MapRow&& map_row,
                               int item_column = -1) {
  using Mapped = std::invoke_result_t<MapRow&, const Statement&>;
  using Row = typename Mapped::value_type;
  std::vector<Row> out;
  SkippedRows skipped;
  int failures = 0;
  auto note_failure = [&](const auto& error) {
    if (++failures <= kLoggedRowErrors) log.warn("{}: failed to map row: {}", label, error);
  };
  auto summary = [&] {
    skipped.report(log, label);
    if (failures > kLoggedRowErrors) {
      log.warn("{}: {} additional row mapping errors suppressed", label, failures - kLoggedRowErrors);
    }
  };
  for (;;) {
    auto more = statement.step();
    if (!more) {
      note_failure(more.error());
      summary();
      return Result<std::vector<Row>>(fail(more.error()));
    }
    if (!*more) break;
    auto row = map_row(static_cast<const Statement&>(statement));
    if (!row) {
      if constexpr (std::is_same_v<typename Mapped::error_type, Error>) {
        if (item_column >= 0 && row.error().kind == ErrorKind::kUnusableValue) {
          skipped.note(statement.column_int64(item_column));
          continue;
        }
      }
      note_failure(row.error());
      continue;
    }
    out.push_back(std::move(*row));
  }
  summary();
  return Result<std::vector<Row>>(std::move(out));
}

}  // namespace zentrova::db
