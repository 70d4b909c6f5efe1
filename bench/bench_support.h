#pragma once
// Helpers shared by the benchmark programs: failing loudly and timing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/result.h"
#include "db/sqlite_db.h"

namespace zentrova::bench {

using Clock = std::chrono::steady_clock;

// A benchmark whose setup fails prints why and exits with status 1: a figure measured on a broken
// setup would be worse than none.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T check(std::expected<T, E> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error());
  return std::move(*r);
}

template <class E>
void check(const std::expected<void, E>& r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error());
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One quote row as the raw-insert ceiling writes it.
struct RawQuote {
  std::int64_t item_id;
  std::int64_t epoch_seconds;
  double price, open, low, high, volume;
};

// The ceiling a quote store is measured against: `count` rows from `row_at(i)` through one prepared
// INSERT into the portfolio schema, in one transaction. Answers rows per second.
template <class RowAt>
double raw_quote_insert_rate(db::Connection& c, int count, RowAt row_at) {
  auto start = Clock::now();
  auto tx = check(db::Transaction::begin(c, db::Transaction::Kind::kImmediate), "begin");
  auto insert = check(c.prepare("INSERT INTO quote_history (item_id, timestamp, price, open, min, max, volume) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
                      "prepare");
  for (int i = 0; i < count; ++i) {
    const RawQuote q = row_at(i);
    insert.reset();
    check(insert.bind_all(q.item_id, q.epoch_seconds, q.price, q.open, q.low, q.high, q.volume), "bind");
    check(insert.run(), "insert");
  }
  check(tx.commit(), "commit");
  return count / seconds_since(start);
}

}  // namespace zentrova::bench
