/*
 * Numbers the rows of the tx table and follows the links between a row and its cash mirror. A
 * saved record gets its id from resolve_tx_id, which turns to new_row_ref when the given id cannot
 * be used. mirror_source_of accepts a link only when link_is_mutual confirms it, and
 * move_mirror_off builds on both parts to renumber a mirror. An integer id is computed from the
 * stored maximum and not set aside, so the row must be written before the next id is asked for, or
 * both calls return the same one.
 */
#include "portfolio/tx_links.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/utf8.h"
#include "db/store.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_type.h"

namespace zentrova::portfolio {
namespace {

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::int64_t> max_tx_id(db::Connection& connection) {
  // MAX(id) is answered from the end of the rowid tree; only a table holding ids that are not
  // integers needs the full scan of the cast.
  auto fast = db::query_text(connection, "SELECT COALESCE(MAX(id), 0) FROM tx");
  if (!fast) return fail("failed to allocate next transaction id: " + fast.error().text());
  // COALESCE makes 0 of an empty table, so the first new id is 1 unless `reserved` is higher.
  if (*fast == "0") return 0;
  if (auto n = parse_numeric_row_id(*fast); n && all_ascii_digits(*fast)) return *n;
  // SQLite sorts text above integers, so a text id such as "tx-5" hides the numeric maximum from
  // MAX(id). The cast reads that text as 0, and the integers count again.
  auto r = db::query_text(connection, "SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) FROM tx");
  if (!r) return fail("failed to allocate next transaction id: " + r.error().text());
  if (auto n = parse_numeric_row_id(*r)) return *n;
  return 0;
}

}  // namespace

std::string nanos_since_epoch_text() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

db::Status bind_ref(db::Statement& stmt, int index, const RowRef& ref) {
  return ref.number ? stmt.bind(index, *ref.number) : stmt.bind(index, ref.text);
}

Status run_with_ref(db::Connection& connection, std::string_view sql, std::string_view prefix, const RowRef& ref) {
  return db::text_result(ref.number ? db::run_statement(connection, sql, prefix, *ref.number)
                                    : db::run_statement(connection, sql, prefix, ref.text));
}

std::optional<LinkedRow> read_linked_row(db::Connection& connection, const RowRef& ref) {
  auto stmt = connection.cached("SELECT item_id, type, CAST(mirror_tx_id AS TEXT) FROM tx WHERE id = ?1");
  if (!stmt || !bind_ref(*stmt, 1, ref)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto item = stmt->read_integer(0);
  auto type = stmt->read_text(1);
  auto mirror = stmt->read_optional_text(2);
  // A column that fails to read makes the whole row count as absent; a row without a link is still
  // returned, with `mirror` empty.
  if (!item || !type || !mirror) return std::nullopt;
  return LinkedRow{*item, std::move(*type), std::move(*mirror)};
}

bool link_is_mutual(db::Connection& connection, const RowRef& self, const RowRef& linked, bool must_be_cash_movement) {
  auto row = read_linked_row(connection, linked);
  // Ids are compared as text: if row 7 links to row 12, row 12 must hold exactly "7".
  if (!row || !row->mirror || *row->mirror != self.text) return false;
  if (must_be_cash_movement && !(row->item_id == kCashItemId && is_cash_movement(row->type))) return false;
  return true;
}

Result<RowRef> new_row_ref(db::Connection& connection, bool integer_ids, std::int64_t reserved, std::string_view word) {
  if (!integer_ids) return RowRef{std::nullopt, std::string(word) + "-" + nanos_since_epoch_text()};
  auto max = max_tx_id(connection);
  if (!max) return fail(max.error());
  const std::int64_t base = std::max(*max, reserved);
  // Tested before the addition, because base + 1 would overflow a signed integer, which is
  // undefined. Otherwise a stored maximum of 40 and a reserved 45 give 46.
  if (base == std::numeric_limits<std::int64_t>::max()) {
    return fail("failed to allocate next transaction id: the id range is exhausted");
  }
  return RowRef::of(base + 1);
}

std::optional<std::int64_t> plain_given_id(std::string_view given) {
  const std::string_view trimmed = trim_white_space(given);
  if (!all_ascii_digits(trimmed)) return std::nullopt;
  return parse_numeric_row_id(trimmed);
}

std::optional<std::int64_t> existing_mirror_link(db::Connection& connection, const RowRef& self) {
  auto stmt = connection.cached("SELECT CAST(mirror_tx_id AS TEXT) FROM tx WHERE id = ?1");
  if (!stmt || !bind_ref(*stmt, 1, self)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->read_optional_text(0);
  if (!text || !*text) return std::nullopt;
  return parse_numeric_row_id(**text);
}

Result<ResolvedId> resolve_tx_id(db::Connection& connection, std::string_view given, bool integer_ids,
                                 std::int64_t reserved) {
  std::string_view trimmed = trim_white_space(given);
  // The trimmed text serves only the emptiness test here; the id keeps its spaces, and blank input
  // goes on to a generated id.
  if (!integer_ids && !trimmed.empty()) return ResolvedId{RowRef{std::nullopt, std::string(given)}, false};
  if (auto plain = plain_given_id(trimmed); integer_ids && plain) return ResolvedId{RowRef::of(*plain), false};
  // A form such as "+42" is taken as 42 only when that row exists; otherwise the record gets a new
  // number.
  if (auto parsed = parse_numeric_row_id(trimmed); integer_ids && parsed) {
    auto stmt = connection.cached("SELECT EXISTS(SELECT 1 FROM tx WHERE id = ?1)");
    if (!stmt) return fail("failed to check transaction existence: " + stmt.error().text());
    if (auto b = stmt->bind(1, *parsed); !b) return fail("failed to check transaction existence: " + b.error().text());
    auto row = stmt->step();
    if (!row) return fail("failed to check transaction existence: " + row.error().text());
    if (*row && stmt->column_int64(0) != 0) return ResolvedId{RowRef::of(*parsed), false};
  }
  auto fresh = new_row_ref(connection, integer_ids, reserved, "tx");
  if (!fresh) return fail(fresh.error());
  return ResolvedId{*fresh, true};
}

std::optional<RowRef> mirror_source_of(db::Connection& connection, const RowRef& self) {
  auto row = read_linked_row(connection, self);
  if (!row || row->item_id != kCashItemId || !is_cash_movement(row->type) || !row->mirror) return std::nullopt;
  auto number = parse_numeric_row_id(*row->mirror);
  const RowRef source = number ? RowRef::of(*number) : RowRef{std::nullopt, *row->mirror};
  // The cash test is off because `self` has just passed it, and the source at the other end need
  // not be a cash movement.
  if (!link_is_mutual(connection, self, source, false)) return std::nullopt;
  return source;
}

Status move_mirror_off(db::Connection& connection, const RowRef& self, std::int64_t reserved) {
  auto source = mirror_source_of(connection, self);
  if (!source || !source->number || !self.number) return {};
  auto moved = new_row_ref(connection, true, reserved, "mirror");
  if (!moved) return fail(moved.error());
  constexpr std::string_view kPrefix = "failed to move mirror transaction: ";
  // For mirror 12 of source 7, with a largest id of 20 and nothing higher reserved, the mirror
  // becomes 21 and row 7 then links to 21. The mirror's own link still names 7, so the pair stays
  // mutual and id 12 is free.
  if (auto r = db::run_statement(connection, "UPDATE tx SET id = ?1 WHERE id = ?2", kPrefix, *moved->number, *self.number);
      !r) {
    return db::text_result(std::move(r));
  }
  return db::text_result(db::run_statement(connection, "UPDATE tx SET mirror_tx_id = ?1 WHERE id = ?2", kPrefix,
                                           *moved->number, *source->number));
}

}  // namespace zentrova::portfolio
