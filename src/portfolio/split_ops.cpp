/*
 * Turns a split formula in q into new prices and applies it to one item's quotes and trades over a
 * date range. The text is first checked against a small grammar, then compiled with muParser, and
 * the compiled formula is evaluated once per value to rewrite. The apply step reads and computes
 * inside one immediate transaction, holds the results in memory as update lists, and only then
 * writes them. Oversells are measured before and after the writes, and a newly caused one refuses
 * the whole split. Derived histories are rebuilt before the commit, so they change together with
 * the rows they come from.
 */
#include "portfolio/split_ops.h"

#include <fmt/format.h>
#include <muParser.h>

#include <cmath>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/time_text.h"
#include "portfolio/context.h"
#include "portfolio/cash_mirror.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_rows.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_type.h"
#include "portfolio/tx_checks.h"
#include "settings/settings_store.h"

namespace zentrova::records {

const std::vector<FieldDesc<SplitApplyResult>>& RecordDesc<SplitApplyResult>::fields() {
  using R = SplitApplyResult;
  // Built on the first call and shared by later ones, so the returned reference stays valid. The
  // strings are the external field names and can differ from the member names.
  static const std::vector<FieldDesc<R>> f{
      field("updatedQuotes", &R::updated_quotes),
      field("updatedTransactions", &R::updated_transactions),
  };
  return f;
}

}  // namespace zentrova::records

namespace zentrova::portfolio {

// The parser keeps the address of q, so both live in one heap object: moving a SplitFormula moves
// only the pointer, and the address stays valid.
struct SplitFormula::Impl {
  mu::Parser parser;
  mutable double q = 0;
};

// The constructor, moves and destructor are defined here because Impl is incomplete in the header
// and unique_ptr needs the full type to delete it. A moved-from formula holds no Impl and must not
// be evaluated.
SplitFormula::SplitFormula(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SplitFormula::SplitFormula(SplitFormula&&) noexcept = default;
SplitFormula& SplitFormula::operator=(SplitFormula&&) noexcept = default;
SplitFormula::~SplitFormula() = default;

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Refuses anything outside the grammar before the evaluator sees the text.
Status check_tokens(std::string_view f) {
  // Positions in the messages are byte offsets from 0: "2*x" reports x at position 2. Only
  // characters and names are checked here; the order of operators and the balance of parentheses
  // are left to the parser.
  for (std::size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (is_letter(c)) {
      // A name is taken whole, digits included, so "q2" is refused as an unknown variable instead
      // of being read as q followed by 2. Exponents are refused the same way: in "1e5" the name is
      // "e5".
      std::size_t end = i;
      while (end < f.size() && (is_letter(f[end]) || ascii_digit(f[end]))) ++end;
      std::string_view name = f.substr(i, end - i);
      if (name != "q") return fail(fmt::format("invalid formula: unknown variable \"{}\" at position {}", name, i));
      i = end;
      continue;
    }
    if (ascii_digit(c) || c == '.' || c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')' || c == ' ' ||
        c == '\t') {
      ++i;
      continue;
    }
    // The lead byte of a UTF-8 sequence tells its length, so the message quotes a whole character
    // and not a broken part of it: 0xC3 gives 2 bytes, 0xE2 gives 3. At the end of the text substr
    // shortens the piece.
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xC0) len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return fail(fmt::format("invalid formula: unexpected character \"{}\" at position {}", f.substr(i, len), i));
  }
  return {};
}

}  // namespace

Result<SplitFormula> SplitFormula::compile(std::string_view formula) {
  if (auto r = check_tokens(formula); !r) return fail(r.error());
  auto impl = std::make_unique<Impl>();
  try {
    impl->parser.DefineVar("q", &impl->q);
    impl->parser.SetExpr(std::string(formula));
    // muParser parses on evaluation, so one trial run is needed to bring out syntax errors here.
    // The value is dropped: "q-1" compiles although it gives 0 at q = 1.
    impl->q = 1.0;
    (void)impl->parser.Eval();  // parses; a value error at q = 1 is not a parse error
  } catch (const mu::Parser::exception_type& e) {
    return fail("invalid formula: " + e.GetMsg());
  } catch (const std::exception& e) {
    return fail(std::string("invalid formula: ") + e.what());
  }
  return SplitFormula(std::move(impl));
}

// Sets the shared q and runs the compiled expression again. Although const, it changes state
// behind the pointer, so one formula must not be evaluated on two threads at once.
Result<double> SplitFormula::evaluate(double q) const {
  double value = 0;
  try {
    m_impl->q = q;
    value = m_impl->parser.Eval();
  } catch (const mu::Parser::exception_type& e) {
    return fail("invalid formula: " + e.GetMsg());
  } catch (const std::exception& e) {
    return fail(std::string("invalid formula: ") + e.what());
  }
  // Catches infinity, NaN, zero and negatives: "q-10" at 8 gives -2 and is refused. Callers divide
  // by the result when scaling volumes and quantities, and rely on it being above 0.
  if (!std::isfinite(value) || !(value > 0)) return fail(std::string(kSplitResultNotPositive));
  return value;
}

Result<double> eval_split_formula(std::string_view formula, double q) {
  auto f = SplitFormula::compile(formula);
  if (!f) return fail(f.error());
  return f->evaluate(q);
}

namespace {

struct QuoteUpdate {
  std::int64_t row_id;
  double price;
  std::optional<double> open, low, high, volume;
};

// An empty quantity belongs to a trade stored without one; its price is still rewritten.
struct TxUpdate {
  std::int64_t id;
  std::optional<double> quantity;
  double price;
};

// The id is the cash row's, not the trade's.
struct MirrorUpdate {
  std::int64_t id;
  TxType type;
  double amount;
};

// Open, low and high: absent and 0 stay, anything else goes through the formula.
Result<std::optional<double>> rewrite_optional(const SplitFormula& f, std::optional<double> v) {
  // A stored 0 must not reach the formula: "q/2" would give 0, which evaluate refuses, and that
  // would fail the whole split.
  if (!v || *v == 0) return v;
  auto r = f.evaluate(*v);
  if (!r) return fail(r.error());
  return std::optional<double>(*r);
}

}  // namespace

Result<SplitApplyResult> apply_split_formula_with_conn(db::Connection& connection, const records::SplitApplyPayload& p,
                                                       bool one_quote_per_day) {
  auto start = parse_rfc3339(p.start_at);
  if (!start) return fail(fmt::format("invalid split start_at '{}': {}", p.start_at, start.error()));
  auto end = parse_rfc3339(p.end_at);
  if (!end) return fail(fmt::format("invalid split end_at '{}': {}", p.end_at, end.error()));
  auto item = parse_numeric_row_id(p.item_id);
  if (!item) return fail("invalid split item_id: " + p.item_id);
  // Ids are compared as decimal text, so "007" does not match row 7. An empty list leaves the
  // quotes alone, while trades in the range are still rewritten.
  const std::unordered_set<std::string> affected(p.affected_quote_ids.begin(), p.affected_quote_ids.end());
  auto formula = SplitFormula::compile(p.formula);
  if (!formula) return fail(formula.error());

  // Immediate mode takes SQLite's write lock up front, so no other connection can change the rows
  // between reading them and writing the results.
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) return fail("failed to open SQLite transaction for split: " + tx.error().text());
  // Rescaled trades in the range must still cover the sells after it.
  const std::set<std::int64_t> items{*item};
  // Must run before the writes, as the baseline for the comparison at the end. Example: 10 bought
  // in the range and 10 sold after it; "q*2" halves the buy to 5, which no longer covers the sale.
  auto before = find_oversells(connection, items);
  if (!before) return fail(before.error());

  std::vector<QuoteUpdate> quotes;
  {
    auto stmt = item_quote_rows_in_range_statement(connection);
    if (!stmt) return fail("failed to prepare split-quote query: " + stmt.error().text());
    if (auto b = stmt->bind_all(*item, start->epoch_seconds, end->epoch_seconds); !b) {
      return fail("failed to read split-quote rows: " + b.error().text());
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("failed to read split-quote rows: " + row.error().text());
      if (!*row) break;
      auto row_id = stmt->read_integer(0);
      auto price = stmt->read_real(1);
      auto open = stmt->read_optional_real(2);
      auto low = stmt->read_optional_real(3);
      auto high = stmt->read_optional_real(4);
      auto volume = stmt->read_optional_real(5);
      // The outer test is whether the column could be read; an absent value is a successful read
      // of an empty optional. A row with an unreadable column is skipped and stays as stored.
      if (!row_id || !price || !open || !low || !high || !volume) continue;
      const std::string id_text = std::to_string(*row_id);
      if (!affected.contains(id_text)) continue;
      auto new_price = formula->evaluate(*price);
      if (!new_price) return fail(new_price.error());
      QuoteUpdate u{*row_id, *new_price, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      for (auto [from, to] : {std::pair{&*open, &u.open}, std::pair{&*low, &u.low}, std::pair{&*high, &u.high}}) {
        auto v = rewrite_optional(*formula, *from);
        if (!v) return fail(v.error());
        *to = *v;
      }
      // Price times volume is kept: with "q/2", a price of 100 becomes 50 and a volume of 1000
      // becomes 1000 * (100 / 50) = 2000.
      if (*volume) u.volume = **volume * (*price / *new_price);
      quotes.push_back(u);
    }
  }

  std::vector<TxUpdate> trades;
  std::vector<MirrorUpdate> mirrors;
  {
    // SQLite sorts text after every integer, so without the typeof test a date stored as text
    // would pass the lower bound. The mirror id is cast to text so that it reads the same way
    // whatever its storage type.
    auto stmt = connection.prepare(
        "SELECT id, type, date, quantity, price, taxes, CAST(mirror_tx_id AS TEXT) FROM tx WHERE item_id = ?1 AND type "
        "IN ('buy', 'sell') AND typeof(date) = 'integer' AND date >= ?2 AND date <= ?3 ORDER BY date ASC, id ASC");
    if (!stmt) return fail("failed to prepare split-transaction query: " + stmt.error().text());
    if (auto b = stmt->bind_all(*item, start->epoch_seconds, end->epoch_seconds); !b) {
      return fail("failed to read split-transaction rows: " + b.error().text());
    }
    struct Row {
      std::int64_t id;
      TxType type;
      std::optional<double> quantity, price, taxes;
      std::optional<std::int64_t> mirror;
    };
    std::vector<Row> rows;
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail("failed to read split-transaction rows: " + row.error().text());
      if (!*row) break;
      auto id = stmt->read_integer(0);
      auto type = stmt->read_text(1);
      auto quantity = stmt->read_optional_real(3);
      auto price = stmt->read_optional_real(4);
      auto taxes = stmt->read_optional_real(5);
      auto mirror = stmt->read_optional_text(6);
      if (!id || !type || !quantity || !price || !taxes || !mirror) continue;
      const auto kind = tx_type_from_text(*type);
      if (!kind) continue;
      // A mirror id that does not parse counts as no mirror; the trade itself is still rewritten.
      rows.push_back({*id, *kind, *quantity, *price, *taxes, *mirror ? parse_numeric_row_id(**mirror) : std::nullopt});
    }
    // True only when the linked row is a cash movement of the cash item and points back at this
    // trade. A one-sided link or a failed read answers false, which leaves the cash row untouched
    // without stopping the split.
    auto mirror_is_mutual = [&](std::int64_t mirror_id, std::int64_t source_id) {
      auto m = connection.cached("SELECT item_id, type, mirror_tx_id FROM tx WHERE id = ?1");
      if (!m || !m->bind(1, mirror_id)) return false;
      auto row = m->step();
      if (!row || !*row) return false;
      auto item_id = m->read_integer(0);
      auto type = m->read_text(1);
      auto link = m->read_optional_integer(2);
      return item_id && type && link && *item_id == kCashItemId && is_cash_movement(*type) && *link && **link == source_id;
    };
    for (const auto& r : rows) {
      // Trades with no price, or one not above 0, are left out entirely, quantity included, and
      // are not counted.
      if (!r.price || !(*r.price > 0)) continue;
      auto new_price = formula->evaluate(*r.price);
      if (!new_price) return fail(new_price.error());
      std::optional<double> quantity;
      // 10 units at 100 under "q/2" become 10 * (100 / 50) = 20 at 50, so the trade's value stays
      // 1000 apart from rounding.
      if (r.quantity) quantity = *r.quantity * (*r.price / *new_price);
      trades.push_back({r.id, quantity, *new_price});
      if (r.mirror && mirror_is_mutual(*r.mirror, r.id)) {
        // Recomputed from the new figures instead of scaled; a missing quantity or tax counts as
        // 0.
        const CashMovement cash = cash_mirror_of(r.type, quantity.value_or(0.0), *new_price, 0.0, r.taxes.value_or(0.0));
        mirrors.push_back({*r.mirror, cash.type, cash.amount});
      }
    }
  }

  for (const auto& u : quotes) {
    if (auto r = set_quote_row_values(connection, u.row_id, u.price, u.open, u.low, u.high, u.volume); !r) {
      return fail("failed to update split-adjusted quote: " + r.error().text());
    }
  }
  for (const auto& u : trades) {
    if (auto r = db::run_statement(connection, "UPDATE tx SET quantity = ?1, price = ?2 WHERE id = ?3",
                                   "failed to update split-adjusted transaction: ", u.quantity, u.price, u.id);
        !r) {
      // run_statement was given the message prefix, so the error is passed on without adding
      // another.
      return fail(r.error().text());
    }
  }
  for (const auto& u : mirrors) {
    if (auto r = db::run_statement(connection, "UPDATE tx SET type = ?1, amount = ?2 WHERE id = ?3",
                                   "failed to update split-adjusted mirror transaction: ", to_text(u.type), u.amount, u.id);
        !r) {
      return fail(r.error().text());
    }
  }
  // Runs on the same connection, so it sees the uncommitted writes. A refusal returns before the
  // commit.
  auto after = find_oversells(connection, items);
  if (!after) return fail(after.error());
  if (auto refused = new_oversell(connection, *before, *after, false)) return fail(refused->message);
  // Units change from the range's start: every later total counts them.
  const bool changed = !quotes.empty() || !trades.empty();
  if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, nullptr,
                                         changed ? std::optional<std::int64_t>(start->epoch_seconds) : std::nullopt);
      !r) {
    return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return fail("failed to commit split: " + r.error().text());
  // Counts rewritten rows, even where the formula gave back the same value; cash mirrors are not
  // included.
  return SplitApplyResult{quotes.size(), trades.size()};
}

// The flush is scheduled only after a successful split, once the connection is closed. The
// intraday setting reaches only the rebuild of derived histories.
Result<SplitApplyResult> apply_split_formula(Context& app, const records::SplitApplyPayload& payload) {
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  const auto s = settings::read_settings(app);
  auto result = apply_split_formula_with_conn(*connection, payload, s.disable_intraday_quote_storage);
  if (!result) return result;
  connection->close();
  schedule_portfolio_flush_after_change(app, "apply_split_formula");
  return result;
}

}  // namespace zentrova::portfolio
