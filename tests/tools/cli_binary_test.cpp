// The program itself, run as a user would run it from a shell: no display, its own HOME.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "db/sqlite_db.h"
#include "io/cli_options.h"
#include "support/item_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using zentrova::testing::read_text;
using zentrova::testing::TempDir;
using zentrova::testing::write_text;

// The help text (its bytes are checked against the design's text in the option parser's tests).
const std::string kHelp(io::kCliHelpText);

// What one run left behind; status stays -1 when the shell did not exit normally.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture for each test, so tests share no files. Runs within one test
// share the folder and its HOME, which is how a later run finds the portfolio and configuration an
// earlier one created.
class ZentrovaBinary : public ::testing::Test {
 protected:
  // The arguments go to the shell as they are, so callers must quote paths that may contain
  // spaces. Each run overwrites out.txt and err.txt, which is why both are read back into the
  // result at once.
  RunResult run(const std::string& args) {
    const std::string binary = ZENTROVA_BINARY_DIR "/zentrova";
    // Changing into the folder first makes relative names in the arguments, and the two output
    // files, land there. The XDG variables are set empty so that the caller's values cannot lead
    // the program outside the test's HOME.
    std::string cmd = "cd '" + dir.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" +
                      (dir / "home").string() +
                      "' XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_STATE_HOME= XDG_DOCUMENTS_DIR= " + binary + " " + args +
                      " > out.txt 2> err.txt";
    int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_text(dir / "out.txt");
    r.err = read_text(dir / "err.txt");
    return r;
  }
  TempDir dir;
};

TEST_F(ZentrovaBinary, HelpWinsOverEveryOtherOption) {
  // The third case puts --help between two options that would otherwise do work, one of them
  // writing x.csv.
  for (const char* args : {"--help", "-h", "--update --help --export-quotes-csv x.csv"}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args;
    // The help goes to standard output after the log lines (which go there too).
    ASSERT_GE(r.out.size(), kHelp.size() + 1);
    // Compares only the tail of the output: the help plus one newline. The size check above keeps
    // the start position from wrapping below zero.
    EXPECT_EQ(r.out.substr(r.out.size() - kHelp.size() - 1), kHelp + "\n") << args;
    EXPECT_NE(r.out.find("][app_lib][INFO] Zentrova GTK application started v" + std::string(kAppVersion)),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
  }
}

// Two kinds of failure are told apart by exit status: 101 for a command line that cannot be
// parsed, with the help after the message, and 1 for a run that was parsed but failed, with the
// message alone.
TEST_F(ZentrovaBinary, ParseErrorsAndFailedRuns) {
  auto parse = run("--import-quotes-csv");
  EXPECT_EQ(parse.status, 101);
  EXPECT_EQ(parse.err, "missing value for --import-quotes-csv\n\n" + kHelp + "\n");

  auto missing = run("--file missing.ztvdb --export-quotes-csv q.csv");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Zentrova CLI error: portfolio file does not exist: " + (dir / "missing.ztvdb").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "q.csv"));

  // A terminal escape in the error (here from the file name) is written escaped.
  auto escaped = run("--file 'evil\x1b[2J\x07.ztvdb' --export-quotes-csv q.csv");
  EXPECT_EQ(escaped.status, 1);
  EXPECT_EQ(escaped.err,
            "Zentrova CLI error: portfolio file does not exist: " + (dir / "evil\\x1b[2J\\x07.ztvdb").string() + "\n");

  auto next_to = run("--export-quotes-csv-next-to-file");
  EXPECT_EQ(next_to.status, 1);
  EXPECT_EQ(next_to.err, "Zentrova CLI error: --export-quotes-csv-next-to-file requires --file <path>\n");
}

TEST_F(ZentrovaBinary, ImportUpdateExportOnNamedPortfolio) {
  // The default portfolio is created on first use.
  auto first = run("--export-quotes-csv first.csv");
  ASSERT_EQ(first.status, 0) << first.err;
  auto depot = dir / "home" / ".local" / "share" / std::string(kAppIdentifier) / "portfolio.ztvdb";
  ASSERT_TRUE(std::filesystem::exists(depot));

  write_text(dir / "tx.csv", "symbol,transaction,date,qty,price\nCASH,credit,2024-01-02,,1000\n");
  // All three actions share one run. The export must already show the imported row, and the folder
  // out does not exist beforehand, so the program has to create it.
  auto r = run("--file '" + depot.string() +
               "' --import-transactions-csv tx.csv --export-transactions-csv out/tx.csv --update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("CLI selected portfolio: " + depot.string()), std::string::npos);
  EXPECT_NE(r.out.find("CLI --update completed successfully"), std::string::npos);
  // The import gave no time, tax or notes: the export fills in 12:00:00 and 0.0 and leaves notes
  // empty. Rows are separated by CRLF, with none after the last.
  EXPECT_EQ(read_text(dir / "out" / "tx.csv"),
            "symbol,transaction,date,time,qty,price,tax,notes\r\nCASH,credit,2024-01-02,12:00:00,,1000.0,0.0,");
}

TEST_F(ZentrovaBinary, UpdateAgainstALoopbackQuoteServer) {
  testing::LoopbackServer server;
  server.on("/q/ABC", testing::LoopbackReply{200, "<p>Last <b class=\"px\">1.234,50 EUR</b></p>", "text/html", {}, {}});
  // The body holds a number the selector and regex would accept, so the item fails only if the 503
  // status itself is heeded.
  server.on("/q/DOWN", testing::LoopbackReply{503, "<b class=\"px\">503</b>", "text/html", {}, {}});

  // First run: the default portfolio and the configuration file come into being.
  ASSERT_EQ(run("--export-quotes-csv first.csv").status, 0);
  auto depot = dir / "home" / ".local" / "share" / std::string(kAppIdentifier) / "portfolio.ztvdb";
  auto config_path = dir / "home" / ".config" / std::string(kAppIdentifier) / "zentrova-config.json";
  // The file written by the first run is extended, not replaced, so the program's other settings
  // stay as it wrote them.
  auto config = nlohmann::json::parse(read_text(config_path));
  config["quoteServers"].push_back({{"name", "Loop"},
                                    {"url", server.url("/q/{symbol}")},
                                    {"numberFormat", "de-DE"},
                                    {"htmlSelector", ".px"},
                                    {"regex", "(?<price>[0-9.,]+)"},
                                    {"jsRendered", false}});
  write_text(config_path, config.dump());
  {
    auto conn = db::Connection::open(depot, db::OpenMode::kReadWrite);
    ASSERT_TRUE(conn) << conn.error();
    testing::insert_item_row(*conn, testing::item_named("Abc AG").id("3").symbol("ABC").server("Loop"));
  }

  // The export stands before --update on the command line, yet must contain the new price:
  // updating comes first whatever the order of the options. Under de-DE the dot groups thousands
  // and the comma marks decimals, so 1.234,50 is exported as 1234.5.
  auto ok = run("--file '" + depot.string() + "' --export-quotes-csv q.csv --update");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_NE(read_text(dir / "q.csv").find("Abc AG,ABC,"), std::string::npos);
  EXPECT_NE(read_text(dir / "q.csv").find(",1234.5,"), std::string::npos);

  {
    auto conn = db::Connection::open(depot, db::OpenMode::kReadWrite);
    ASSERT_TRUE(conn) << conn.error();
    testing::insert_item_row(*conn, testing::item_named("Down Ltd").id("4").symbol("DOWN").server("Loop"));
  }
  // ABC still succeeds here; one failed item is enough for status 1 and for the export to be left
  // out.
  auto failed = run("--file '" + depot.string() + "' --update --export-quotes-csv never.csv");
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Zentrova CLI error: quote update completed with 1 failed items: DOWN: "))
      << failed.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "never.csv"));

  // The file turns busy while the prices are downloaded (another program holds its write lock until
  // the run has ended): the price cannot be stored, and the run says so and which item it was, with
  // the cause, instead of succeeding.
  {
    auto conn = db::Connection::open(depot, db::OpenMode::kReadWrite);
    ASSERT_TRUE(conn) << conn.error();
    // Without this, DOWN would fail as well and the count expected below would be 2 instead of 1.
    ASSERT_TRUE(conn->exec("DELETE FROM items WHERE id = 4"));
  }
  // The handler runs outside the test's own thread, so the mutex guards holder on both sides.
  std::mutex holder_mutex;
  std::optional<db::Connection> holder;
  server.on("/q/ABC", [&](const testing::LoopbackRequest&) {
    std::lock_guard lock(holder_mutex);
    // A repeated request finds the lock already held and only answers; a second BEGIN EXCLUSIVE
    // would collide with the first.
    if (!holder) {
      auto conn = db::Connection::open(depot, db::OpenMode::kReadWrite);
      if (conn && conn->exec("BEGIN EXCLUSIVE")) holder.emplace(std::move(*conn));
    }
    return testing::LoopbackReply{200, "<p>Last <b class=\"px\">2.000,00 EUR</b></p>", "text/html", {}, {}};
  });
  auto busy = run("--file '" + depot.string() + "' --update");
  {
    std::lock_guard lock(holder_mutex);
    // Shows that the lock was really taken; otherwise the run's result would say nothing about a
    // busy file.
    ASSERT_TRUE(holder.has_value()) << "the file was not held";
    ASSERT_TRUE(holder->exec("ROLLBACK"));
    holder.reset();
  }
  EXPECT_EQ(busy.status, 1);
  EXPECT_TRUE(
      busy.err.starts_with("Zentrova CLI error: quote update completed with 1 failed items: ABC: Failed to store quote: "))
      << busy.err;
  EXPECT_TRUE(busy.err.find("locked") != std::string::npos || busy.err.find("busy") != std::string::npos) << busy.err;
  auto conn = db::Connection::open(depot, db::OpenMode::kReadOnly);
  ASSERT_TRUE(conn) << conn.error();
  // 2000 differs from the 1234.5 stored by the earlier run, so a count of 0 speaks for this update
  // alone.
  auto stored = db::query_text(*conn, "SELECT count(*) FROM quote_history WHERE item_id = 3 AND price = 2000");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "0");
}


// A file damaged where its opening does not look (the page of one table) fails the export that reads
// that table; the one line names the file, and no export is written.
TEST_F(ZentrovaBinary, ExportsOfADamagedFileNameTheFile) {
  ASSERT_EQ(run("--export-quotes-csv first.csv").status, 0);
  auto depot = dir / "home" / ".local" / "share" / std::string(kAppIdentifier) / "portfolio.ztvdb";
  {
    auto conn = db::Connection::open(depot, db::OpenMode::kReadWrite);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(
        conn->exec("INSERT INTO items (id, symbol, name, category) VALUES (3, 'APL', 'Apple', 'stock');"
                   "INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', 1709287200, 1000);"
                   "INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 1709373600, 20);"
                   "PRAGMA journal_mode=DELETE;"));
  }
  // Pairs each table to damage with the export that has to read it.
  const std::pair<std::string, std::string> cases[] = {
      {"tx", "--export-transactions-csv"},
      {"quote_history", "--export-quotes-csv"},
  };
  for (const auto& [table, option] : cases) {
    SCOPED_TRACE(table);
    // The space in the name also checks that the path survives quoting and appears whole in the
    // error.
    const auto damaged = dir / ("Damaged " + table + ".ztvdb");
    std::filesystem::copy_file(depot, damaged, std::filesystem::copy_options::overwrite_existing);
    std::size_t page = 0;
    std::size_t size = 0;
    {
      auto conn = db::Connection::open(damaged, db::OpenMode::kReadOnly);
      ASSERT_TRUE(conn) << conn.error();
      // The position must be looked up before the damage, while the file can still be queried.
      auto root = db::query_text(*conn, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'");
      ASSERT_TRUE(root) << root.error();
      auto page_size = db::query_text(*conn, "PRAGMA page_size");
      ASSERT_TRUE(page_size) << page_size.error();
      page = std::stoull(*root);
      size = std::stoull(*page_size);
    }
    std::string bytes = read_text(damaged);
    // Makes sure the whole page lies inside the bytes read, so the overwrite keeps the file's
    // length.
    ASSERT_GE(bytes.size(), page * size);
    // SQLite numbers pages from 1, hence the minus one: with 4096-byte pages, page 5 covers bytes
    // 16384 to 20479. A page filled with 0xff has no valid b-tree header, so reading the table
    // reports a malformed database.
    bytes.replace((page - 1) * size, size, std::string(size, '\xff'));
    write_text(damaged, bytes);

    auto r = run("--file '" + damaged.string() + "' " + option + " out.csv");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("Zentrova CLI error: ")) << r.err;
    EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + damaged.string() + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.csv"));
  }
}

// What an import cannot store is refused whole and named: an amount that overflows to infinity, a
// full disk. Error texts reach the terminal as one line of bounded length, whatever the file holds.
TEST_F(ZentrovaBinary, ImportFailuresAreNamedOnOneBoundedLine) {
  ASSERT_EQ(run("--export-quotes-csv first.csv").status, 0);
  auto depot = dir / "home" / ".local" / "share" / std::string(kAppIdentifier) / "portfolio.ztvdb";
  // Returns the error text in place of a count, so a failed comparison with "0" shows the cause.
  auto tx_count = [](const std::filesystem::path& file) -> std::string {
    auto conn = db::Connection::open(file, db::OpenMode::kReadOnly);
    if (!conn) return conn.error().text();
    auto n = db::query_text(*conn, "SELECT count(*) FROM tx");
    return n ? *n : n.error().text();
  };
  struct Case {
    std::string name;
    std::string csv;
    std::string error;  // a part of the one line written
  };
  const Case cases[] = {
      {"overflow", "symbol,transaction,date,qty,price\nCASH,credit,2024-01-01,,5\nCASH,buy,2024-01-02,1e200,1e200\n",
       "transactions import line 3: Amount must be a finite number: inf for a buy of"},
      {"line breaks", "symbol,transaction,date\n\"EVIL\r\nFAKE LINE\",buy,2024-01-02\n", "EVIL\\x0d\\x0aFAKE LINE"},
      {"NULs", "symbol,transaction,date\n" + std::string(std::size_t{8} << 20, '\0') + ",buy,2024-01-02\n",
       "\\x00\\x00\\x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "tx.csv", c.csv);
    auto r = run("--file '" + depot.string() + "' --import-transactions-csv tx.csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    // The first newline must also be the last character. An empty text would pass too, as npos
    // equals 0 minus 1, but the search for c.error above rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_LT(r.err.size(), 10000u);
    EXPECT_EQ(tx_count(depot), "0");
  }

  // A disk that fills during the import: a small file system of its own, nearly full.
  const auto small = dir / "small";
  std::filesystem::create_directories(small);
  // Mounting needs privileges. Without them the test ends here as skipped, after the cases above
  // have been checked.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "): run as root to test an import onto a full disk";
  }
  // Unmounts on every way out of the test, including a failed ASSERT. This happens before the
  // fixture's TempDir is destroyed, which could not remove a folder still serving as a mount
  // point; MNT_DETACH works even if a file there is open.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const auto portfolio = small / "p.ztvdb";
  std::filesystem::copy_file(depot, portfolio);
  std::string csv = "symbol,transaction,date,qty,price\n";
  for (int i = 0; i < 20000; ++i) {
    // Spreads the rows over distinct valid dates, 28 days a month and 336 a year: i = 1000 gives
    // 1982-12-21 with amount 1001, and the last row falls on 2039-07-08.
    csv += fmt::format("CASH,credit,{}-{:02d}-{:02d},,{}\n", 1980 + i / 336, 1 + i / 28 % 12, 1 + i % 28, i + 1);
  }
  write_text(dir / "many.csv", csv);
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(small.c_str(), &fs), 0);
  const auto free_bytes = static_cast<off_t>(fs.f_bavail * fs.f_frsize);
  {
    const std::string filler = (small / "filler").string();
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // posix_fallocate reserves real blocks and returns the error number itself, hence the
    // comparison with 0. It leaves 256 KiB free, while the CSV text alone is more than twice that.
    ASSERT_EQ(::posix_fallocate(fd, 0, free_bytes - 256 * 1024), 0);
    ::close(fd);
  }
  auto full = run("--file '" + portfolio.string() + "' --import-transactions-csv many.csv");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("database or disk is full"), std::string::npos) << full.err;
  // SQLite may roll back by itself when the disk is full, and a further ROLLBACK then fails with
  // this message; it must not appear beside the real cause.
  EXPECT_EQ(full.err.find("no transaction is active"), std::string::npos) << full.err;
  // Frees space again before the portfolio is opened for the checks below.
  std::filesystem::remove(small / "filler");
  // None of the 20000 rows may remain, including those that still fitted before space ran out.
  EXPECT_EQ(tx_count(portfolio), "0");
  auto conn = db::Connection::open(portfolio, db::OpenMode::kReadOnly);
  ASSERT_TRUE(conn);
  EXPECT_EQ(db::query_text(*conn, "PRAGMA integrity_check").value_or(""), "ok");
}

}  // namespace
}  // namespace zentrova
