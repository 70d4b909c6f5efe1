#pragma once
// Recurring templates and the transactions they generate when due.
//
// A template repeats weekly, monthly or yearly from its start date, in the local calendar: every
// occurrence falls on the same local wall-clock time as the start, across clock changes. Each due
// occurrence (its local calendar date not after today's, and not after the end date) becomes a transaction saved
// with its cash mirror; the template remembers the last occurrence generated, so every occurrence is
// generated once. The occurrences of one template and its new `last_generated_date` are committed in
// one SQLite transaction: a generation that fails part-way leaves that template exactly as it was,
// and the next run produces no duplicate. One template's failure never blocks the others.
//
// Log target "app_lib::tx_ops".
#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "portfolio/context.h"
#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// A point in time without zone, counted in UTC, as templates use it.
struct OccurrenceTime {
  date::sys_days day;
  std::chrono::seconds time_of_day{0};
  std::int64_t nanos = 0;  // fraction of a second; only the first occurrence keeps one
  auto operator<=>(const OccurrenceTime&) const = default;
};

// A template time: RFC 3339 (converted to UTC), else a date "%Y-%m-%d" at local midnight of that
// date (the first instant of the day where the clock skips midnight), as every date alone is read.
// Error: "invalid recurring timestamp '<text>': " + the date reader's message.
[[nodiscard]] Result<OccurrenceTime> parse_recurring_time(std::string_view text);

// RFC 3339 with the offset +00:00; a fraction only when there is one (3, 6 or 9 digits).
std::string format_occurrence(const OccurrenceTime& t);

// The next occurrence after `t`, stepped on the local calendar of `zone`: the local date 7 days later,
// or the month one or twelve calendar months later on the day `start_day` (the start's local day of
// the month), cut to that month's last day, so a plan that starts on the 31st runs on the last day of
// short months and on the 31st again after them; at the local wall-clock time `wall_time` (the
// start's), fraction dropped. Errors: "failed to advance weekly
// recurring date", "failed to advance monthly recurring date", "failed to advance yearly recurring
// date", "unsupported recurring frequency: <frequency>".
[[nodiscard]] Result<OccurrenceTime> add_recurring_interval(const OccurrenceTime& t, std::string_view frequency,
                                                            const date::time_zone* zone, std::chrono::seconds wall_time,
                                                            date::day start_day);

// Checks everything a generation will need of a template: its item (a valid id, not the total item),
// frequency, start, end and last generated dates. Errors: "invalid recurring item_id '<id>'",
// "Transactions are not allowed for Total", "unsupported recurring frequency: <f>", "invalid recurring
// start_date '<text>': ...", "invalid recurring end_date '<text>': ...", "invalid recurring timestamp
// '<text>': ..." (last generated date).
[[nodiscard]] Status validate_recurring_template(const records::RecurringTransaction& tmpl);

// The local calendar date of now (process clock, local zone).
date::year_month_day today_local_date();

// ---------------------------------------------------------------------------------------------------
// Table access on the caller's connection.

// How list_all_recurring_templates reads text columns: cut to kMaxRowTextBytes (row_texts.h) with the
// cut logged, for a listing that answers the interface; or whole, for templates that are written back.
enum class RecurringTexts { kBounded, kWhole };

// Every template by start date text; rows whose values cannot be read are skipped, but a read that
// fails (a busy or damaged file) fails whole. Errors (of the db layer's kind): "failed to prepare
// recurring template query: ", "failed to read recurring templates: " + message.
[[nodiscard]] db::Result<std::vector<records::RecurringTransaction>> list_all_recurring_templates(db::Connection& connection,
                                                                                                  RecurringTexts texts_read);

// Inserts or updates the templates, all or none. Errors: "failed to prepare recurring template upsert:
// ", "failed to upsert recurring template: " + message.
[[nodiscard]] Status upsert_recurring_templates(db::Connection& connection,
                                                const std::vector<records::RecurringTransaction>& templates);

// The largest template id plus one. Error: "failed to allocate next recurring template id: " + message.
[[nodiscard]] Result<std::string> next_recurring_numeric_id(db::Connection& connection);

struct GenerationFailure {
  std::string template_id;
  std::string error;
};

struct GenerationResult {
  std::vector<records::GeneratedRecurringInstance> instances;  // template by template, in time order
  std::vector<GenerationFailure> failures;                     // templates left unchanged
};

// Generates every due occurrence of every template (templates updated in place: last generated date;
// absent taxes become 0). Each template with due occurrences is committed on its own with its
// occurrences, its stored row and the rebuilt derived histories. Invalid templates and templates
// whose write fails are skipped, logged at warn and listed in `failures`.
GenerationResult generate_due_instances(db::Connection& connection, std::vector<records::RecurringTransaction>& templates,
                                        date::year_month_day today, const std::map<std::string, std::string>& item_names,
                                        bool mirror, bool one_quote_per_day);

// ---------------------------------------------------------------------------------------------------
// Commands.

// The item's templates (item id compared as text, exactly), absent taxes as 0. A portfolio that cannot
// be opened or read answers portfolio_read_error (item_ops.h), never an empty list (logged at warn).
[[nodiscard]] Result<std::vector<records::RecurringTransaction>> list_recurring(Context& app, std::string_view item_id);

// Validates and stores a template (replacing the one with the same id), then generates the due
// occurrences of every template. The template itself is refused before anything is stored when it is
// invalid or its generation fails; other templates' failures are logged and skipped.
[[nodiscard]] Result<std::vector<records::GeneratedRecurringInstance>> save_recurring(
    Context& app, const records::RecurringTransaction& tmpl);

// Deletes a template (its generated transactions stay). Error: "failed to delete recurring template: ".
[[nodiscard]] Status delete_recurring(Context& app, std::string_view id);

// Generates the due occurrences of every template. Failing templates are logged and skipped. A file
// opened for reading (it cannot be written where it lies) gets none: the answer is empty.
[[nodiscard]] Result<std::vector<records::GeneratedRecurringInstance>> generate_recurring_on_startup(Context& app);

}  // namespace zentrova::portfolio
