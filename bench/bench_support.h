#pragma once
// Helpers shared by the benchmark programs: failing loudly and timing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  if (!r) die(fmt::format("{}: {}", what, r.error()));
  return std::move(*r);
}

template <class E>
void check(const std::expected<void, E>& r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error()));
}

inline double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long peak_rss_kb = 0;
  int status = -1;
};

// Runs `binary` with HOME set to `home`, its standard output discarded (written to `output` when
// given; its input from `input` when given), and reports wall time, processor time and peak RSS.
inline ChildRun run_binary(const std::string& binary, const std::filesystem::path& home,
                           const std::vector<std::string>& args, const std::filesystem::path& input = {},
                           const std::filesystem::path& output = {}) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (!input.empty()) {
      std::FILE* in = std::fopen(input.c_str(), "r");
      if (!in) std::_Exit(126);
      ::dup2(::fileno(in), 0);
    }
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(v);
    std::FILE* out = std::fopen(output.empty() ? "/dev/null" : output.c_str(), "w");
    if (out) {
      ::dup2(::fileno(out), 1);
    }
    std::vector<char*> argv;
    std::string program = binary;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
  ChildRun r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.peak_rss_kb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace zentrova::bench
