// "What is it worth", asked from outside the window: the whole process, start to exit, against a
// `sqlite3` process answering the valuation query on the same file. Prints "name: value unit" lines.
//
//   cli_value_wall               `zentrova --file X --update` on 200 items x 5,000 prices + 10,000
//                                transactions, no item with a quote server: the run starts, reads every
//                                item with its latest state and ends without a request; median of 31
//   sqlite3_value_wall           `sqlite3 X "<valuation query>"`: each item's latest price times the
//                                units its transactions hold, summed; median of 31, same run
//   cli_value_vs_sqlite3_ratio   the two (target <= 2)
//   cli_value_10x_*              the same with 10x the items (2,000 items x 5,000 prices + 100,000
//                                transactions); grows no faster than the data
//   cli_help_wall                `zentrova --help`: the start-up alone; median of 31
//   *_cpu                        the same runs' processor time (user + system), which a loaded machine
//                                disturbs less than the wall time
//
// The runs alternate, so a change of load hits every side alike. ZENTROVA_CLI_BENCH_BEFORE names an
// earlier build of the program: its figures are printed as before_* from the same alternation.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
constexpr int kRuns = 31;

constexpr const char* kValuationQuery =
    "SELECT sum(h.units * (SELECT q.price FROM quote_history q WHERE q.item_id = h.item_id "
    "ORDER BY q.timestamp DESC, q.row_id DESC LIMIT 1)) "
    "FROM (SELECT item_id, sum(CASE type WHEN 'sell' THEN -quantity ELSE quantity END) AS units "
    "FROM tx WHERE item_id > 2 GROUP BY item_id) h;";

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
  double cpu = 0;   // seconds, user + system
};

// One run of `argv` (the program first); dies on failure.
Run run_once(const std::vector<std::string>& argv, const fs::path& home) {
  const ChildRun r = run_binary(argv[0], home, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (r.status != 0) die(argv[0] + std::string(" failed with status ") + std::to_string(r.status));
  return {r.seconds, r.cpu_seconds};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall and processor times of each command, the commands run in turn kRuns times (after one
// warming round).
std::vector<Run> measure(const std::vector<std::vector<std::string>>& commands, const fs::path& home) {
  for (const auto& c : commands) run_once(c, home);
  std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
  for (int i = 0; i < kRuns; ++i) {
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
  char tmpl[] = "/tmp/zentrova-value-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const fs::path dir(tmpl);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  // This program lies in <build>/bench/, the program in <build>/.
  const std::string program = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zentrova").string();
  const char* before_env = std::getenv("ZENTROVA_CLI_BENCH_BEFORE");
  const std::string before = before_env ? before_env : "";

  const fs::path small = dir / "Depot.ztvdb";
  const fs::path large = dir / "Depot10x.ztvdb";
  make_portfolio(small, 200);
  make_portfolio(large, 2000);

  auto value_runs = [&](const fs::path& file, const std::string& suffix) {
    std::vector<std::vector<std::string>> commands{{program, "--file", file.string(), "--update"},
                                                   {"/usr/bin/sqlite3", file.string(), kValuationQuery}};
    if (!before.empty()) commands.push_back({before, "--file", file.string(), "--update"});
    const auto r = measure(commands, home);
    print("cli_value" + suffix, r[0]);
    print("sqlite3_value" + suffix, r[1]);
    std::printf("cli_value%s_vs_sqlite3_ratio: %.2f ratio\n", suffix.c_str(), r[0].wall / r[1].wall);
    if (!before.empty()) {
      print("before_cli_value" + suffix, r[2]);
      std::printf("before_cli_value%s_vs_sqlite3_ratio: %.2f ratio\n", suffix.c_str(), r[2].wall / r[1].wall);
    }
    return r[0];
  };
  const Run one = value_runs(small, "");
  const Run ten = value_runs(large, "_10x");
  std::printf("cli_value_10x_growth: %.2f ratio\n", ten.wall / one.wall);

  std::vector<std::vector<std::string>> help{{program, "--help"}};
  if (!before.empty()) help.push_back({before, "--help"});
  const auto h = measure(help, home);
  print("cli_help", h[0]);
  if (!before.empty()) print("before_cli_help", h[1]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
