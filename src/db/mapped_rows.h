#pragma once
// Collecting the rows of a query through a row mapper, with bounded logging of the rows that fail.
#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/sqlite_db.h"

namespace zentrova::db {

// How many failing rows collect_rows_with_logging names before it only counts them.
inline constexpr int kLoggedRowErrors = 3;

// Steps a prepared statement (parameters bound) to its end and maps every row with `map_row`, a
// callable that takes the statement and answers Result<T>. A row that cannot be stepped or mapped is
// left out; the first three such failures are logged at warn on `log` as "<label>: failed to map row:
// <error>", and when there were more, one further line "<label>: <n> additional row mapping errors
// suppressed". A failure to step ends the collection. Never fails.
template <class MapRow>
auto collect_rows_with_logging(Statement& statement, std::string_view label, spdlog::logger& log, MapRow&& map_row) {
  using Row = typename std::invoke_result_t<MapRow&, const Statement&>::value_type;
  std::vector<Row> out;
  int failures = 0;
  auto note_failure = [&](const std::string& error) {
    if (++failures <= kLoggedRowErrors) log.warn("{}: failed to map row: {}", label, error);
  };
  for (;;) {
    auto more = statement.step();
    if (!more) {
      note_failure(more.error());
      break;
    }
    if (!*more) break;
    auto row = map_row(static_cast<const Statement&>(statement));
    if (!row) {
      note_failure(row.error());
      continue;
    }
    out.push_back(std::move(*row));
  }
  if (failures > kLoggedRowErrors) {
    log.warn("{}: {} additional row mapping errors suppressed", label, failures - kLoggedRowErrors);
  }
  return out;
}

}  // namespace zentrova::db
