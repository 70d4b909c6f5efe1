// "What is it worth", asked from outside the window: the whole process, start to exit, against a
// `sqlite3` process answering the valuation query on the same file. Prints "name: value unit" lines.
//
//   cli_value_wall               `zentrova-invoke` running the table's launch commands through the
//                                command dispatcher on 200 items x 5,000 prices (1M) + 10,000
//                                transactions: open_recent_portfolio, list_items, list_item_holdings,
//                                get_latest_prices, get_quote_metrics_grouped("1y"); every item's value
//                                (units x latest price) and the Total come from those answers and are
//                                checked against the sqlite3 answer to the cent; median of 31
//   sqlite3_value_wall           `sqlite3 X "<valuation query>"`: each item's latest price times the
//                                units its transactions hold, and their sum; median of 31, same run
//   cli_value_vs_sqlite3_ratio   the two (target <= 2)
//   cli_value_10x_*              the same with 10x the items and prices (2,000 items x 5,000 prices
//                                (10M) + 100,000 transactions); grows no faster than the data
//   cli_value_10x_growth         the 10x wall time over the 1x one (items and prices both grow 10x)
//   cli_value_after_import*      the first valuation after an import, at 1x and 10x: each round first
//                                imports one more day's price of every item (`zentrova --file X
//                                --import-quotes-csv`, as another program or the command line would
//                                change the file), then runs the launch commands once and sqlite3
//                                once on the file as the import left it; values checked to the cent
//                                at every round; median of min(runs, 11) rounds
//   cli_import_day*_wall         that import's own wall time (median of the rounds)
//   cli_import_transactions_*    `zentrova --file X --import-transactions-csv` of 1,000 buys onto the 1x
//                                and the 10x file, one run each: wall time and peak resident set, and
//                                the 10x peak over the 1x one (the import must not read the prices whole)
//   cli_help_wall                `zentrova --help`: the start-up alone; median of 31
//   *_cpu                        the same runs' processor time (user + system), which a loaded machine
//                                disturbs less than the wall time
//
// The command line and the launch commands run as one user would run them, sharing the user's
// private temporary folder (where the program keeps what it learnt about a file for the next run):
// each launch root's temporary folder is the command line's own (HOME's ~/.cache/<app id>/tmp).
//
// The runs alternate, so a change of load hits every side alike. ZENTROVA_CLI_BENCH_BEFORE names an
// earlier build's build folder (holding zentrova and tools/zentrova-invoke): its figures are printed as
// before_* from the same alternation, on a copy of each file of its own. ZENTROVA_CLI_BENCH_DIR names the folder for the fixtures (default
// the temporary folder; the 10x file takes about 600 MB); they are deleted at the end, unless
// ZENTROVA_CLI_BENCH_KEEP=1 (then the folder is printed and kept, for a profile of one run).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time_text.h"
#include "base/version.h"
#include "db/sqlite_db.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"

#include "bench_support.h"

using namespace zentrova::bench;
namespace fs = std::filesystem;
namespace zp = zentrova::portfolio;

namespace {

constexpr int kPricesPerItem = 5000;
constexpr int kTransactionsPerItem = 50;
constexpr int kDefaultRuns = 31;

// Runs per command: ZENTROVA_CLI_BENCH_RUNS when it is a number from 1 on, else kDefaultRuns.
int runs() {
  const char* text = std::getenv("ZENTROVA_CLI_BENCH_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : kDefaultRuns;
}

// One line "<item id>|<value>" per held item, then "total|<sum>", values in cents.
constexpr const char* kValuationQuery =
    "WITH v AS MATERIALIZED (SELECT h.item_id AS item_id, h.units * (SELECT q.price FROM quote_history q "
    "WHERE q.item_id = h.item_id ORDER BY q.timestamp DESC, q.row_id DESC LIMIT 1) AS value "
    "FROM (SELECT item_id, sum(CASE type WHEN 'sell' THEN -quantity ELSE quantity END) AS units "
    "FROM tx WHERE item_id > 2 GROUP BY item_id) h) "
    "SELECT item_id, printf('%.2f', value) FROM v UNION ALL SELECT 'total', printf('%.2f', sum(value)) FROM v;";

// A portfolio of `items` items, each with kPricesPerItem daily prices and kTransactionsPerItem buys.
void make_portfolio(const fs::path& path, int items) {
  auto c = check(zp::open_portfolio_db_at(path), "open");
  check(zp::ensure_seed_system_items(c), "seed");
  auto tx = check(zentrova::db::Transaction::begin(c, zentrova::db::Transaction::Kind::kImmediate), "begin");
  const std::string n = std::to_string(items);
  check(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
               " - 1) INSERT INTO items (id, symbol, name, category) SELECT i + 3, 'SYM' || i, 'Item ' || i, 'stock' "
               "FROM n"),
        "items");
  check(c.exec("WITH RECURSIVE d(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM d WHERE k < " +
               std::to_string(kPricesPerItem - 1) +
               ") INSERT INTO quote_history (item_id, timestamp, price) SELECT items.id, 1300000000 + k * 86400, "
               "100 + (k * 7 + items.id) % 97 * 0.25 FROM items, d WHERE items.id > 2 ORDER BY items.id, k"),
        "prices");
  check(c.exec("WITH RECURSIVE t(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM t WHERE k < " +
               std::to_string(kTransactionsPerItem - 1) +
               ") INSERT INTO tx (item_id, type, date, quantity, price, amount) SELECT items.id, 'buy', "
               "1300000000 + k * 86400 * 90, 1 + k % 7, 100, 100 * (1 + k % 7) FROM items, t WHERE items.id > 2"),
        "transactions");
  check(tx.commit(), "commit");
}

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;  // seconds, user + system
};

// A command: the program and its arguments, and what it reads on standard input (none: empty).
struct Command {
  std::vector<std::string> argv;
  fs::path input;
};

// One run of a command; dies on failure. Its standard output goes to `output` when given.
Run run_once(const Command& c, const fs::path& home, const fs::path& output = {}) {
  const ChildRun r = run_binary(c.argv[0], home, std::vector<std::string>(c.argv.begin() + 1, c.argv.end()), c.input,
                                output);
  if (r.status != 0) die(c.argv[0] + std::string(" failed with status ") + std::to_string(r.status));
  return {r.seconds, r.cpu_seconds};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Cents = std::map<std::string, long long>;

long long cents_of(double value) { return std::llround(value * 100); }

// The values of the sqlite3 answer: item id (or "total") to cents.
Cents sqlite3_values(const std::string& text) {
  Cents out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    out[line.substr(0, bar)] = cents_of(std::stod(line.substr(bar + 1)));
  }
  return out;
}

// The values the program's answers give, as the table computes them: units (at least 0.0001) times
// the latest price per item other than the two system items, and their sum as the Total.
Cents program_values(const std::string& text) {
  std::vector<nlohmann::json> replies;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    if (j.contains("err")) die("zentrova-invoke: " + j["err"].get<std::string>());
    if (j.contains("ok")) replies.push_back(j["ok"]);
  }
  if (replies.size() != 5) die("zentrova-invoke: expected 5 replies, got " + std::to_string(replies.size()));
  const auto& holdings = replies[2];
  std::map<std::string, double> price;
  for (const auto& p : replies[3]) price[p["item_id"].get<std::string>()] = p["price"].get<double>();
  std::map<std::string, bool> metrics;
  for (const auto& row : replies[4]) metrics[row["item_id"].get<std::string>()] = true;
  Cents out;
  double total = 0;
  for (const auto& [id, h] : holdings.items()) {
    if (id == "1" || id == "2") continue;
    const double units = h["quantity"].get<double>();
    auto p = price.find(id);
    if (units < 0.0001 || p == price.end()) continue;
    if (!metrics.contains(id)) die("the metrics miss item " + id);
    out[id] = cents_of(units * p->second);
    total += units * p->second;
  }
  out["total"] = cents_of(total);
  return out;
}

// Dies unless both answers hold the same items with the same values to the cent.
void check_values(const Cents& program, const Cents& floor, const std::string& what) {
  if (floor.size() < 2) die(what + ": the sqlite3 answer holds no item");
  if (program == floor) return;
  for (const auto& [id, v] : floor) {
    auto it = program.find(id);
    if (it == program.end()) die(what + ": item " + id + " has no value");
    if (it->second != v) {
      die(what + ": item " + id + " is worth " + std::to_string(it->second) + " cents, sqlite3 says " + std::to_string(v));
    }
  }
  die(what + ": the program values items sqlite3 does not hold");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall and processor times of each command, the commands run in turn runs() times (after one
// warming round).
std::vector<Run> measure(const std::vector<Command>& commands, const fs::path& home) {
  for (const auto& c : commands) run_once(c, home);
  std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
  for (int i = 0, n = runs(); i < n; ++i) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const Run r = run_once(commands[k], home);
      wall[k].push_back(r.wall);
      cpu[k].push_back(r.cpu);
    }
  }
  std::vector<Run> out;
  for (std::size_t k = 0; k < commands.size(); ++k) out.push_back({median(wall[k]), median(cpu[k])});
  return out;
}

void print(const std::string& name, const Run& r) {
  std::printf("%s_wall: %.1f ms\n", name.c_str(), r.wall * 1000);
  std::printf("%s_cpu: %.1f ms\n", name.c_str(), r.cpu * 1000);
}

}  // namespace

int main() {
  const char* dir_env = std::getenv("ZENTROVA_CLI_BENCH_DIR");
  std::string pattern =
      (fs::path(dir_env && *dir_env ? dir_env : fs::temp_directory_path().c_str()) / "zentrova-value-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  const fs::path dir(pattern);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  // The command line's temporary folder (desktop_folders.h), which the launch roots share.
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  const fs::path user_temp = home / ".cache" / std::string(zentrova::kAppIdentifier) / "tmp";
  fs::create_directories(user_temp);
  fs::permissions(user_temp.parent_path(), fs::perms::owner_all);
  fs::permissions(user_temp, fs::perms::owner_all);
  // This program lies in <build>/bench/, the programs in <build>/ and <build>/tools/.
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::string program = (build / "zentrova").string();
  const char* before_env = std::getenv("ZENTROVA_CLI_BENCH_BEFORE");
  const fs::path before = before_env && *before_env ? fs::path(before_env) : fs::path();

  const fs::path small = dir / "Depot.ztvdb";
  const fs::path large = dir / "Depot10x.ztvdb";
  make_portfolio(small, 200);
  make_portfolio(large, 2000);

  // The launch commands of the table, run by a build folder's zentrova-invoke on its own folders.
  auto launch = [&](const fs::path& build_dir, const fs::path& file, const std::string& tag) {
    const fs::path input = dir / (tag + ".jsonl");
    std::ofstream out(input);
    out << nlohmann::json{{"cmd", "open_recent_portfolio"}, {"args", {{"filePath", file.string()}}}}.dump() << "\n"
        << R"({"cmd":"list_items","args":{}})"
        << "\n"
        << R"({"cmd":"list_item_holdings","args":{}})"
        << "\n"
        << R"({"cmd":"get_latest_prices","args":{}})"
        << "\n"
        << R"({"cmd":"get_quote_metrics_grouped","args":{"timeframe":"1y"}})"
        << "\n";
    const fs::path root = dir / ("root-" + tag);
    fs::create_directories(root);
    if (!fs::exists(root / "tmp")) fs::create_directory_symlink(user_temp, root / "tmp");
    return Command{{(build_dir / "tools" / "zentrova-invoke").string(), "--root", root.string()}, input};
  };

  auto value_runs = [&](const fs::path& file, const std::string& suffix) {
    std::vector<Command> commands{launch(build, file, "now" + suffix),
                                  {{"/usr/bin/sqlite3", file.string(), kValuationQuery}, {}}};
    // The earlier build works on a copy of its own: each build brings the file to its own layout on
    // its first open, and the two must not undo each other's at every run.
    if (!before.empty()) {
      const fs::path copy = dir / (file.stem().string() + "-before.ztvdb");
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      commands.push_back(launch(before, copy, "before" + suffix));
    }
    // The values first, to the cent, from every side.
    const fs::path answer = dir / "answer.txt";
    run_once(commands[1], home, answer);
    const Cents floor = sqlite3_values(read_text(answer));
    for (std::size_t k = 0; k < commands.size(); ++k) {
      if (k == 1) continue;
      run_once(commands[k], home, answer);
      check_values(program_values(read_text(answer)), floor, "cli_value" + suffix);
    }
    std::printf("cli_value%s_items: %zu items\n", suffix.c_str(), floor.size() - 1);
    std::printf("cli_value%s_total: %.2f\n", suffix.c_str(), static_cast<double>(floor.at("total")) / 100);
    const auto r = measure(commands, home);
    print("cli_value" + suffix, r[0]);
    print("sqlite3_value" + suffix, r[1]);
    std::printf("cli_value%s_vs_sqlite3_ratio: %.2f ratio\n", suffix.c_str(), r[0].wall / r[1].wall);
    std::printf("cli_value%s_vs_sqlite3_cpu_ratio: %.2f ratio\n", suffix.c_str(), r[0].cpu / r[1].cpu);
    std::printf("what is it worth, %s prices: %.1f ms (%.2f× a sqlite3 process valuing the same file %.1f ms)\n",
                suffix.empty() ? "1M" : "10M", r[0].wall * 1000, r[0].wall / r[1].wall, r[1].wall * 1000);
    if (!before.empty()) {
      print("before_cli_value" + suffix, r[2]);
      std::printf("before_cli_value%s_vs_sqlite3_ratio: %.2f ratio\n", suffix.c_str(), r[2].wall / r[1].wall);
      std::printf("before_cli_value%s_vs_sqlite3_cpu_ratio: %.2f ratio\n", suffix.c_str(), r[2].cpu / r[1].cpu);
    }
    return r[0];
  };
  const Run one = value_runs(small, "");
  const Run ten = value_runs(large, "_10x");
  std::printf("cli_value_10x_growth: %.2f ratio\n", ten.wall / one.wall);
  std::printf("cli_value_10x_cpu_growth: %.2f ratio\n", ten.cpu / one.cpu);

  // The first valuation after an import: nothing this program kept about the file (its quote
  // counts, the Total it last stored) holds any longer. Each round imports one more day, so every
  // timed open is a first one; the earlier build imports the same day into its own copy.
  auto after_import_runs = [&](const fs::path& file, int items, const std::string& suffix) {
    const fs::path before_copy = dir / (file.stem().string() + "-before.ztvdb");
    std::vector<Command> commands{launch(build, file, "now" + suffix),
                                  {{"/usr/bin/sqlite3", file.string(), kValuationQuery}, {}}};
    if (!before.empty()) commands.push_back(launch(before, before_copy, "before" + suffix));
    const std::vector<fs::path> files{file, file, before_copy};
    const std::vector<std::string> importers{program, "", before.empty() ? "" : (before / "zentrova").string()};
    const int rounds = std::min(runs(), 11);
    std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
    std::vector<double> import_wall;
    const fs::path answer = dir / "answer.txt";
    for (int round = 0; round < rounds; ++round) {
      const fs::path csv = dir / ("day" + suffix + ".csv");
      {
        std::ofstream out(csv);
        out << "symbol,date,time,price\n";
        const std::string day = zentrova::epoch_seconds_to_quote_timestamp(
                                    1300000000 + static_cast<std::int64_t>(kPricesPerItem + round) * 86400)
                                    .substr(0, 10);
        for (int i = 0; i < items; ++i)
          out << "SYM" << i << "," << day << ",12:00:00," << 150 + (i + round) % 89 * 0.5 << "\n";
      }
      for (std::size_t k = 0; k < commands.size(); ++k) {
        if (importers[k].empty()) continue;
        const ChildRun r = run_binary(importers[k], home,
                                      {"--file", files[k].string(), "--import-quotes-csv", csv.string()});
        if (r.status != 0) die("--import-quotes-csv failed with status " + std::to_string(r.status));
        if (k == 0) import_wall.push_back(r.seconds);
      }
      // The floor first: sqlite3 reads the file as the import left it, and its answer checks the others.
      const Run floor_run = run_once(commands[1], home, answer);
      wall[1].push_back(floor_run.wall);
      cpu[1].push_back(floor_run.cpu);
      const Cents floor = sqlite3_values(read_text(answer));
      for (std::size_t k = 0; k < commands.size(); ++k) {
        if (k == 1) continue;
        const Run r = run_once(commands[k], home, answer);
        wall[k].push_back(r.wall);
        cpu[k].push_back(r.cpu);
        check_values(program_values(read_text(answer)), floor, "cli_value_after_import" + suffix);
      }
    }
    std::vector<Run> r;
    for (std::size_t k = 0; k < commands.size(); ++k) r.push_back({median(wall[k]), median(cpu[k])});
    print("cli_value_after_import" + suffix, r[0]);
    print("sqlite3_value_after_import" + suffix, r[1]);
    std::printf("cli_value_after_import%s_vs_sqlite3_ratio: %.2f ratio (target <= 2)\n", suffix.c_str(),
                r[0].wall / r[1].wall);
    std::printf("cli_value_after_import%s_vs_sqlite3_cpu_ratio: %.2f ratio\n", suffix.c_str(), r[0].cpu / r[1].cpu);
    std::printf("cli_import_day%s_wall: %.1f ms\n", suffix.c_str(), median(import_wall) * 1000);
    if (!before.empty()) {
      print("before_cli_value_after_import" + suffix, r[2]);
      std::printf("before_cli_value_after_import%s_vs_sqlite3_ratio: %.2f ratio\n", suffix.c_str(), r[2].wall / r[1].wall);
    }
  };
  after_import_runs(small, 200, "");
  after_import_runs(large, 2000, "_10x");

  // A transactions-only import onto each file: what it holds in memory must not grow with the prices
  // (the 10x file holds ten times the prices and items; the import reads the same 1,000 rows).
  auto import_peak = [&](const fs::path& file, const std::string& suffix) {
    const fs::path csv = dir / ("tx" + suffix + ".csv");
    {
      std::ofstream out(csv);
      out << "symbol,type,date,qty,price\n";
      for (int i = 0; i < 1000; ++i) out << "SYM" << i % 200 << ",buy,2026-03-0" << 1 + i % 9 << ",1,100\n";
    }
    const ChildRun r = run_binary(program, home, {"--file", file.string(), "--import-transactions-csv", csv.string()});
    if (r.status != 0) die("--import-transactions-csv failed with status " + std::to_string(r.status));
    std::printf("cli_import_transactions%s_wall: %.1f ms\n", suffix.c_str(), r.seconds * 1000);
    std::printf("cli_import_transactions%s_peak_rss: %.1f MB\n", suffix.c_str(), r.peak_rss_kb / 1024.0);
    return static_cast<double>(r.peak_rss_kb);
  };
  const double rss_one = import_peak(small, "");
  const double rss_ten = import_peak(large, "_10x");
  std::printf("cli_import_transactions_10x_rss_growth: %.2f ratio (target: about 1)\n", rss_ten / rss_one);

  std::vector<Command> help{{{program, "--help"}, {}}};
  if (!before.empty()) help.push_back({{(before / "zentrova").string(), "--help"}, {}});
  const auto h = measure(help, home);
  print("cli_help", h[0]);
  if (!before.empty()) print("before_cli_help", h[1]);

  if (const char* keep = std::getenv("ZENTROVA_CLI_BENCH_KEEP"); keep && std::string(keep) == "1") {
    std::printf("cli_value_fixtures: %s\n", dir.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
