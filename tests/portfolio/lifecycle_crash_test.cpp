// A process killed during save-as or compaction leaves the source portfolio intact, and the
// save-as destination either complete or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "lifecycle_fixture.h"
#include "portfolio/lifecycle.h"
#include "portfolio/quote_store.h"

namespace zentrova::portfolio {
namespace {

using testing::file_exists;
using testing::LifecycleTest;
using testing::query_int;
using testing::with_suffix;

constexpr int kTrials = 20;

struct Counts {
  std::int64_t items = 0;
  std::int64_t quotes = 0;
  double price_sum = 0;
  bool operator==(const Counts&) const = default;
};

// Checks a file as it is on disk (no recovery may run first), then opens it the ordinary way.
Counts check_portfolio(const std::filesystem::path& path, const std::string& what) {
  Counts out;
  {
    auto raw = db::Connection::open(path, db::OpenMode::kReadWrite);
    if (!raw) {
      ADD_FAILURE() << what << ": " << raw.error();
      return out;
    }
    auto check = db::query_text(*raw, "PRAGMA integrity_check");
    EXPECT_TRUE(check && *check == "ok") << what << ": " << (check ? *check : check.error());
    out.items = query_int(*raw, "SELECT count(*) FROM items");
    out.quotes = query_int(*raw, "SELECT count(*) FROM quote_history");
    auto sum = raw->prepare("SELECT total(price) FROM quote_history");
    if (sum && sum->step().value_or(false)) out.price_sum = sum->column_double(0);
  }
  auto opened = db::open_portfolio_db_at(path);
  EXPECT_TRUE(opened) << what << ": " << (opened ? "" : opened.error().text());
  return out;
}

class LifecycleCrash : public LifecycleTest {
 public:
  LifecycleCrash() {
    source = dir("docs") / "Source.ztvdb";
    make_portfolio(source, 5);
    db::Connection c = testing::open_db(source);
    auto tx = db::Transaction::begin(c, db::Transaction::Kind::kImmediate);
    auto stmt = c.prepare("INSERT INTO quote_history (item_id, timestamp, price, volume) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < 60000; ++i) {
      (void)stmt->bind_all(3 + i % 5, 1'600'000'000 + i * 60, 100.0 + i * 0.01, 1000.0 + i);
      EXPECT_TRUE(stmt->run());
      stmt->reset();
    }
    EXPECT_TRUE(tx->commit());
    testing::exec(c, "DELETE FROM quote_history WHERE row_id % 3 = 0");  // free pages for the compaction
    c.close();
    // Activation completes the derived histories once; a copy activated later adds nothing.
    EXPECT_TRUE(activate_portfolio_path(app, source.string()));
    expected = check_portfolio(source, "fresh source");
  }

  // Runs `action` in a child process and kills it after `delay` (or lets it finish when the delay is
  // longer); answers the milliseconds the child ran.
  template <class F>
  std::chrono::milliseconds run_child(F action, std::chrono::milliseconds delay, bool* finished) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
      settings::reset_settings_cache();
      platform::HeadlessPlatform child_app(dir("root"));
      child_app.set_folder(platform::Folder::resources, dir("root") / "resources");
      _exit(action(child_app) ? 0 : 3);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    const auto deadline = start + delay;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      ::usleep(500);
    }
    *finished = WIFEXITED(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  std::filesystem::path source;
  Counts expected;
};

TEST_F(LifecycleCrash, KilledSaveAsKeepsTheSourceAndNeverLeavesAPartialDestination) {
  const auto dest = dir("out") / "Copy.ztvdb";
  auto save = [&dest](platform::Platform& a) {
    static_cast<platform::HeadlessPlatform&>(a).queue_answer(dest.string());
    auto r = save_portfolio_as(a);
    return r && r->has_value();
  };
  bool finished = false;
  // An undisturbed run measures how long a save takes.
  const auto full = run_child(save, std::chrono::milliseconds(60000), &finished);
  ASSERT_TRUE(finished);
  ASSERT_EQ(check_portfolio(dest, "undisturbed copy"), expected);

  std::mt19937 rng(424242);
  std::uniform_int_distribution<long> delay(0, full.count());
  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::filesystem::remove_all(dir("out"));
    settings::reset_settings_cache();  // the child wrote the file behind this process's cache
    set_active(source);
    run_child(save, std::chrono::milliseconds(delay(rng)), &finished);
    if (!finished) ++killed;
    settings::reset_settings_cache();
    EXPECT_EQ(check_portfolio(source, "source after trial " + std::to_string(trial)), expected);
    if (file_exists(dest)) {
      EXPECT_EQ(check_portfolio(dest, "destination after trial " + std::to_string(trial)), expected);
    }
  }
  EXPECT_GE(killed, kTrials / 2) << "most trials should end in the middle of the save";
}

TEST_F(LifecycleCrash, KilledCompactionKeepsTheSource) {
  auto compact_forever = [](platform::Platform& a) {
    for (;;) (void)compact_active_portfolio(a);
    return true;
  };
  std::mt19937 rng(777);
  std::uniform_int_distribution<long> delay(5, 250);
  for (int trial = 0; trial < kTrials; ++trial) {
    bool finished = true;
    run_child(compact_forever, std::chrono::milliseconds(delay(rng)), &finished);
    EXPECT_FALSE(finished);
    EXPECT_EQ(check_portfolio(source, "source after trial " + std::to_string(trial)), expected);
  }
}

}  // namespace
}  // namespace zentrova::portfolio
