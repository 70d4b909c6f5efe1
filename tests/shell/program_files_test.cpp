// Which file the running window works on, with other processes beside it: command-line runs on other
// files, files that cannot be opened because they are damaged, and files another program holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/connection.h"
#include "program_child.h"
#include "support/item_fixture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zentrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_bytes;
using testing::ok;
using testing::ProgramChild;
using testing::ProgramEnv;
using testing::TempDir;

class WindowFiles : public ::testing::Test {
 protected:
  ProgramEnv env(const std::string& name, bool bridge) const {
    ProgramEnv e{dir / name, {}};
    if (bridge) e.extra["ZENTROVA_DEV_BRIDGE"] = "127.0.0.1:0";
    return e;
  }
  // The window (through the bridge) on the folders `name`, its start-up portfolio prepared.
  std::unique_ptr<ProgramChild> start_window(const std::string& name, const std::vector<std::string>& args = {},
                                             const std::string& tag = "window") {
    auto child = std::make_unique<ProgramChild>(env(name, true), dir / name / "cwd", args, tag);
    EXPECT_TRUE(child->wait_for_bridge()) << child->err();
    return child;
  }
  // A window-less run on the same folders as the window `name`; answers its exit status.
  int command_line_run(const std::string& name, const std::vector<std::string>& args, const std::string& tag) {
    ProgramChild cli(env(name, false), dir / name / "cwd", args, tag);
    return cli.wait_exit();
  }
  // Creates a portfolio at `path` through the window's new-portfolio dialog: it becomes the active one.
  static void new_portfolio(const ProgramChild& window, const fs::path& path) {
    fs::create_directories(path.parent_path());
    auto res = window.client()->Post("/__test/dialog", json::array({path.string()}).dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(window.invoke("new_portfolio"), ok(path.string()));
  }
  static void save_item(const ProgramChild& window, const std::string& name) {
    const json item = testing::item_named(name).symbol(name.substr(0, 3)).json();
    ASSERT_EQ(window.invoke("save_item", {{"item", item}}).count("ok"), 1u) << name;
  }
  static std::vector<std::string> item_names(const ProgramChild& window) {
    std::vector<std::string> names;
    auto listed = window.invoke("list_items");
    EXPECT_EQ(listed.count("ok"), 1u) << listed.dump();
    for (const auto& item : listed.value("ok", json::array()))
      if (!item["isSystem"].get<bool>()) names.push_back(item["name"]);
    return names;
  }
  // The ordinary items stored in a portfolio file, read by this process.
  static std::vector<std::string> names_in_file(const fs::path& path) {
    auto c = db::Connection::open(path, db::OpenMode::kReadOnly);
    if (!c) {
      ADD_FAILURE() << path << ": " << c.error();
      return {};
    }
    auto stmt = c->prepare("SELECT name FROM items WHERE is_system = 0 ORDER BY name");
    std::vector<std::string> names;
    while (stmt && stmt->step().value_or(false)) names.push_back(stmt->column_text(0));
    return names;
  }
  // Every file named "portfolio.ztvdb" below the data folder of `name`: the default file that must
  // never be opened in place of one that failed.
  std::vector<fs::path> fallback_files(const std::string& name) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / name / "data", ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->path().filename() == "portfolio.ztvdb") found.push_back(it->path());
    return found;
  }

  TempDir dir;
};

// A command-line run on another file, successful or failed, records that file in the shared settings
// but never moves the window: the window keeps saving into its own file and sees the run's file in
// its recent list. Both orders of the two runs, each in a window of its own.
TEST_F(WindowFiles, CommandLineRunsBesideTheWindowNeverMoveItsFile) {
  const std::vector<std::vector<std::string>> orders = {{"B", "C"}, {"C", "B"}};
  for (const auto& order : orders) {
    const std::string name = order.front() + order.back();
    SCOPED_TRACE("order " + name);
    auto window = start_window(name);
    ASSERT_EQ(window->invoke("prepare_startup_portfolio").count("ok"), 1u);
    const fs::path docs = dir / name / "docs";
    const fs::path a = docs / "A.ztvdb", b = docs / "B.ztvdb", c = docs / "C.ztvdb";
    new_portfolio(*window, b);
    new_portfolio(*window, a);
    testing::write_text(c, std::string(8192, 'x'));

    for (const auto& step : order) {
      SCOPED_TRACE("after the run on " + step);
      if (step == "B") {
        EXPECT_EQ(command_line_run(name, {"--file", b.string(), "--export-quotes-csv", (docs / "x.csv").string()}, "cli-b"),
                  0);
      } else {
        EXPECT_EQ(command_line_run(name, {"--file", c.string(), "--update"}, "cli-c"), 1);
      }
      EXPECT_EQ(window->invoke("get_portfolio_path"), ok(a.string()));
      save_item(*window, "After " + step);
      const auto names = item_names(*window);
      EXPECT_NE(std::find(names.begin(), names.end(), "After " + step), names.end()) << json(names).dump();
    }
    // The window's writes are in A, none in B; C is untouched; no file took A's place.
    EXPECT_EQ(names_in_file(a), (std::vector<std::string>{"After B", "After C"}));
    EXPECT_EQ(names_in_file(b), std::vector<std::string>{});
    EXPECT_EQ(file_bytes(c), std::string(8192, 'x'));
    EXPECT_EQ(fallback_files(name), std::vector<fs::path>{});
    // The recent list is read afresh: the successful run's file is in it.
    const auto recent = window->invoke("get_settings")["ok"]["recentPortfolios"];
    EXPECT_NE(std::find(recent.begin(), recent.end(), json(b.string())), recent.end()) << recent.dump();
  }
}

// A damaged file that cannot be salvaged, and one whose write-ahead log still holds data: the open
// fails with the recovery's text, the window stays on its file, no other file is opened or created
// in their place and the files are left as they were. At start-up the plan names the file that could
// not be opened beside the one it opened instead.
TEST_F(WindowFiles, DamagedFilesNeverTakeTheWindowsPlace) {
  const fs::path docs = dir / "w" / "docs";
  const fs::path dead = docs / "Dead.ztvdb", logged = docs / "Logged.ztvdb", a = docs / "A.ztvdb";
  fs::create_directories(docs);
  testing::make_filled_portfolio(dead, 3, 20);
  testing::wipe_schema_page(dead);  // page 1 (the schema) gone
  {
    db::Connection c = testing::open_db(logged);
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
    testing::settle_and_close(c);
  }
  {
    db::Connection c = testing::open_db(logged);
    testing::exec(c, "PRAGMA wal_autocheckpoint=0");
    testing::exec(c, "UPDATE items SET name = 'Cash' WHERE id = 1");
    c.set_checkpoint_on_close(false);
  }
  testing::break_schema_entry(logged);
  ASSERT_GT(fs::file_size(testing::with_suffix(logged, "-wal")), 0u);
  std::map<fs::path, std::string> before;
  for (const auto& f : {dead, logged, testing::with_suffix(logged, "-wal")}) before[f] = file_bytes(f);

  auto window = start_window("w");
  ASSERT_EQ(window->invoke("prepare_startup_portfolio").count("ok"), 1u);
  new_portfolio(*window, a);
  save_item(*window, "Mine");

  struct Case {
    fs::path file;
    std::string advice;
  };
  const Case cases[] = {
      {dead,
       "The app attempted automatic internal recovery by copying all readable portfolio rows into a clean "
       "database, but the file remains unreadable."},
      {logged, "The portfolio file contains uncommitted data that cannot be safely recovered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    auto opened = window->invoke("open_recent_portfolio", {{"filePath", c.file.string()}});
    ASSERT_EQ(opened.count("err"), 1u) << opened.dump();
    const std::string error = opened["err"];
    EXPECT_EQ(error.rfind("failed to open portfolio file " + c.file.string() + ": portfolio database is corrupted at '" +
                              c.file.string() + "': ",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find(c.advice), std::string::npos) << error;
    EXPECT_EQ(window->invoke("get_portfolio_path"), ok(a.string()));
    EXPECT_EQ(item_names(*window), std::vector<std::string>{"Mine"});
  }
  EXPECT_EQ(fallback_files("w"), std::vector<fs::path>{});
  for (const auto& [file, bytes] : before) EXPECT_EQ(file_bytes(file), bytes) << file;

  // A start with the damaged file named: the plan opens A and names the file it could not open.
  window->send(SIGTERM);
  ASSERT_EQ(window->wait_exit(), 0);
  auto restarted = start_window("w", {"--file", dead.string()}, "restarted");
  auto plan = restarted->invoke("prepare_startup_portfolio");
  ASSERT_EQ(plan.count("ok"), 1u) << plan.dump();
  EXPECT_EQ(plan["ok"]["action"], "openExisting");
  EXPECT_EQ(plan["ok"]["filePath"], a.string());
  ASSERT_EQ(plan["ok"]["notOpened"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["ok"]["notOpened"][0]["filePath"], dead.string());
  EXPECT_EQ(plan["ok"]["notOpened"][0]["error"].get<std::string>().rfind(
                "portfolio database is corrupted at '" + dead.string() + "': ", 0),
            0u)
      << plan.dump();
  EXPECT_EQ(restarted->invoke("get_portfolio_path"), ok(a.string()));
  EXPECT_EQ(item_names(*restarted), std::vector<std::string>{"Mine"});
  EXPECT_EQ(fallback_files("w"), std::vector<fs::path>{});
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A healthy file another process holds locked is busy, not damaged: the open answers the busy text,
// the window stays on its file, the log names the lock, the file keeps its place in the recent list
// and nothing is copied; once the other process lets go, the same open succeeds. Held whole, the
// file cannot even be read; held for writing only, the open reads it and then finds its Total's
// snapshot cannot be written.
TEST_F(WindowFiles, AFileAnotherProcessHoldsIsBusyNotDamaged) {
  const fs::path docs = dir / "w" / "docs";
  const fs::path held = docs / "Held.ztvdb", a = docs / "A.ztvdb";
  auto window = start_window("w");
  ASSERT_EQ(window->invoke("prepare_startup_portfolio").count("ok"), 1u);
  new_portfolio(*window, held);
  save_item(*window, "Held Item");
  new_portfolio(*window, a);

  struct Hold {
    std::string name;
    std::string sql;
  };
  const Hold holds[] = {
      {"held whole", "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM items;"},
      // The other program removed the Total's rows, so the open must write its snapshot.
      {"held for writing", "DELETE FROM quote_history WHERE item_id = 2; BEGIN EXCLUSIVE;"},
  };
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.name);
    // This test's process is the other program: a connection of its own with the file locked.
    auto holder = db::Connection::open(held, db::OpenMode::kReadWrite);
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->exec(hold.sql));
    const auto files_before = [&] {
      std::vector<fs::path> names;
      for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      return names;
    }();

    const std::string locked_line = "activate_portfolio_path: '" + held.string() +
                                    "' is locked by another program (SQLITE_BUSY, extended code ";
    const auto lines_before = count_of(window->out(), locked_line);
    auto opened = window->invoke("open_recent_portfolio", {{"filePath", held.string()}});
    ASSERT_EQ(opened.count("err"), 1u) << opened.dump();
    EXPECT_EQ(opened["err"].get<std::string>().rfind("failed to open portfolio file " + held.string() +
                                                         ": The portfolio file is busy: another program is using it. "
                                                         "Try again when it has finished. (",
                                                     0),
              0u)
        << opened.dump();
    EXPECT_EQ(opened["kind"], "busy");
    testing::wait_until([&] { return count_of(window->out(), locked_line) == lines_before + 1; });
    EXPECT_EQ(window->invoke("get_portfolio_path"), ok(a.string()));
    const auto recent = window->invoke("get_settings")["ok"]["recentPortfolios"];
    EXPECT_NE(std::find(recent.begin(), recent.end(), json(held.string())), recent.end()) << recent.dump();
    std::vector<fs::path> files_after;
    for (const auto& e : fs::directory_iterator(docs)) files_after.push_back(e.path().filename());
    std::sort(files_after.begin(), files_after.end());
    EXPECT_EQ(files_after, files_before) << "nothing is copied or recovered";

    ASSERT_TRUE(holder->exec("ROLLBACK;"));
    holder->close();
    EXPECT_EQ(window->invoke("open_recent_portfolio", {{"filePath", held.string()}}), ok(held.string()));
    EXPECT_EQ(item_names(*window), std::vector<std::string>{"Held Item"});
    ASSERT_EQ(window->invoke("open_recent_portfolio", {{"filePath", a.string()}}), ok(a.string()));
  }
}

}  // namespace
}  // namespace zentrova
