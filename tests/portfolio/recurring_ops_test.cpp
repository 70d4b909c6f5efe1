/*
 * Checks how recurring transaction templates turn into dated transactions. Most tests pin the
 * clock, save a template with save_recurring, which generates what is already due in the same
 * call, and compare the returned dates with the rows and templates left in the database. Later
 * catch-up is checked by moving the clock and calling generate_recurring_on_startup, which resumes
 * from the last_generated_date stored with each template. One test passes templates straight to
 * generate_due_instances and takes its cases from a JSON file. Results depend on both the pinned
 * UTC clock and the local time zone, so tests sensitive to the zone set it before generating.
 */
#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

#include "support/log_capture.h"
#include "support/ops_fixture.h"
#include "portfolio/recurring_ops.h"
#include "portfolio/row_texts.h"
#include "portfolio/tx_ops.h"
#include "support/sqlite3_process.h"
#include "portfolio/holdings.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

using records::RecurringTransaction;

// Gives a credit of 10.0 with no id and no last_generated_date, so saving it starts from the first
// occurrence. Tests that need a buy or a sell change the type afterwards and clear the amount.
RecurringTransaction make_template(std::string item, std::string frequency, std::string start,
                                   std::optional<std::string> end = std::nullopt) {
  RecurringTransaction t;
  t.item_id = std::move(item);
  t.type = records::TransactionType::kCredit;
  t.frequency = records::Word<records::RecurringFrequency>(std::move(frequency));
  t.start_date = std::move(start);
  t.end_date = std::move(end);
  t.amount = 10.0;
  return t;
}

// Keeps the order of the instances, so comparing the result with a list checks the sequence as
// well as the dates.
std::vector<std::string> dates_of(const std::vector<records::GeneratedRecurringInstance>& instances) {
  std::vector<std::string> out;
  for (const auto& i : instances) out.push_back(i.date);
  return out;
}

// The helpers read the database again on each call, so a test sees what was really stored and not
// just what the call returned.
class RecurringOps : public OpsTest {
 protected:
  std::int64_t tx_count() { return static_cast<std::int64_t>(tx_rows().size()); }
  // A failed listing is recorded as a test failure but still returns an empty vector, so the
  // caller goes on running. Check the size with an ASSERT before indexing into the result.
  std::vector<RecurringTransaction> templates() {
    auto c = db();
    auto all = list_all_recurring_templates(c, RecurringTexts::kWhole);
    EXPECT_TRUE(all) << all.error();
    return all ? *all : std::vector<RecurringTransaction>{};
  }
};

TEST_F(RecurringOps, CalendarSteps) {
  // The expected dates are UTC instants, whatever zone the case runs in. The zone comes last and
  // has a default, so UTC cases can leave it out.
  struct Case {
    const char* name;
    const char* frequency;
    const char* start;
    const char* today;  // UTC clock
    std::vector<std::string> dates;
    const char* zone = "UTC";
  };
  // Short months do not shift later ones: from January 31 the step after February 29 is March 31,
  // because the day is taken from the start date and not from the previous occurrence. Whether an
  // occurrence is due depends on the local date, not the instant. In the first Berlin case the
  // clock stands at 00:10 on December 1, and the occurrence at 00:30, twenty minutes ahead, is
  // already expected.
  const Case cases[] = {
      {"monthly from the 31st: the last day of short months, the 31st again after them",
       "monthly",
       "2024-01-31",
       "2024-06-15T10:00:00Z",
       {"2024-01-31T00:00:00+00:00", "2024-02-29T00:00:00+00:00", "2024-03-31T00:00:00+00:00", "2024-04-30T00:00:00+00:00",
        "2024-05-31T00:00:00+00:00"}},
      {"monthly from the 30th: February's last day, then the 30th",
       "monthly",
       "2025-01-30",
       "2025-04-01T00:00:00Z",
       {"2025-01-30T00:00:00+00:00", "2025-02-28T00:00:00+00:00", "2025-03-30T00:00:00+00:00"}},
      {"yearly from February 29: the 28th in common years, the 29th in leap years",
       "yearly",
       "2024-02-29",
       "2028-03-01T00:00:00Z",
       {"2024-02-29T00:00:00+00:00", "2025-02-28T00:00:00+00:00", "2026-02-28T00:00:00+00:00", "2027-02-28T00:00:00+00:00",
        "2028-02-29T00:00:00+00:00"}},
      {"weekly keeps the time of day, the fraction only once",
       "weekly",
       "2024-03-01T09:30:15.250Z",
       "2024-03-10T00:00:00Z",
       {"2024-03-01T09:30:15.250+00:00", "2024-03-08T09:30:15+00:00"}},
      {"in UTC an offset start keeps its UTC time",
       "monthly",
       "2024-03-15T00:30:00+02:00",
       "2024-03-14T23:00:00Z",
       {"2024-03-14T22:30:00+00:00"}},
      {"a start today is due today", "weekly", "2024-05-15", "2024-05-15T00:00:01Z", {"2024-05-15T00:00:00+00:00"}},
      {"a start tomorrow is not due", "weekly", "2024-05-16", "2024-05-15T23:59:59Z", {}},
      // Steps on the local calendar at the start's wall-clock time, across the clock changes.
      {"Berlin monthly 00:30: one buy a month, Nov 1 00:30 after the clock goes back",
       "monthly",
       "2026-09-01T00:30:00+02:00",
       "2026-11-30T23:10:00Z",  // Dec 1 00:10 there
       {"2026-08-31T22:30:00+00:00", "2026-09-30T22:30:00+00:00", "2026-10-31T23:30:00+00:00", "2026-11-30T23:30:00+00:00"},
       "Europe/Berlin"},
      {"Berlin monthly 08:00 stays at 08:00 in winter",
       "monthly",
       "2026-09-15T08:00:00+02:00",
       "2026-12-20T00:00:00Z",
       {"2026-09-15T06:00:00+00:00", "2026-10-15T06:00:00+00:00", "2026-11-15T07:00:00+00:00", "2026-12-15T07:00:00+00:00"},
       "Europe/Berlin"},
      {"Berlin monthly from Jan 31 00:30: Feb 28, then Mar 31 and Apr 30 after the clock goes forward",
       "monthly",
       "2026-01-31T00:30:00+01:00",
       "2026-05-01T00:00:00Z",
       {"2026-01-30T23:30:00+00:00", "2026-02-27T23:30:00+00:00", "2026-03-30T22:30:00+00:00", "2026-04-29T22:30:00+00:00"},
       "Europe/Berlin"},
      {"Los Angeles 17:00 is due on its local day, a UTC day later",
       "monthly",
       "2026-02-28T17:00:00-08:00",
       "2026-03-29T01:00:00Z",  // Mar 28 18:00 there
       {"2026-03-01T01:00:00+00:00", "2026-03-29T00:00:00+00:00"},
       "America/Los_Angeles"},
      {"Los Angeles: not due the local day before",
       "monthly",
       "2026-02-28T17:00:00-08:00",
       "2026-03-28T06:59:59Z",  // Mar 27 23:59:59 there
       {"2026-03-01T01:00:00+00:00"},
       "America/Los_Angeles"},
      // A date alone is local midnight of that date, stepped on the local calendar.
      {"Los Angeles monthly from the date 2024-01-31: Jan 31, Feb 29, Mar 31, Apr 30 local",
       "monthly",
       "2024-01-31",
       "2024-05-15T19:00:00Z",
       {"2024-01-31T08:00:00+00:00", "2024-02-29T08:00:00+00:00", "2024-03-31T07:00:00+00:00", "2024-04-30T07:00:00+00:00"},
       "America/Los_Angeles"},
      {"Auckland weekly 02:30: 03:30 in the skipped hour, 02:30 after",
       "weekly",
       "2026-09-20T02:30:00+12:00",
       "2026-10-04T00:00:00Z",
       {"2026-09-19T14:30:00+00:00", "2026-09-26T14:30:00+00:00", "2026-10-03T13:30:00+00:00"},
       "Pacific/Auckland"},
  };
  // All cases share one database, so both tables are emptied first; otherwise the counts and the
  // single stored template expected below would include earlier cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the save and kept until the end of the iteration, because a start without an
    // offset is read as local midnight and the steps follow the local calendar.
    zentrova::testing::ScopedTz tz(c.zone);
    sql("DELETE FROM recurring_tx");
    sql("DELETE FROM tx");
    pin_clock(c.today);
    auto generated = save_recurring(app, make_template("1", c.frequency, c.start));
    ASSERT_TRUE(generated) << generated.error();
    EXPECT_EQ(dates_of(*generated), c.dates);
    auto stored = templates();
    ASSERT_EQ(stored.size(), 1u);
    // A template with nothing due yet is still stored, but without a last date, so a later run
    // begins at the start date itself.
    if (c.dates.empty()) {
      EXPECT_FALSE(stored[0].last_generated_date);
    } else {
      // The last date is stored as the full UTC timestamp of the newest occurrence. It is the
      // point from which the next generation resumes.
      EXPECT_EQ(stored[0].last_generated_date, c.dates.back());
    }
    // A credit adds one row per occurrence, so the row count equals the number of dates. Buys also
    // add a mirror debit each, so this equality would not hold for them.
    EXPECT_EQ(tx_count(), static_cast<std::int64_t>(c.dates.size()));
  }
}

TEST_F(RecurringOps, GenerationResumesAfterTheLastOccurrence) {
  ScopedTz tz("UTC");  // steps keep the start's local wall-clock time: the dates are UTC midnights here
  auto clock = pin_clock("2024-05-15T10:00:00Z");
  // The save itself generates January 31, February 29, March 31 and April 30. The run that follows
  // at the same clock time must therefore find nothing.
  ASSERT_TRUE(save_recurring(app, make_template("1", "monthly", "2024-01-31")));
  auto again = generate_recurring_on_startup(app);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  clock->advance(std::chrono::hours(24 * 20));  // 2024-06-04
  again = generate_recurring_on_startup(app);
  ASSERT_TRUE(again);
  EXPECT_EQ(dates_of(*again), (std::vector<std::string>{"2024-05-31T00:00:00+00:00"}));
  // Four rows from the save and one for May 31.
  EXPECT_EQ(tx_count(), 5);

  // A plan whose last occurrence an earlier version left on a shortened day returns to its day.
  sql("DELETE FROM recurring_tx");
  auto drifted = make_template("1", "monthly", "2024-01-31");
  // The step after March 29 is April 30: the month of the last occurrence counts as done, so March
  // 31 is not added, and the day comes again from the start date, the 31st, cut to the length of
  // April.
  drifted.last_generated_date = "2024-03-29T00:00:00+00:00";
  again = save_recurring(app, drifted);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(dates_of(*again), (std::vector<std::string>{"2024-04-30T00:00:00+00:00", "2024-05-31T00:00:00+00:00"}));
}

// Notes of several megabytes another program stored in transactions and templates are read cut to
// the bound by every listing, each cut named in the log; the templates the generation writes back,
// and the file, keep them whole.
TEST_F(RecurringOps, HugeStoredNotesAreReadCutWhileTheFileKeepsThemWhole) {
  ScopedTz tz("UTC");
  auto clock = pin_clock("2024-03-15T10:00:00Z");
  ASSERT_TRUE(save_recurring(app, make_template("1", "monthly", "2024-01-31")));
  // January 31 and February 29 are due by March 15, which gives two transactions to carry the huge
  // notes.
  ASSERT_EQ(tx_count(), 2);
  auto path = portfolio_db_path(app);
  ASSERT_TRUE(path) << path.error();
  // Three megabytes of the three-byte euro sign in every note: the bound falls inside a character.
  const std::string huge = "replace(hex(zeroblob(1048576)), '00', '\u20ac')";
  // The update goes through a separate sqlite3 process and so bypasses the application's own
  // saving. The hex text of 1048576 zero bytes is 1048576 pairs of '00', each replaced by a
  // three-byte character: 3145728 bytes in all.
  const auto run = run_sqlite3(*path, "UPDATE tx SET notes = " + huge + "; UPDATE recurring_tx SET notes = " + huge);
  ASSERT_TRUE(run.ran);
  ASSERT_TRUE(run.ok) << run.output;
  // Rounded down to whole three-byte characters, since a cut in the middle of one would leave
  // invalid UTF-8. With a bound of 1000 bytes, for example, 999 would be kept.
  const std::size_t kept = kMaxRowTextBytes - kMaxRowTextBytes % 3;
  const std::string cut = " of 3145728 bytes cut to " + std::to_string(kept) + " bytes";
  const auto first_tx = tx_rows().front().id;

  // Pairs a listing call with the warning it must log. The note is nullopt when the call fails or
  // returns no rows, which stops the test at the ASSERT below instead of dereferencing nothing.
  struct Reader {
    const char* name;
    std::function<std::optional<std::string>()> note;  // the first row's note as the reader answers it
    std::string logged;
  };
  const Reader readers[] = {
      {"list_transactions",
       [&]() -> std::optional<std::string> {
         auto rows = list_transactions(app, "1");
         if (!rows || rows->empty()) return std::nullopt;
         return rows->front().notes;
       },
       "tx: transaction " + std::to_string(first_tx) + ": notes" + cut},
      {"list_all_transactions_grouped",
       [&]() -> std::optional<std::string> {
         auto grouped = list_all_transactions_grouped(app);
         if (!grouped || grouped->at("1").empty()) return std::nullopt;
         return grouped->at("1").front().notes;
       },
       "tx: transaction " + std::to_string(first_tx) + ": notes" + cut},
      {"list_recurring",
       [&]() -> std::optional<std::string> {
         auto templates = list_recurring(app, "1");
         if (!templates || templates->empty()) return std::nullopt;
         return templates->front().notes;
       },
       "recurring_tx: recurring template 1: notes" + cut},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    // Created anew for each reader because the first two expect the same message; with one shared
    // capture the second could pass on the warning of the first.
    LogCapture logs;
    const auto note = reader.note();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->size(), kept);
    // The last three bytes must form a complete euro sign, which shows that the cut fell on a
    // character boundary.
    EXPECT_EQ(note->substr(note->size() - 3), "\u20ac");
    EXPECT_TRUE(logs.has(spdlog::level::warn, reader.logged));
  }

  // The new occurrence is March 31. Generating it also updates the template's last date, and that
  // write must not replace the stored note with a cut one.
  clock->advance(std::chrono::hours(24 * 31));  // 2024-04-15: one more occurrence, the template written back
  auto generated = generate_recurring_on_startup(app);
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_EQ(generated->size(), 1u);
  auto c = db();
  // The cast to BLOB makes length count bytes; on text it would count characters and give 1048576.
  EXPECT_EQ(query_int(c, "SELECT length(CAST(notes AS BLOB)) FROM recurring_tx"), 3145728);
  // Three rows: the two updated from outside, and the new one, whose note was copied whole from
  // the template.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM tx WHERE length(CAST(notes AS BLOB)) = 3145728"), 3);
}

TEST_F(RecurringOps, EndDateCountsInclusivelyAtItsOwnTime) {
  pin_clock("2024-08-01T00:00:00Z");
  // An end date without a time means midnight at the start of that day. The occurrence at 00:00 on
  // June 30 equals the end and is included.
  auto at_midnight = save_recurring(app, make_template("1", "weekly", "2024-06-16", std::string("2024-06-30")));
  ASSERT_TRUE(at_midnight);
  EXPECT_EQ(dates_of(*at_midnight), (std::vector<std::string>{"2024-06-16T00:00:00+00:00", "2024-06-23T00:00:00+00:00",
                                                              "2024-06-30T00:00:00+00:00"}));
  // With a start at noon, the occurrence of June 30 would fall at 12:00, after the end at 00:00,
  // so June 23 is the last.
  auto at_noon = save_recurring(app, make_template("1", "weekly", "2024-06-16T12:00:00Z", std::string("2024-06-30")));
  ASSERT_TRUE(at_noon);
  EXPECT_EQ(dates_of(*at_noon), (std::vector<std::string>{"2024-06-16T12:00:00+00:00", "2024-06-23T12:00:00+00:00"}));
}

TEST_F(RecurringOps, TodayIsTheLocalDateEastOfUtc) {
  zentrova::testing::ScopedTz tz("Asia/Tokyo");
  pin_clock("2024-03-14T16:00:00Z");  // 01:00 on March 15 in Tokyo
  // The start is midnight on March 15 in Tokyo, an hour before the pinned instant. Comparing with
  // the UTC date, still March 14, would wrongly leave it undue.
  auto today = save_recurring(app, make_template("1", "weekly", "2024-03-15"));
  ASSERT_TRUE(today);
  EXPECT_EQ(dates_of(*today), (std::vector<std::string>{"2024-03-14T15:00:00+00:00"}));  // 00:00 there
  auto tomorrow = save_recurring(app, make_template("1", "weekly", "2024-03-16"));
  ASSERT_TRUE(tomorrow);
  EXPECT_TRUE(tomorrow->empty());
}

// The cases the interface's own next due date is checked against too. Each case's template is
// generated, in the case's zone, up to a day later than every case's dates; its first occurrence
// generated is the next one. The "local" dates are the calendar dates that occurrence falls on in the
// named zones.
TEST_F(RecurringOps, NextOccurrenceSharedVectors) {
  // The path is built from the source directory, so the test finds the file whatever directory it
  // runs in.
  std::ifstream in(std::string(ZENTROVA_SOURCE_DIR) + "/tests/vectors/recurring-next.json");
  ASSERT_TRUE(in.good());
  const auto cases = nlohmann::json::parse(in).at("cases");
  // Without this check an empty case list would let the test pass with nothing compared.
  ASSERT_FALSE(cases.empty());
  // A missing key and an explicit null both mean that there is no value.
  auto optional_text = [](const nlohmann::json& c, const char* key) -> std::optional<std::string> {
    if (!c.contains(key) || c.at(key).is_null()) return std::nullopt;
    return c.at(key).get<std::string>();
  };
  // Handed to the generation as its argument for today, so this test does not pin the clock.
  const date::year_month_day today{date::year{2030}, date::month{1}, date::day{1}};
  for (const auto& c : cases) {
    const std::string name = c.at("name");
    sql("DELETE FROM tx");
    sql("DELETE FROM recurring_tx");
    RecurringTransaction t = make_template("1", c.at("frequency").get<std::string>(), c.at("start_date").get<std::string>(),
                                           optional_text(c, "end_date"));
    // Set by hand because this template is never saved through save_recurring, but goes directly
    // to the generation.
    t.id = "1";
    t.last_generated_date = optional_text(c, "last_generated_date");
    std::vector<RecurringTransaction> templates{t};
    auto connection = db();
    // The lambda limits the case's zone to the generation call. It ends before the checks below
    // set other zones.
    const auto generated = [&] {
      zentrova::testing::ScopedTz tz(c.value("zone", "UTC"));
      return generate_due_instances(connection, templates, today, {}, false, true);
    }();
    const std::optional<std::string> got = generated.instances.empty()
                                               ? std::nullopt
                                               : std::optional<std::string>(generated.instances.front().date);
    const auto want = optional_text(c, "next");
    // Two empty values are equal as well, which covers cases that expect no further occurrence.
    EXPECT_EQ(got, want) << name;
    // The local dates are worth checking only for the expected instant. Skipping a mismatch also
    // avoids a second failure with the same cause and makes the dereference below valid.
    if (!got || !want || *got != *want || !c.contains("local")) continue;

    auto occurrence = parse_recurring_time(*got);
    if (!occurrence) {
      ADD_FAILURE() << name << ": " << occurrence.error();
      continue;
    }
    const date::sys_seconds instant = occurrence->day + occurrence->time_of_day;
    for (const auto& [zone, local] : c.at("local").items()) {
      zentrova::testing::ScopedTz tz(zone);
      // The instant is converted to local time before it is floored to a day; flooring first would
      // give the UTC date. For example, 2026-03-29T00:00 UTC is 17:00 on March 28 in Los Angeles.
      const auto local_day = date::floor<date::days>(zentrova::local_zone()->to_local(instant));
      EXPECT_EQ(date::format("%F", local_day), local.get<std::string>()) << name << " in " << zone;
    }
  }
}

TEST_F(RecurringOps, GeneratedBuysCarryTheirMirrorsAndProvisionalIds) {
  pin_clock("2024-03-20T00:00:00Z");
  const std::string apple = add_item("Apple");
  // January 10, February 10 and March 10 are due by March 20, hence the three buys below.
  auto t = make_template(apple, "monthly", "2024-01-10");
  t.type = records::TransactionType::kBuy;
  t.quantity = 2;
  t.price = 50;
  // The helper's amount of 10 is cleared so that the value comes from quantity and price, 2 x 50 =
  // 100, as the debits below show. The cleared taxes come back as 0.0, both in the instances and
  // in the stored template.
  t.amount.reset();
  t.taxes.reset();
  auto generated = save_recurring(app, t);
  ASSERT_TRUE(generated) << generated.error();
  ASSERT_EQ(generated->size(), 3u);
  for (const auto& i : *generated) {
    EXPECT_EQ(i.transaction_id.rfind("tx-", 0), 0u);
    EXPECT_EQ(i.item_name, "Apple");
    EXPECT_EQ(i.tx_type, "buy");
    EXPECT_EQ(i.taxes, 0.0);
  }
  auto buys = tx_rows("type = 'buy'");
  auto debits = tx_rows("type = 'debit'");
  ASSERT_EQ(buys.size(), 3u);
  ASSERT_EQ(debits.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    // Each buy points to the debit that pays for it. The k-th rows of both lists belong to the
    // same occurrence, so they can be compared by index.
    EXPECT_EQ(buys[k].mirror, debits[k].id);
    EXPECT_EQ(debits[k].amount, 100);
  }
  auto listed = list_recurring(app, apple).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].taxes, 0.0);
  // The listing matches the item id exactly as given, so a leading space finds nothing. Saving is
  // different: the next test shows " 2" being taken as item 2.
  EXPECT_TRUE(list_recurring(app, " " + apple).value().empty());
  ASSERT_TRUE(delete_recurring(app, listed[0].id));
  EXPECT_TRUE(list_recurring(app, apple).value().empty());
  EXPECT_EQ(tx_rows("type = 'buy'").size(), 3u) << "generated transactions stay";
}

TEST_F(RecurringOps, InvalidTemplatesAreRefusedBeforeAnythingIsStored) {
  pin_clock("2024-05-15T00:00:00Z");
  struct Case {
    RecurringTransaction t;
    std::string error;
  };
  auto with_last = make_template("1", "weekly", "2024-01-01");
  // The frequency and start date are valid here, so the refusal can come only from the last date.
  with_last.last_generated_date = "yesterday";
  // The ids " 2" and "02" must be refused just like "2", because they name the same item as a
  // number. February 30 is well formed but does not exist, so it is reported as out of range and
  // not as invalid characters.
  const Case cases[] = {
      {make_template("2", "weekly", "2024-01-01"), "Transactions are not allowed for Total"},
      {make_template(" 2", "weekly", "2024-01-01"), "Transactions are not allowed for Total"},
      {make_template("02", "weekly", "2024-01-01"), "Transactions are not allowed for Total"},
      {make_template("x", "weekly", "2024-01-01"), "invalid recurring item_id 'x'"},
      {make_template("1", "daily", "2024-01-01"), "unsupported recurring frequency: daily"},
      {make_template("1", "weekly", "2024-02-30"),
       "invalid recurring start_date '2024-02-30': invalid recurring "
       "timestamp '2024-02-30': input is out of range"},
      {make_template("1", "weekly", "2024-01-01", std::string("soon")),
       "invalid recurring end_date 'soon': invalid recurring timestamp 'soon': input contains invalid characters"},
      {with_last, "invalid recurring timestamp 'yesterday': input contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = save_recurring(app, c.t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Checked after each case and not just at the end. No cleanup is needed between cases because
    // every refusal must leave both tables empty.
    EXPECT_TRUE(templates().empty());
    EXPECT_EQ(tx_count(), 0);
  }
}

// One bad template neither blocks the others nor makes them generate their occurrences twice.
TEST_F(RecurringOps, FailingTemplatesAreSkippedAndOthersAreGeneratedOnce) {
  ScopedTz tz("UTC");  // the plans' times are not what this is about
  pin_clock("2024-04-15T00:00:00Z");
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_recurring(app, make_template(apple, "monthly", "2024-05-01")));  // not due yet
  // Stored by other means: a template on the total item, one with an unknown frequency, and one on an
  // item that does not exist (its save fails inside the generation).
  sql("INSERT INTO recurring_tx (id, item_id, type, frequency, start_date, amount) VALUES "
      "(10, 2, 'credit', 'monthly', '2024-01-01', 1), (11, 1, 'credit', 'daily', '2024-01-01', 1)");
  // Foreign keys are switched off so that SQLite accepts a row for item 99, which does not exist.
  sql("PRAGMA foreign_keys = OFF; INSERT INTO recurring_tx (id, item_id, type, frequency, start_date, amount) VALUES "
      "(12, 99, 'credit', 'monthly', '2024-01-02', 1)");
  // The one valid template that is due, added after the three bad ones.
  sql("INSERT INTO recurring_tx (id, item_id, type, frequency, start_date, amount) VALUES "
      "(13, 1, 'credit', 'monthly', '2024-01-03', 1)");
  LogCapture logs;
  auto first = generate_recurring_on_startup(app);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(dates_of(*first), (std::vector<std::string>{"2024-01-03T00:00:00+00:00", "2024-02-03T00:00:00+00:00",
                                                        "2024-03-03T00:00:00+00:00", "2024-04-03T00:00:00+00:00"}));
  // One warning for each of templates 10, 11 and 12. The summary checked next does not match this
  // prefix, because its count comes before the word recurring.
  EXPECT_EQ(logs.with_prefix(spdlog::level::warn, "generate_due_instances: recurring template ").size(), 3u);
  EXPECT_TRUE(logs.has(spdlog::level::warn, "generate_due_instances: 3 recurring templates left unchanged after errors"));
  // All four rows come from template 13. Template 12 fails only while its occurrences are being
  // saved, so this also shows that it leaves no partial rows behind.
  EXPECT_EQ(tx_count(), 4);

  // The bad templates are tried and fail again, while template 13 resumes after April 3 and has
  // nothing due until May 3.
  auto second = generate_recurring_on_startup(app);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(tx_count(), 4);
  for (const auto& t : templates()) {
    // Progress is stored only for the template that generated something. The failed ones and the
    // one starting on May 1 keep no last date.
    if (t.id == "13") EXPECT_EQ(t.last_generated_date, "2024-04-03T00:00:00+00:00");
    else EXPECT_FALSE(t.last_generated_date) << t.id;
  }
}

// A plan's generated rows pass the checks of any saved transaction: a monthly sell of 10 from a
// holding of 25 would leave its third sell short, so saving the plan is refused and stores nothing;
// a stored plan whose next sell would be short generates nothing and says why.
TEST_F(RecurringOps, APlanThatWouldSellBeyondTheHoldingGeneratesNothing) {
  ScopedEnv tz("TZ", "UTC");  // the plan's times are not what this is about
  pin_clock("2024-04-15T00:00:00Z");
  const std::string apple = add_item("Apple");
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2023-12-01", 25, 10, {}, 0)));
  auto plan = make_template(apple, "monthly", "2024-01-10T09:00:00Z");
  plan.type = records::TransactionType::kSell;
  plan.quantity = 10.0;
  plan.price = 11.0;
  plan.amount = std::nullopt;
  // Counted after the opening buy, so the later comparison measures just what the refused save
  // might have added.
  const auto rows_before = tx_count();
  auto refused = save_recurring(app, plan);
  ASSERT_FALSE(refused);
  // The sells are checked in date order: 25 falls to 15 on January 10 and to 5 on February 10, so
  // the sell of March 10 is the first one short. The two that would fit are not kept either.
  EXPECT_EQ(refused.error(), "Cannot sell 10 Apple on 2024-03-10 09:00: only 5 held at that date");
  EXPECT_EQ(tx_count(), rows_before);
  EXPECT_TRUE(templates().empty());

  // With 15 more bought the four due sells (10 January to 10 April) fit exactly.
  ASSERT_TRUE(save_transaction(app, make_tx(apple, "buy", "2023-12-02", 15, 10, {}, 0)));
  auto saved = save_recurring(app, plan);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->size(), 4u);
  // 25 + 15 bought less 4 x 10 sold leaves exactly zero, which is allowed.
  EXPECT_EQ(get_qty_and_cost(app, apple)->quantity, 0);

  // The sell of May 10 is now due with nothing left to sell. Unlike the save, the startup run
  // still succeeds and reports the skipped plan as a warning, so one short plan does not fail the
  // whole run.
  pin_clock("2024-05-15T00:00:00Z");
  LogCapture logs;
  const auto rows_after = tx_count();
  auto generated = generate_recurring_on_startup(app);
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_TRUE(generated->empty());
  EXPECT_EQ(tx_count(), rows_after);
  EXPECT_TRUE(
      logs.has(spdlog::level::warn, "generate_due_instances: recurring template " + templates()[0].id +
                                        " skipped: Cannot sell 10 Apple on 2024-05-10 09:00: only 0 held at that date"));
}

TEST_F(RecurringOps, TwentyYearsOfMonthlyCatchUpInOneCall) {
  pin_clock("2024-01-15T00:00:00Z");
  auto generated = save_recurring(app, make_template("1", "monthly", "2004-01-20"));
  ASSERT_TRUE(generated) << generated.error();
  // From January 20, 2004 to December 20, 2023 is 20 x 12 = 240 occurrences; the one of January
  // 20, 2024 is still five days ahead.
  EXPECT_EQ(generated->size(), 240u);
  EXPECT_EQ(tx_count(), 240);
  // 240 credits of 10 add up to 2400, so the last price of item 1 must include every generated
  // row.
  EXPECT_EQ(prices(1).back(), 2400);
}

TEST_F(RecurringOps, ResavingATemplateReplacesIt) {
  pin_clock("2024-01-15T00:00:00Z");
  ASSERT_TRUE(save_recurring(app, make_template("1", "monthly", "2024-01-01")));
  auto stored = templates();
  ASSERT_EQ(stored.size(), 1u);
  auto edited = stored[0];
  edited.amount = 25.0;
  edited.id = "+" + edited.id;  // a signed id is used when that template exists
  auto r = save_recurring(app, edited);
  ASSERT_TRUE(r) << r.error();
  // The edited copy carries the last date of the first save, so January 1 is not generated a
  // second time.
  EXPECT_TRUE(r->empty());
  stored = templates();
  // Still one template: the signed id was matched to the stored one, and the save updated it
  // instead of adding another.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].amount, 25.0);
  EXPECT_EQ(stored[0].last_generated_date, "2024-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace zentrova::portfolio
