// Figures of the window-less command line, measured on the real program. Prints "name: value unit" lines.
//
//   cli_import_quotes_wall        `zentrova --file X --import-quotes-csv` of 1,000,000 rows (200 symbols,
//                                 one price per day) with intraday storage off (the default: each row
//                                 goes through the one-quote-per-local-day rule); whole process, CSV
//                                 read to commit; each import side runs 5 times, the sides alternating,
//                                 each into a fresh file: the median, the fastest, the slowest
//   cli_import_quotes_rate        rows per second of that run
//   cli_import_quotes_peak_rss    the process's peak resident set (target < 150 MB)
//   raw_insert_rate               the same rows through one prepared INSERT in one transaction, same run
//   cli_import_vs_raw_ratio       import rate over the raw rate (target >= 0.5)
//   sqlite3_import_wall           the same rows, same order, imported by the `sqlite3` shell (`.import`
//                                 of a CSV of item ids and epoch seconds) into a fresh table carrying
//                                 the quote index; whole process, same run
//   cli_import_vs_sqlite3_ratio   the import's wall time over that (target <= 1.0)
//   cli_import_append_*           the same import with every row appended as it comes
//                                 (disableIntradayQuoteStorage false)
//   cli_export_quotes_rate        `--export-quotes-csv` of those 1,000,200 rows, rows per second
//   cli_help_wall                 `zentrova --help`, median of 21 runs (target < 20 ms)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "db/sqlite_db.h"

#include "bench_support.h"

using namespace zentrova::bench;
namespace fs = std::filesystem;
namespace zp = zentrova::db;

namespace {

constexpr int kItems = 200;
// ZENTROVA_CLI_BENCH_ROWS overrides the row count (e.g. 5000000 for a memory check at a larger size).
const int kRows = [] {
  const char* v = std::getenv("ZENTROVA_CLI_BENCH_ROWS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 1'000'000;
}();
constexpr std::int64_t kBase = 1'500'000'000;

std::string symbol_of(int item) { return "SYM" + std::to_string(item); }

zp::Connection fresh_portfolio(const fs::path& path) {
  auto c = check(zentrova::portfolio::open_portfolio_db_at(path), "open");
  check(zentrova::portfolio::ensure_seed_system_items(c), "seed");
  auto tx = check(zp::Transaction::begin(c, zp::Transaction::Kind::kImmediate), "begin");
  for (int i = 0; i < kItems; ++i) {
    check(c.exec("INSERT INTO items (id, symbol, name, category) VALUES (" + std::to_string(i + 3) + ", '" + symbol_of(i) +
                 "', 'Item " + std::to_string(i) + "', 'stock')"),
          "item");
  }
  check(tx.commit(), "commit");
  return c;
}

// ZENTROVA_CLI_BENCH_PROGRAM names another build of the program to measure in place of this one;
// ZENTROVA_CLI_BENCH_BEFORE names an earlier build's program, whose import then runs alternating with
// the others (before_* lines).
std::string program() {
  const char* other = std::getenv("ZENTROVA_CLI_BENCH_PROGRAM");
  return other && *other ? other : ZENTROVA_BINARY_DIR "/zentrova";
}

ChildRun run_program(const fs::path& home, const std::vector<std::string>& args) {
  return run_binary(program(), home, args);
}

constexpr int kRounds = 5;

// The median of a side's runs and their spread (the slowest over the fastest).
struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void print_spread(const char* name, const Spread& s) {
  std::printf("%s: %.2f s (median of %d; fastest %.2f s, slowest %.2f s, spread %.2f ratio)\n", name, s.median, kRounds,
              s.low, s.high, s.high / s.low);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zentrova-cli-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const fs::path dir(tmpl);
  const fs::path home = dir / "home";
  const fs::path config_path = home / ".config" / "org.zentrova.app" / "zentrova-config.json";
  fs::create_directories(config_path.parent_path());
  auto set_one_quote_per_day = [&](bool on) {
    std::ofstream config(config_path, std::ios::trunc);
    config << R"({"settings":{"disableIntradayQuoteStorage":)" << (on ? "true" : "false") << "}}";
  };
  // One closing price per symbol and day, as a price history exported elsewhere would have; with intraday
  // storage off (the default) each row is stored under the one-quote-per-local-day rule.
  const fs::path csv = dir / "quotes.csv";
  const fs::path raw_csv = dir / "raw.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    std::ofstream raw_out(raw_csv, std::ios::binary);
    out << "symbol,date,time,price,open,low,high,volume\n";
    char line[160];
    for (int q = 0; q < kRows; ++q) {
      const std::int64_t epoch = kBase + std::int64_t{q / kItems} * 86400;
      std::string ts = zentrova::epoch_seconds_to_quote_timestamp(epoch);
      int n = std::snprintf(line, sizeof line, "%s,%.10s,%.8s,%.2f,%.2f,%.2f,%.2f,%d\n", symbol_of(q % kItems).c_str(),
                            ts.c_str(), ts.c_str() + 11, 100.0 + q % 97 * 0.25, 99.5, 98.75, 101.25, 1000 + q % 500);
      out.write(line, n);
      n = std::snprintf(line, sizeof line, "%d,%lld,%.2f,%.2f,%.2f,%.2f,%d\n", q % kItems + 3, static_cast<long long>(epoch),
                        100.0 + q % 97 * 0.25, 99.5, 98.75, 101.25, 1000 + q % 500);
      raw_out.write(line, n);
    }
  }
  // The raw import: the sqlite3 shell reading the same rows into a table with the quote index.
  const fs::path raw_script = dir / "raw.sql";
  {
    std::ofstream script(raw_script);
    script << "PRAGMA journal_mode=WAL;\n"
              "CREATE TABLE quotes (item_id INTEGER NOT NULL, timestamp INTEGER NOT NULL, price REAL NOT NULL, "
              "open REAL, min REAL, max REAL, volume REAL);\n"
              "CREATE INDEX quotes_item_time ON quotes(item_id, timestamp DESC, price);\n"
              ".mode csv\n"
              ".import "
           << raw_csv.string() << " quotes\n";
  }
  // Each side runs kRounds times, the sides alternating within a round so that a change of load hits
  // each alike; every run imports into a fresh file, removed after it.
  struct Side {
    std::vector<double> seconds;
    long peak_rss_kb = 0;
    void add(const ChildRun& r) {
      seconds.push_back(r.seconds);
      peak_rss_kb = std::max(peak_rss_kb, r.peak_rss_kb);
    }
  };
  Side imported, imported_append, sqlite3_side, before;
  const char* before_program = std::getenv("ZENTROVA_CLI_BENCH_BEFORE");
  const bool with_before = before_program && *before_program;
  const fs::path depot = dir / "Depot.ztvdb";
  auto remove_file = [](const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", ".log"}) fs::remove(fs::path(file).concat(suffix), ec);
  };
  auto import_run = [&](const std::string& program, bool one_quote_per_day, const fs::path& file) {
    remove_file(file);
    fresh_portfolio(file);
    set_one_quote_per_day(one_quote_per_day);
    auto r = run_binary(program, home, {"--file", file.string(), "--import-quotes-csv", csv.string()});
    if (r.status != 0) die(program + " import run failed with status " + std::to_string(r.status));
    return r;
  };
  for (int round = 0; round < kRounds; ++round) {
    const bool last = round + 1 == kRounds;  // the last one-quote-per-day import stays for the export
    imported.add(import_run(program(), true, depot));
    if (with_before) {
      before.add(import_run(before_program, true, dir / "Before.ztvdb"));
      remove_file(dir / "Before.ztvdb");
    }
    sqlite3_side.add([&] {
      remove_file(dir / "raw3.db");
      auto r = run_binary("/usr/bin/sqlite3", home, {(dir / "raw3.db").string()}, raw_script);
      if (r.status != 0) die("sqlite3 import failed with status " + std::to_string(r.status));
      remove_file(dir / "raw3.db");
      return r;
    }());
    imported_append.add(import_run(program(), false, dir / "Appended.ztvdb"));
    remove_file(dir / "Appended.ztvdb");
    if (!last) remove_file(depot);
  }
  set_one_quote_per_day(true);

  // The same inserts into fresh files, twice; the better rate counts.
  auto raw_row = [](int q) {
    return RawQuote{q % kItems + 3, kBase + std::int64_t{q / kItems} * 86400, 100.0 + q % 97 * 0.25, 99.5, 98.75,
                    101.25,         static_cast<double>(1000 + q % 500)};
  };
  double raw_rate = 0;
  for (int round = 0; round < 2; ++round) {
    const fs::path file = dir / ("raw" + std::to_string(round) + ".ztvdb");
    {
      zp::Connection raw = fresh_portfolio(file);
      raw_rate = std::max(raw_rate, raw_quote_insert_rate(raw, kRows, raw_row));
    }
    remove_file(file);
  }
  const Spread import_wall = spread(imported.seconds), sqlite3_wall = spread(sqlite3_side.seconds),
               append_wall = spread(imported_append.seconds);
  const double import_rate = kRows / import_wall.median;
  print_spread("cli_import_quotes_wall", import_wall);
  std::printf("cli_import_quotes_rate: %.0f rows/s\n", import_rate);
  std::printf("cli_import_quotes_peak_rss: %.1f MB\n", imported.peak_rss_kb / 1024.0);
  std::printf("raw_insert_rate: %.0f rows/s\n", raw_rate);
  std::printf("cli_import_vs_raw_ratio: %.2f ratio\n", import_rate / raw_rate);
  print_spread("sqlite3_import_wall", sqlite3_wall);
  std::printf("sqlite3_import_peak_rss: %.1f MB\n", sqlite3_side.peak_rss_kb / 1024.0);
  std::printf("cli_import_vs_sqlite3_ratio: %.2f ratio (target <= 1.0)\n", import_wall.median / sqlite3_wall.median);
  const double append_rate = kRows / append_wall.median;
  print_spread("cli_import_append_wall", append_wall);
  std::printf("cli_import_append_rate: %.0f rows/s\n", append_rate);
  std::printf("cli_import_append_peak_rss: %.1f MB\n", imported_append.peak_rss_kb / 1024.0);
  std::printf("cli_import_append_vs_raw_ratio: %.2f ratio\n", append_rate / raw_rate);
  std::printf("import of %d quotes: %.2f s (%.2f× sqlite3 import %.2f s)\n", kRows, import_wall.median,
              import_wall.median / sqlite3_wall.median, sqlite3_wall.median);
  if (with_before) {
    const Spread before_wall = spread(before.seconds);
    print_spread("before_cli_import_quotes_wall", before_wall);
    std::printf("import of %d quotes against the earlier build: %.2f s (%.2f× earlier build %.2f s)\n", kRows,
                import_wall.median, import_wall.median / before_wall.median, before_wall.median);
  }

  auto exported = run_binary(program(), home, {"--file", depot.string(), "--export-quotes-csv", (dir / "out.csv").string()});
  if (exported.status != 0) die("export run failed with status " + std::to_string(exported.status));
  std::printf("cli_export_quotes_rate: %.0f rows/s\n", kRows / exported.seconds);
  std::printf("cli_export_quotes_peak_rss: %.1f MB\n", exported.peak_rss_kb / 1024.0);

  std::vector<double> help_ms;
  for (int i = 0; i < 21; ++i) {
    auto r = run_program(home, {"--help"});
    if (r.status != 0) die("--help failed");
    help_ms.push_back(r.seconds * 1000);
  }
  std::sort(help_ms.begin(), help_ms.end());
  std::printf("cli_help_wall: %.2f ms\n", help_ms[help_ms.size() / 2]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
