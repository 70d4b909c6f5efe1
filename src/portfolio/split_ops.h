#pragma once
// Split formulas: rewriting a stretch of an item's quotes and trades through a formula in q.
//
// Log target "app_lib::tx_ops".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "portfolio/context.h"
#include "db/sqlite_db.h"
#include "records/json_form.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

struct SplitApplyResult {
  std::uint64_t updated_quotes = 0;
  std::uint64_t updated_transactions = 0;
  bool operator==(const SplitApplyResult&) const = default;
};

inline constexpr std::string_view kSplitResultNotPositive = "split formula result must be a positive number";

// A formula in the one variable q: decimal numbers, q, + - * /, unary minus, parentheses and blanks.
// Anything else is refused before evaluation.
class SplitFormula {
 public:
  // Error: "invalid formula: " + the cause (an unknown variable, a character outside the grammar, or
  // the evaluator's parse message).
  [[nodiscard]] static Result<SplitFormula> compile(std::string_view formula);

  SplitFormula(SplitFormula&&) noexcept;
  SplitFormula& operator=(SplitFormula&&) noexcept;
  ~SplitFormula();

  // The formula's value at q; must be finite and above 0. Errors: "split formula result must be a
  // positive number", "invalid formula: " + the evaluator's message.
  [[nodiscard]] Result<double> evaluate(double q) const;

 private:
  struct Impl;
  explicit SplitFormula(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Compiles and evaluates once.
[[nodiscard]] Result<double> eval_split_formula(std::string_view formula, double q);

// Applies a split on the caller's connection: the quotes of the item in [startAt, endAt] whose row ids
// are listed get price, open, low and high through the formula (0 and absent stay) and the volume
// scaled by old/new price; the item's buys and sells dated in the range with a price above 0 get the
// new price and the quantity scaled the same way, and their mutual cash mirrors the new amount. Every
// value is computed before anything is written; all rows, the mirrors and the rebuilt derived
// histories are written in one SQLite transaction. Errors: "invalid split start_at '<t>': ",
// "invalid split end_at '<t>': ", "invalid split item_id: <id>", the formula's errors, or a step's
// prefix + the database's message; nothing is changed then.
[[nodiscard]] Result<SplitApplyResult> apply_split_formula_with_conn(db::Connection& connection,
                                                                     const records::SplitApplyPayload& payload,
                                                                     bool one_quote_per_day);

// Command: opens the active portfolio, applies the split and schedules a flush.
[[nodiscard]] Result<SplitApplyResult> apply_split_formula(Context& app, const records::SplitApplyPayload& payload);

}  // namespace zentrova::portfolio

namespace zentrova::records {
using portfolio::SplitApplyResult;
ZENTROVA_RECORD(SplitApplyResult);
}  // namespace zentrova::records
