/*
 * Keeps recurring transaction templates and turns them into real transactions once their local
 * dates have come. A template is validated, its due times are computed from its start or its last
 * generated date, and the resulting rows are written together with the new last date in one
 * database transaction per template. Saving a template and starting the application both run this
 * generation over all stored templates, then write back those that did not fail. Calendar steps
 * are made in local time, while occurrences are held and written in UTC.
 */
#include "portfolio/recurring_ops.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/clock.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "db/stored_values.h"
#include "portfolio/context.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_checks.h"
#include "portfolio/row_texts.h"
#include "portfolio/tx_rows.h"
#include "portfolio/tx_links.h"
#include "portfolio/tx_write.h"
#include "portfolio/tx_type.h"
#include "records/json_form.h"
#include "settings/settings_store.h"

namespace zentrova::portfolio {
namespace {

using records::GeneratedRecurringInstance;
using records::RecurringTransaction;

// Keeps years at four digits, in dates that are read and in dates that are stepped to.
constexpr int kMaxOccurrenceYear = 9999;

auto recurring_ops_log() { return log::get("app_lib::tx_ops"); }

// Replaces every column but the id, including last_generated_date. Writing back an outdated copy
// would set that date back and make past occurrences due again.
constexpr std::string_view kUpsertTemplate =
    "INSERT INTO recurring_tx (id, item_id, type, frequency, start_date, end_date, quantity, price, amount, taxes, "
    "notes, last_generated_date) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO "
    "UPDATE SET item_id = excluded.item_id, type = excluded.type, frequency = excluded.frequency, start_date = "
    "excluded.start_date, end_date = excluded.end_date, quantity = excluded.quantity, price = excluded.price, "
    "amount = excluded.amount, taxes = excluded.taxes, notes = excluded.notes, last_generated_date = "
    "excluded.last_generated_date";

// Reads "%Y-%m-%d" with the messages of the date reader.
Result<date::sys_days> parse_plain_date(std::string_view s) {
  std::size_t pos = 0;
  // Takes one to max_digits digits and stops at the limit without an error; a surplus digit is
  // then caught by whatever is expected next. Months and days may have a single digit, so 2024-3-5
  // is read.
  auto number = [&](std::size_t max_digits) -> Result<int> {
    if (pos >= s.size()) return fail("premature end of input");
    std::size_t start = pos;
    int value = 0;
    while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9')
      value = value * 10 + (s[pos++] - '0');
    if (pos == start) return fail("input contains invalid characters");
    return value;
  };
  auto literal = [&](char c) -> Status {
    if (pos >= s.size()) return fail("premature end of input");
    if (s[pos] != c) return fail("input contains invalid characters");
    ++pos;
    return {};
  };
  // Nine digits still fit an int, so the sum cannot overflow.
  auto y = number(9);
  if (!y) return fail(y.error());
  if (auto r = literal('-'); !r) return fail(r.error());
  auto m = number(2);
  if (!m) return fail(m.error());
  if (auto r = literal('-'); !r) return fail(r.error());
  auto d = number(2);
  if (!d) return fail(d.error());
  if (pos != s.size()) return fail("trailing input");
  date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*m)}, date::day{static_cast<unsigned>(*d)}};
  // The year is compared as the int that was read, since date::year stores a narrower number and a
  // large year could wrap into a valid one.
  if (*y > kMaxOccurrenceYear || !ymd.ok()) return fail("input is out of range");
  return date::sys_days{ymd};
}

// Puts the field's name and text in front of a parse error and lets a success through unchanged.
Result<OccurrenceTime> wrap_error(Result<OccurrenceTime> r, std::string_view field, std::string_view text) {
  if (r) return r;
  return fail(fmt::format("invalid recurring {} '{}': {}", field, text, r.error()));
}

bool known_frequency(std::string_view f) { return frequency_from_text(f).has_value(); }

std::string optional_number(const std::optional<double>& v) {
  return v ? "Some(" + records::display_f64(*v) + ")" : std::string("None");
}

// The order of the arguments is the numbering ?1 to ?12 in kUpsertTemplate; the two have to change
// together.
db::Status bind_template(db::Statement& stmt, const RecurringTransaction& t) {
  return stmt.bind_all(t.id, t.item_id, t.type.text(), t.frequency.text(), t.start_date, t.end_date, t.quantity, t.price,
                       t.amount, t.taxes, t.notes, t.last_generated_date);
}

Status upsert_one(db::Connection& connection, const RecurringTransaction& t) {
  auto stmt = connection.cached(kUpsertTemplate);
  if (!stmt) return fail("failed to prepare recurring template upsert: " + stmt.error().text());
  if (auto b = bind_template(*stmt, t); !b) return fail("failed to upsert recurring template: " + b.error().text());
  if (auto r = stmt->run(); !r) return fail("failed to upsert recurring template: " + r.error().text());
  return {};
}

struct DueOccurrence {
  OccurrenceTime time;
  std::string text;
};

// Whole seconds only: the nanoseconds of the occurrence are left out.
date::sys_seconds instant_of(const OccurrenceTime& t) { return t.day + t.time_of_day; }

date::local_days local_day_of(const OccurrenceTime& t, const date::time_zone* zone) {
  return date::floor<date::days>(zone->to_local(instant_of(t)));
}

// The due occurrences of a validated template, in time order. An occurrence is due once its local
// calendar date has come; every step after the start keeps the start's local wall-clock time.
Result<std::vector<DueOccurrence>> due_occurrences(const RecurringTransaction& t, date::year_month_day today,
                                                   const date::time_zone* zone) {
  // Every time is parsed again here from the template's text, although generate_due_instances has
  // validated the template; that earlier check is why these parses are not expected to fail.
  std::vector<DueOccurrence> out;
  auto start = wrap_error(parse_recurring_time(t.start_date), "start_date", t.start_date);
  if (!start) return fail(start.error());
  const auto start_local = zone->to_local(instant_of(*start));
  // Both values come from the start and stay fixed for the whole run. Taking them from the
  // previous occurrence would let a shift pile up: after a clock change moved one occurrence, or a
  // short month cut its day, the later ones would stay moved.
  const std::chrono::seconds wall_time = start_local - date::floor<date::days>(start_local);
  const date::day start_day = date::year_month_day{date::floor<date::days>(start_local)}.day();
  Result<OccurrenceTime> current = start;
  // With a last generated date, the first candidate is one interval after it, so that occurrence
  // is not produced twice. Without one, the start itself is the first candidate.
  if (t.last_generated_date) {
    auto last = parse_recurring_time(*t.last_generated_date);
    if (!last) return fail(last.error());
    current = add_recurring_interval(*last, t.frequency.text(), zone, wall_time, start_day);
  }
  if (!current) return fail(current.error());
  std::optional<OccurrenceTime> end;
  if (t.end_date) {
    auto e = wrap_error(parse_recurring_time(*t.end_date), "end_date", *t.end_date);
    if (!e) return fail(e.error());
    end = *e;
  }
  const date::local_days today_days{today};
  // Compares calendar days, not instants: an occurrence at 18:00 today is already due in the
  // morning. A template that was not run for three weeks yields each missed weekly occurrence in
  // turn.
  while (local_day_of(*current, zone) <= today_days) {
    // The end is inclusive, so an occurrence exactly at it is kept.
    if (end && *current > *end) break;
    out.push_back({*current, format_occurrence(*current)});
    auto next = add_recurring_interval(*current, t.frequency.text(), zone, wall_time, start_day);
    // A step past the last year is told from other failures by the opening words of its message,
    // so this test and the text in add_recurring_interval must stay in step.
    if (!next) {
      // A template whose every due occurrence fits in the calendar still ends cleanly at its last one.
      if (next.error().starts_with("failed to advance")) break;
      return fail(next.error());
    }
    current = next;
  }
  return out;
}

}  // namespace

// Accepts a full RFC 3339 time or a plain date. The full form is tried first, and if both fail the
// message is the date reader's. The result is split into a UTC day and the time within it.
Result<OccurrenceTime> parse_recurring_time(std::string_view text) {
  if (auto instant = parse_rfc3339(text)) {
    const date::sys_seconds s{std::chrono::seconds{instant->epoch_seconds}};
    const auto day = date::floor<date::days>(s);
    return OccurrenceTime{day, s - day, instant->nanos};
  }
  auto day = parse_plain_date(text);
  if (!day) return fail(fmt::format("invalid recurring timestamp '{}': {}", text, day.error()));
  // A plain date means local midnight, not UTC midnight. At +02:00, 2024-07-01 becomes 22:00 UTC
  // on 2024-06-30, so the stored UTC day can differ from the date that was typed.
  const date::local_days local{day->time_since_epoch()};
  // The choice of the earliest matters only around clock changes: it settles a repeated midnight
  // instead of throwing, and maps a skipped one to the moment of the change.
  const date::sys_seconds s = zentrova::local_zone()->to_sys(date::local_seconds{local}, date::choose::earliest);
  const auto utc_day = date::floor<date::days>(s);
  return OccurrenceTime{utc_day, s - utc_day, 0};
}

std::string format_occurrence(const OccurrenceTime& t) {
  const date::year_month_day ymd{t.day};
  const auto hms = date::hh_mm_ss<std::chrono::seconds>{t.time_of_day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 500000000
  // gives .500, 2000 gives .000002, and 1500 needs .000001500. A whole second gets no fraction.
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  return out + "+00:00";
}

// Moves an occurrence by one interval on the local calendar, then turns the result back into an
// instant. The caller passes the wall-clock time and day of the start, because the occurrence
// being moved may have been shifted or cut short.
Result<OccurrenceTime> add_recurring_interval(const OccurrenceTime& t, std::string_view frequency,
                                              const date::time_zone* zone, std::chrono::seconds wall_time,
                                              date::day start_day) {
  if (!known_frequency(frequency)) return fail(fmt::format("unsupported recurring frequency: {}", frequency));
  const date::year_month_day from{local_day_of(t, zone)};
  date::year_month_day moved;
  if (frequency == "weekly") {
    // Seven calendar days, not 168 hours, so the weekday and local time survive a clock change.
    moved = date::year_month_day{date::local_days{from} + date::days{7}};
  } else {
    // The addition carries into the next year by itself. The yearly case is twelve months, so both
    // cases share the day rule below.
    const auto month = date::year_month{from.year(), from.month()} + date::months{frequency == "monthly" ? 1 : 12};
    const date::day last = date::year_month_day_last{month.year(), date::month_day_last{month.month()}}.day();
    // The start's day is cut to the length of the month. A template started on the 31st goes from
    // 31 January to 28 or 29 February and then back to 31 March.
    moved = date::year_month_day{month.year(), month.month(), std::min(start_day, last)};
  }
  // The wall-clock time on the new local day, as an instant. A time the clock skips when it goes
  // forward is read with the offset from before the change (02:30 on a night that jumps from 02:00 to
  // 03:00 is 03:30 of the new time); a time the clock shows twice when it goes back is the first of
  // the two. The interface reads local times by the same rule.
  const date::local_seconds wall = date::local_days{moved} + wall_time;
  // The first offset is the one from before a change, for skipped and repeated times alike, and
  // the only one on an ordinary day, so one expression covers the three cases.
  const date::sys_seconds instant{wall.time_since_epoch() - zone->get_info(wall).first.offset};
  const auto day = date::floor<date::days>(instant);
  // Both years are tested because they can differ: west of Greenwich, late evening on 31 December
  // 9999 is already the year 10000 in UTC, which is what would be written out.
  if (static_cast<int>(moved.year()) > kMaxOccurrenceYear ||
      static_cast<int>(date::year_month_day{day}.year()) > kMaxOccurrenceYear) {
    return fail(fmt::format("failed to advance {} recurring date", frequency));
  }
  return OccurrenceTime{day, instant - day, 0};
}

// Checks everything the generation later parses, without touching the database. Saving calls it
// before the portfolio is opened, and the generation calls it for each stored template, which may
// hold values that never went through a save.
Status validate_recurring_template(const RecurringTransaction& t) {
  auto item = parse_numeric_row_id(t.item_id);
  if (!item) return fail(fmt::format("invalid recurring item_id '{}'", t.item_id));
  if (*item == kTotalItemId) return fail(std::string(kTotalRefusal));
  if (!known_frequency(t.frequency.text())) {
    return fail(fmt::format("unsupported recurring frequency: {}", t.frequency.text()));
  }
  if (auto r = wrap_error(parse_recurring_time(t.start_date), "start_date", t.start_date); !r) return fail(r.error());
  if (t.end_date) {
    if (auto r = wrap_error(parse_recurring_time(*t.end_date), "end_date", *t.end_date); !r) return fail(r.error());
  }
  if (t.last_generated_date) {
    // The parser's own message is passed on here, without a field name.
    if (auto r = parse_recurring_time(*t.last_generated_date); !r) return fail(r.error());
  }
  return {};
}

// The local date by the application's clock, which can differ from the UTC date near midnight.
date::year_month_day today_local_date() {
  const auto now = date::floor<std::chrono::seconds>(zentrova::clock().now());
  return date::year_month_day{date::floor<date::days>(zentrova::local_zone()->to_local(now))};
}

// Reads all templates by start date. The ids are cast to text, so they come out alike whether the
// column holds numbers or text. One unreadable row is left out, but a failed step fails the whole
// call.
db::Result<std::vector<RecurringTransaction>> list_all_recurring_templates(db::Connection& connection,
                                                                           RecurringTexts texts_read) {
  auto log = recurring_ops_log();
  log->trace("list_all_recurring_templates: querying all recurring templates from database");
  auto stmt = connection.prepare(
      "SELECT CAST(id AS TEXT), CAST(item_id AS TEXT), type, frequency, start_date, end_date, quantity, price, "
      "amount, taxes, notes, last_generated_date FROM recurring_tx ORDER BY start_date ASC");
  if (!stmt) return fail(db::with_prefix("failed to prepare recurring template query: ", stmt.error()));
  std::vector<RecurringTransaction> out;
  db::SkippedRows skipped;
  for (;;) {
    // A read cut short fails whole: the templates read so far are not all there are.
    auto row = stmt->step();
    if (!row) return fail(db::with_prefix("failed to read recurring templates: ", row.error()));
    if (!*row) break;
    RecurringTransaction t;
    // Callers that write templates back ask for kWhole, which sets no limit on the texts, because
    // the upsert stores whatever was read. The listing for display uses the bounded form.
    RowTexts texts(*stmt,
                   texts_read == RecurringTexts::kBounded ? kMaxRowTextBytes : std::numeric_limits<std::size_t>::max());
    auto id = texts.text(0);
    auto item = texts.text(1);
    auto type = texts.text(2);
    auto frequency = texts.text(3);
    auto start = texts.text(4);
    auto end = texts.optional_text(5);
    auto quantity = stmt->read_optional_real(6);
    auto price = stmt->read_optional_real(7);
    auto amount = stmt->read_optional_real(8);
    auto taxes = stmt->read_optional_real(9);
    auto notes = texts.optional_text(10);
    auto last = texts.optional_text(11);
    if (!id || !item || !type || !frequency || !start || !end || !quantity || !price || !amount || !taxes || !notes ||
        !last) {
      // The row is dropped in any case; it is noted for the report only when one of its numbers is
      // unusable. The break keeps it to one note per row, under item 0 when the item id does not
      // parse.
      for (const auto* number : {&quantity, &price, &amount, &taxes}) {
        if (!*number && number->error().kind == db::ErrorKind::kUnusableValue) {
          skipped.note(item ? parse_numeric_row_id(*item).value_or(0) : 0);
          break;
        }
      }
      continue;
    }
    // Has to come before the moves below, which empty the id used in the message.
    texts.report("recurring_tx", "recurring template " + *id);
    t.id = std::move(*id);
    t.item_id = std::move(*item);
    t.type = records::Word<records::TransactionType>(std::move(*type));
    t.frequency = records::Word<records::RecurringFrequency>(std::move(*frequency));
    t.start_date = std::move(*start);
    t.end_date = std::move(*end);
    t.quantity = *quantity;
    t.price = *price;
    t.amount = *amount;
    t.taxes = *taxes;
    t.notes = std::move(*notes);
    t.last_generated_date = std::move(*last);
    out.push_back(std::move(t));
  }
  skipped.report(*log, "list_all_recurring_templates");
  log->trace("list_all_recurring_templates: loaded {} recurring templates", out.size());
  return out;
}

// The savepoint makes the batch all or nothing: an error on one template returns before the
// release, so the ones written before it are not kept.
Status upsert_recurring_templates(db::Connection& connection, const std::vector<RecurringTransaction>& templates) {
  auto log = recurring_ops_log();
  log->trace("upsert_recurring_templates: upserting {} recurring templates to database", templates.size());
  auto savepoint = db::Savepoint::begin(connection);
  if (!savepoint) return fail("failed to prepare recurring template upsert: " + savepoint.error().text());
  for (const auto& t : templates) {
    if (auto r = upsert_one(connection, t); !r) return r;
  }
  if (auto r = savepoint->release(); !r) return fail("failed to upsert recurring template: " + r.error().text());
  log->trace("upsert_recurring_templates: successfully upserted {} recurring templates", templates.size());
  return {};
}

// Takes the highest numeric id plus one, so 41 gives "42". An empty table gives 0, which
// parse_numeric_row_id refuses, and value_or turns that into a first id of "1". Text ids without
// leading digits count as 0.
Result<std::string> next_recurring_numeric_id(db::Connection& connection) {
  auto r = db::query_text(connection, "SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) FROM recurring_tx");
  if (!r) return fail("failed to allocate next recurring template id: " + r.error().text());
  auto max = parse_numeric_row_id(*r);
  return std::to_string(max.value_or(0) + 1);
}

// Handles each template in its own database transaction, so a bad template is reported in failures
// while the others go on. The templates passed in are changed: successful ones carry their new
// last_generated_date on return, and the caller writes them back.
GenerationResult generate_due_instances(db::Connection& connection, std::vector<RecurringTransaction>& templates,
                                        date::year_month_day today, const std::map<std::string, std::string>& item_names,
                                        bool mirror, bool one_quote_per_day) {
  auto log = recurring_ops_log();
  GenerationResult result;
  const date::time_zone* zone = zentrova::local_zone();
  auto skip = [&](const RecurringTransaction& t, const std::string& error) {
    log->warn("generate_due_instances: recurring template {} skipped: {}", t.id, error);
    result.failures.push_back({t.id, error});
  };
  for (auto& t : templates) {
    // Done before validation, so the generated rows and the rewritten template carry 0 instead of
    // no value.
    if (!t.taxes) t.taxes = 0.0;
    if (auto r = validate_recurring_template(t); !r) {
      skip(t, r.error());
      continue;
    }
    auto due = due_occurrences(t, today, zone);
    if (!due) {
      skip(t, due.error());
      continue;
    }
    // Besides saving an empty transaction, this guarantees that due->front() below exists.
    if (due->empty()) continue;

    std::vector<GeneratedRecurringInstance> instances;
    // The new date goes into a copy that replaces the template only after the commit. After a
    // failure the template in memory still agrees with the one in the file.
    RecurringTransaction updated = t;
    // A lambda, so that every early return skips the commit and ends in one place, where the
    // template is skipped with its message.
    Status written = [&]() -> Status {
      // An immediate transaction takes SQLite's write lock at the start, so no other connection
      // can write between the holding checks and the inserts.
      auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
      if (!tx) return fail("failed to open SQLite transaction: " + tx.error().text());
      auto name_it = item_names.find(t.item_id);
      // An item without a known name appears under its id.
      const std::string item_name = name_it != item_names.end() ? name_it->second : t.item_id;
      // The generated rows pass the checks of any saved transaction: units, and no sell beyond the
      // holding at its date.
      std::set<std::int64_t> items;
      if (auto item = parse_numeric_row_id(t.item_id)) items.insert(*item);
      // Oversells are collected before and after the inserts, so one that was there already can be
      // told from one caused by these rows.
      auto before = find_oversells(connection, items);
      if (!before) return fail(before.error());
      for (const auto& occurrence : *due) {
        records::Transaction record;
        record.id = "tx-" + nanos_since_epoch_text();
        record.item_id = t.item_id;
        record.type = t.type;
        record.date = occurrence.text;
        record.quantity = t.quantity;
        record.price = t.price;
        record.amount = t.amount;
        record.taxes = t.taxes;
        record.notes = t.notes;
        record.recurring_id = t.id;
        if (auto r = check_transaction_units(connection, record); !r) return r;
        if (auto r = persist_transaction_in_sqlite_tx(connection, record, mirror); !r) return r;
        instances.push_back(
            {record.id, t.item_id, item_name, t.type, occurrence.text, t.quantity, t.price, t.amount, t.taxes});
        // The occurrences come in time order, so the latest date is what remains after the loop.
        updated.last_generated_date = occurrence.text;
      }
      auto after = find_oversells(connection, items);
      if (!after) return fail(after.error());
      if (auto refused = new_oversell(connection, *before, *after)) return fail(refused->message);
      // Written in the same transaction as the rows. Were it stored separately, a failure in
      // between would leave rows without their date, and the next run would generate them again.
      if (auto r = upsert_one(connection, updated); !r) return r;
      // The earliest new occurrence; the derived data is refreshed with this time because no
      // generated row lies before it.
      const OccurrenceTime& first = due->front().time;
      if (auto r = refresh_derived_snapshots(connection, one_quote_per_day, nullptr,
                                             instant_of(first).time_since_epoch().count());
          !r) {
        return r;
      }
      if (auto r = tx->commit(); !r) return fail("failed to commit SQLite transaction save: " + r.error().text());
      return {};
    }();
    if (!written) {
      skip(t, written.error());
      continue;
    }
    t = std::move(updated);
    // Only committed rows are logged and returned; those of a failed template were dropped with
    // the local vector.
    for (auto& instance : instances) {
      log->info(
          "recurring instance created: tx_id={}, recurring_id={}, item_id={}, item_name={}, type={}, date={}, "
          "quantity={}, price={}, amount={}, taxes={}",
          instance.transaction_id, t.id, instance.item_id, instance.item_name, instance.tx_type.text(), instance.date,
          optional_number(instance.quantity), optional_number(instance.price), optional_number(instance.amount),
          optional_number(instance.taxes));
      result.instances.push_back(std::move(instance));
    }
  }
  if (!result.failures.empty()) {
    log->warn("generate_due_instances: {} recurring templates left unchanged after errors", result.failures.size());
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Read once per run and looked up for each template. Should an id appear twice, emplace keeps the
// first name.
std::map<std::string, std::string> item_names(Context& app, std::string_view caller) {
  std::map<std::string, std::string> names;
  for (auto& item : list_items_with_context(app, caller)) names.emplace(item.id, item.name);
  return names;
}

// The templates to write back after a generation: all but those left unchanged after an error (a
// template that failed may not be writable at all, e.g. one naming a vanished item).
std::vector<RecurringTransaction> templates_to_rewrite(const std::vector<RecurringTransaction>& all,
                                                       const std::vector<GenerationFailure>& failures) {
  std::vector<RecurringTransaction> out;
  for (const auto& t : all) {
    // Matched by template id, since a failure holds only the id and the message.
    bool failed = std::any_of(failures.begin(), failures.end(),
                              [&](const GenerationFailure& f) { return f.template_id == t.id; });
    if (!failed) out.push_back(t);
  }
  return out;
}

// Both callers rewrite templates even when nothing was due, so the flush is always scheduled,
// while the quote metrics are cleared only when transactions were added.
void after_generation(Context& app, std::string_view command, bool generated) {
  if (generated) clear_quote_metrics_cache(app, command);
  schedule_portfolio_flush_after_change(app, command);
}

}  // namespace

Result<std::vector<RecurringTransaction>> list_recurring(Context& app, std::string_view item_id) {
  auto log = recurring_ops_log();
  log->trace("list_recurring: querying recurring templates for item_id: {}", item_id);
  auto connection = open_portfolio_db_for_read(app);
  if (!connection) {
    log->warn("list_recurring: failed to open portfolio database: {}", connection.error());
    return fail(portfolio_read_error(connection.error()));
  }
  auto all = list_all_recurring_templates(*connection, RecurringTexts::kBounded);
  if (!all) {
    log->warn("list_recurring: failed to load recurring templates: {}", all.error());
    return fail(portfolio_read_error(all.error()));
  }
  std::vector<RecurringTransaction> out;
  for (auto& t : *all) {
    // The filter compares text exactly with the cast id, so the caller has to pass the plain
    // decimal form: "7" matches, "+7" does not.
    if (t.item_id != item_id) continue;
    if (!t.taxes) t.taxes = 0.0;
    out.push_back(std::move(t));
  }
  log->trace("list_recurring: retrieved {} recurring templates for item_id: {}", out.size(), item_id);
  return out;
}

// Saves a template by way of the generation: it settles the id, puts the template into the full
// list in memory, generates whatever is due for all templates, and writes the list back. The
// returned instances can therefore belong to other templates too.
Result<std::vector<GeneratedRecurringInstance>> save_recurring(Context& app, const RecurringTransaction& given) {
  auto log = recurring_ops_log();
  log->trace("save_recurring: saving recurring template for item_id: {}", given.item_id);
  auto item = parse_numeric_row_id(given.item_id);
  if (item && *item == kTotalItemId) {
    log->trace("save_recurring: rejected - cannot save recurring transactions for Total");
    return fail(std::string(kTotalRefusal));
  }
  // Passes only when the item id parses, which is what makes the use of *item below valid.
  if (auto r = validate_recurring_template(given); !r) return fail(r.error());

  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  // Older ids may be text, so the column's type decides which form a new id takes.
  auto integer_ids = column_has_integer_affinity(*connection, "recurring_tx", "id");
  if (!integer_ids) return fail(integer_ids.error());

  RecurringTransaction t = given;
  // Stores the plain decimal form: " +7 " becomes "7", which the listing's exact comparison
  // depends on.
  t.item_id = std::to_string(*item);
  const std::string_view trimmed = trim_white_space(given.id);
  std::optional<std::string> id;
  // In a text column any id that is not blank is kept exactly as given, and a blank one is
  // replaced by one made from the clock.
  if (!*integer_ids) {
    if (!trimmed.empty()) id = given.id;
    else id = "recurring-" + nanos_since_epoch_text();
  } else if (auto parsed = parse_numeric_row_id(trimmed)) {
    // Plain digits are taken as the id even if no such template exists, so "007" means 7. A signed
    // form such as "+7" counts only when template 7 is there; otherwise the template gets a new
    // id.
    bool use = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!use) {
      auto stmt = connection->prepare("SELECT EXISTS(SELECT 1 FROM recurring_tx WHERE id = ?1)");
      if (!stmt) return fail("failed to check recurring template existence: " + stmt.error().text());
      if (auto b = stmt->bind(1, *parsed); !b)
        return fail("failed to check recurring template existence: " + b.error().text());
      auto row = stmt->step();
      if (!row) return fail("failed to check recurring template existence: " + row.error().text());
      use = *row && stmt->column_int64(0) != 0;
    }
    if (use) id = std::to_string(*parsed);
  }
  // Reached with a numeric id column when the given id is blank, not a number, or a signed one
  // without a matching row.
  if (!id) {
    auto next = next_recurring_numeric_id(*connection);
    if (!next) return fail(next.error());
    id = *next;
  }
  t.id = *id;
  if (!t.taxes) t.taxes = 0.0;

  auto names = item_names(app, "save_recurring");
  auto all = list_all_recurring_templates(*connection, RecurringTexts::kWhole);
  if (!all) return fail(all.error().text());
  // Replaces the stored template as a whole, including its last_generated_date: the date in the
  // given template decides where the generation resumes.
  auto it = std::find_if(all->begin(), all->end(), [&](const RecurringTransaction& x) { return x.id == t.id; });
  if (it != all->end()) {
    *it = t;
  } else {
    all->push_back(t);
  }
  const auto s = settings::read_settings(app);
  auto generated = generate_due_instances(*connection, *all, today_local_date(), names, s.auto_mirror_clearing_transaction,
                                          s.disable_intraday_quote_storage);
  // Only the saved template's own failure fails the save, and it does so before the list is
  // written back, so a refused edit is not stored. Failures of other templates have been logged
  // and do not concern this caller.
  for (const auto& f : generated.failures) {
    if (f.template_id == t.id) return fail(f.error);
  }
  // This is what stores a template that has nothing due yet; one with due occurrences was already
  // written with its rows.
  if (auto r = upsert_recurring_templates(*connection, templates_to_rewrite(*all, generated.failures)); !r) {
    return fail(r.error());
  }
  connection->close();
  after_generation(app, "save_recurring", !generated.instances.empty());
  return std::move(generated.instances);
}

// The number of deleted rows is not examined, so an id without a template succeeds as well and
// still schedules a flush.
Status delete_recurring(Context& app, std::string_view id) {
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  {
    // The block ends the statement and the write lock before the connection they use is closed.
    db::DatabaseWriteLock lock(*connection);
    auto stmt = connection->prepare("DELETE FROM recurring_tx WHERE id = ?1");
    if (!stmt) return fail("failed to delete recurring template: " + stmt.error().text());
    if (auto b = stmt->bind(1, id); !b) return fail("failed to delete recurring template: " + b.error().text());
    if (auto r = stmt->run(); !r) return fail("failed to delete recurring template: " + r.error().text());
  }
  connection->close();
  schedule_portfolio_flush_after_change(app, "delete_recurring");
  return {};
}

// Catches up on everything that came due while the application was not running. Unlike a save, a
// template that fails does not fail the call; it is logged, left out of the rewrite and tried
// again at the next start.
Result<std::vector<GeneratedRecurringInstance>> generate_recurring_on_startup(Context& app) {
  auto log = recurring_ops_log();
  log->trace("generate_recurring_on_startup: generating overdue instances");
  auto connection = open_portfolio_db(app);
  if (!connection) return fail(connection.error().text());
  // A file opened for reading stores nothing: its due instances wait for an opening that can write.
  if (connection->read_only()) {
    log->info("generate_recurring_on_startup: the portfolio is open for reading; no instance is generated");
    return std::vector<GeneratedRecurringInstance>{};
  }
  auto names = item_names(app, "generate_recurring_on_startup");
  auto all = list_all_recurring_templates(*connection, RecurringTexts::kWhole);
  if (!all) return fail(all.error().text());
  // Returns before anything is written, so an empty list schedules no flush.
  if (all->empty()) {
    log->trace("generate_recurring_on_startup: no recurring templates found");
    return std::vector<GeneratedRecurringInstance>{};
  }
  const auto s = settings::read_settings(app);
  auto generated = generate_due_instances(*connection, *all, today_local_date(), names, s.auto_mirror_clearing_transaction,
                                          s.disable_intraday_quote_storage);
  // Templates without due occurrences are written too, which stores the 0 that replaced missing
  // taxes.
  if (auto r = upsert_recurring_templates(*connection, templates_to_rewrite(*all, generated.failures)); !r) {
    return fail(r.error());
  }
  connection->close();
  after_generation(app, "generate_recurring_on_startup", !generated.instances.empty());
  log->trace("generate_recurring_on_startup: completed");
  return std::move(generated.instances);
}

}  // namespace zentrova::portfolio
