// The packaged sample portfolio's generator: its quotes end on the last weekday before the build day
// (SOURCE_DATE_EPOCH when set), and one build day always gives the same file contents.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using testing::TempDir;

struct Built {
  int status = -1;
  std::string err;
};

Built build_sample(const TempDir& dir, const std::string& name, const std::string& source_date_epoch) {
  const std::string tool = ZENTROVA_BINARY_DIR "/tools/make-sample-portfolio";
  const std::string source = ZENTROVA_SOURCE_DIR "/resources/portfolios/sample-portfolio.json";
  const std::string cmd = "SOURCE_DATE_EPOCH='" + source_date_epoch + "' '" + tool + "' '" + source + "' '" +
                          (dir / name).string() + "' 2> '" + (dir / "err.txt").string() + "'";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testing::read_text(dir / "err.txt")};
}

// Every stored quote of the file, one line each, for comparing two builds.
std::string all_quotes(const std::filesystem::path& file) {
  auto c = testing::open_db(file);
  return testing::query_string(c,
                               "SELECT group_concat(item_id || ' ' || timestamp || ' ' || price, char(10)) FROM "
                               "(SELECT * FROM quote_history ORDER BY item_id, timestamp)");
}

TEST(SamplePortfolio, QuotesEndOnTheLastWeekdayBeforeTheBuildDay) {
  TempDir dir;
  struct Case {
    std::string build_time, last_quote;
  };
  const Case cases[] = {
      {"2026-03-04T12:00:00Z", "2026-03-03T21:00:00Z"},  // a Wednesday: Tuesday's close
      {"2026-03-09T00:30:00Z", "2026-03-06T21:00:00Z"},  // a Monday: Friday's, past the weekend
  };
  for (const auto& c : cases) {
    const std::string file = "sample-" + c.build_time.substr(0, 10) + ".ztvdb";
    const auto built = build_sample(dir, file, std::to_string(testing::epoch(c.build_time)));
    ASSERT_EQ(built.status, 0) << built.err;
    auto db = testing::open_db(dir / file);
    // ACME, the first sample item, and the total item "2" end on the same day.
    for (const char* item : {"(SELECT id FROM items WHERE symbol = 'ACME')", "2"}) {
      EXPECT_EQ(testing::query_int(db, std::string("SELECT max(timestamp) FROM quote_history WHERE item_id = ") + item),
                testing::epoch(c.last_quote))
          << c.build_time << " " << item;
    }
  }
}

TEST(SamplePortfolio, OneBuildDayGivesTheSameQuotesAndABadEpochIsRefused) {
  TempDir dir;
  const std::string day = std::to_string(testing::epoch("2026-06-10T08:00:00Z"));
  ASSERT_EQ(build_sample(dir, "a.ztvdb", day).status, 0);
  ASSERT_EQ(build_sample(dir, "b.ztvdb", day).status, 0);
  EXPECT_EQ(all_quotes(dir / "a.ztvdb"), all_quotes(dir / "b.ztvdb"));

  const auto bad = build_sample(dir, "c.ztvdb", "next tuesday");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid SOURCE_DATE_EPOCH 'next tuesday'"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "c.ztvdb"));
}

}  // namespace
}  // namespace zentrova
