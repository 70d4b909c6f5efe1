#pragma once
// Texts read from a portfolio's rows with a bound. Another program may have stored a text of any size
// in any text column; the readers that answer the interface keep at most kMaxRowTextBytes of each and
// log which row and column they cut, so one huge field never costs the table seconds and gigabytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/statement.h"

namespace zentrova::portfolio {

inline constexpr std::size_t kMaxRowTextBytes = std::size_t{1} << 20;

// The text columns of one row, read through Statement's bounded reads; the columns it cut are
// remembered until report().
class RowTexts {
 public:
  // `limit`: the bound; a reader whose rows are written back whole passes the largest size_t (nothing is cut).
  explicit RowTexts(const db::Statement& row, std::size_t limit = kMaxRowTextBytes) : m_row(row), m_limit(limit) {}

  db::Result<std::string> text(int column) {
    std::size_t stored = 0;
    auto v = m_row.read_text(column, m_limit, stored);
    if (v) note(column, v->size(), stored);
    return v;
  }

  db::Result<std::optional<std::string>> optional_text(int column) {
    std::size_t stored = 0;
    auto v = m_row.read_optional_text(column, m_limit, stored);
    if (v && *v) note(column, (*v)->size(), stored);
    return v;
  }

  // One warning per cut column: "<reader>: <row>: <column> of <n> bytes cut to <m> bytes".
  void report(std::string_view reader, std::string_view row) const;

 private:
  void note(int column, std::size_t kept, std::size_t stored) {
    if (kept < stored) m_cut.push_back({m_row.column_name(column), stored, kept});
  }
  struct Cut {
    std::string column;
    std::size_t stored = 0;
    std::size_t kept = 0;
  };
  const db::Statement& m_row;
  std::size_t m_limit;
  std::vector<Cut> m_cut;
};

}  // namespace zentrova::portfolio
