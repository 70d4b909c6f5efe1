// The start-up plan: launch request, last and recent portfolios, sample portfolio, new portfolio; and
// the slot of the path given at launch.
#include "session/startup_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "session/lifecycle_fixture.h"
#include "session/lifecycle.h"

namespace zentrova::session {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
using testing::file_exists;
using testing::LifecycleTest;
using testing::LogCapture;
using zentrova::testing::make_filled_portfolio;
using zentrova::testing::wipe_schema_page;
using zentrova::testing::write_text;

class StartupPlan : public LifecycleTest {
 public:
  // The program started again on the same folders (a session that holds no file yet).
  std::unique_ptr<zentrova::testing::HeadlessApp<testing::MenuTestContext>> next_start() {
    auto later = std::make_unique<zentrova::testing::HeadlessApp<testing::MenuTestContext>>(dir("root"));
    later->set_folder(platform::Folder::resources, dir("root") / "resources");
    return later;
  }
  std::filesystem::path sample() { return dir("root") / "home" / "Documents" / "Portfolios" / "Sample-Portfolio.ztvdb"; }
  std::filesystem::path packaged() { return dir("root") / "resources" / "portfolios" / "Sample-Portfolio.ztvdb"; }

  // The plan of `session` (this test's program by default; a later start passes a session of its own).
  StartupPortfolioPlan plan(Context* session = nullptr) {
    auto p = prepare_startup_portfolio(session ? *session : app);
    if (!p) {
      ADD_FAILURE() << p.error();
      return {};
    }
    return *p;
  }
};

struct OrderCase {
  const char* name;
  // Prepares the files and settings; answers the expected plan.
  std::function<StartupPortfolioPlan(StartupPlan&)> setup;
};

class StartupOrder : public StartupPlan, public ::testing::WithParamInterface<OrderCase> {};

StartupPortfolioPlan existing(const std::filesystem::path& p, StartupSource source,
                              std::vector<PortfolioNotOpened> not_opened = {}) {
  return {StartupAction::open_existing, p.string(), source, std::move(not_opened)};
}

// The plan's files that could not be opened carry their activation's error; a case names the
// beginning of each error it expects.
constexpr std::string_view kCorruptedAt = "portfolio database is corrupted at '";

const OrderCase kOrderCases[] = {
    {"LaunchComesFirst",
     [](StartupPlan& t) {
       auto launch = t.dir("docs") / "Launch.ztvdb", last = t.dir("docs") / "Last.ztvdb";
       t.make_portfolio(launch, 1);
       t.make_portfolio(last, 1);
       t.make_portfolio(t.packaged(), 1);
       t.set_recent(last.string(), {last.string()});
       set_pending_portfolio_open_path(t.app, launch.string());
       return existing(launch, StartupSource::launch);
     }},
    // A page started again in a running window stays on the window's file, though another process (a
    // command-line run) has since written another file as the last portfolio; an open request still
    // comes first.
    {"APageStartedAgainStaysOnTheSessionsFile",
     [](StartupPlan& t) {
       auto mine = t.dir("docs") / "Mine.ztvdb", other = t.dir("docs") / "Other.ztvdb";
       t.make_portfolio(mine, 1);
       t.make_portfolio(other, 1);
       EXPECT_TRUE(activate_portfolio_path(t.app, mine.string()));
       t.set_recent(other.string(), {other.string(), mine.string()});
       return existing(mine, StartupSource::recent);
     }},
    {"AnOpenRequestBeatsTheSessionsFile",
     [](StartupPlan& t) {
       auto mine = t.dir("docs") / "Mine.ztvdb", asked = t.dir("docs") / "Asked.ztvdb";
       t.make_portfolio(mine, 1);
       t.make_portfolio(asked, 1);
       EXPECT_TRUE(activate_portfolio_path(t.app, mine.string()));
       set_pending_portfolio_open_path(t.app, asked.string());
       return existing(asked, StartupSource::launch);
     }},
    {"MissingLaunchFileFallsBackToTheLastPortfolio",
     [](StartupPlan& t) {
       auto last = t.dir("docs") / "Last.ztvdb";
       t.make_portfolio(last, 1);
       t.set_recent(last.string(), {last.string()});
       set_pending_portfolio_open_path(t.app, (t.dir("docs") / "Missing.ztvdb").string());
       return existing(last, StartupSource::recent);
     }},
    {"UnusableLastPortfolioFallsBackToTheNextRecentOne",
     [](StartupPlan& t) {
       auto bad = t.dir("docs") / "Bad.ztvdb", next = t.dir("docs") / "Next.ztvdb";
       write_text(bad, std::string(8192, 'x'));
       t.make_portfolio(next, 1);
       t.set_recent(bad.string(), {bad.string(), next.string()});
       return existing(next, StartupSource::recent,
                       {{bad.string(), "failed to initialize portfolio DB schema: file is not a database"}});
     }},
    // A last portfolio the recovery gives up is never answered as opened (nor is the data folder's
    // default file opened in its place): the next source is tried, and the plan names the file.
    {"DamagedLaunchAndLastPortfoliosAreNamedAndTheSampleOpens",
     [](StartupPlan& t) {
       auto dead = t.dir("docs") / "Dead.ztvdb", logged = t.dir("docs") / "Logged.ztvdb";
       make_filled_portfolio(dead, 2, 10);
       wipe_schema_page(dead);
       testing::make_unrecoverable_portfolio(logged);
       t.make_portfolio(t.packaged(), 2);
       t.set_recent(dead.string(), {dead.string()});
       set_pending_portfolio_open_path(t.app, logged.string());
       return existing(t.sample(), StartupSource::sample,
                       {{logged.string(), std::string(kCorruptedAt) + logged.string() + "'"},
                        {dead.string(), std::string(kCorruptedAt) + dead.string() + "'"}});
     }},
    {"NewPortfolioWhenNoFileCanBeOpened",
     [](StartupPlan& t) {
       auto dead = t.dir("docs") / "Dead.ztvdb";
       make_filled_portfolio(dead, 2, 10);
       wipe_schema_page(dead);
       t.set_recent(dead.string(), {dead.string()});
       return StartupPortfolioPlan{StartupAction::new_portfolio,
                                   std::nullopt,
                                   std::nullopt,
                                   {{dead.string(), std::string(kCorruptedAt) + dead.string() + "'"}}};
     }},
    {"SampleWhenNoRecentPortfolioIsUsable",
     [](StartupPlan& t) {
       t.make_portfolio(t.packaged(), 2);
       t.set_recent((t.dir("docs") / "Gone.ztvdb").string(), {(t.dir("docs") / "Gone.ztvdb").string()});
       return existing(t.sample(), StartupSource::sample);
     }},
    {"NewPortfolioWhenNothingIsThere",
     [](StartupPlan&) {
       return StartupPortfolioPlan{StartupAction::new_portfolio, std::nullopt, std::nullopt, {}};
     }},
};

TEST_P(StartupOrder, ChoosesTheFirstUsableSource) {
  auto expected = GetParam().setup(*this);
  auto got = plan();
  ASSERT_EQ(got.not_opened.size(), expected.not_opened.size()) << records::to_compact(got);
  for (std::size_t i = 0; i < got.not_opened.size(); ++i) {
    EXPECT_EQ(got.not_opened[i].error.rfind(expected.not_opened[i].error, 0), 0u) << got.not_opened[i].error;
    got.not_opened[i].error = expected.not_opened[i].error;
  }
  EXPECT_EQ(got, expected) << records::to_compact(got);
  EXPECT_FALSE(file_exists(dir("root") / "data" / "portfolio.ztvdb")) << "the default file is never opened instead";
  if (got.action == StartupAction::open_existing) {
    EXPECT_EQ(current_settings().last_portfolio_path, got.file_path);
    EXPECT_EQ(current_settings().recent_portfolios->front(), *got.file_path);
  }
  EXPECT_TRUE(app.menu().has_value()) << "every outcome rebuilds the menu";
  EXPECT_FALSE(take_pending_portfolio_open_path(app).has_value()) << "the launch request is taken once";
}

INSTANTIATE_TEST_SUITE_P(Sources, StartupOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PendingPortfolioPath, TakenOnceAndReplacedBySet) {
  zentrova::testing::TempDir dir;
  zentrova::testing::HeadlessApp<Context> app{dir.path()};
  EXPECT_EQ(take_pending_portfolio_open_path(app), std::nullopt);
  set_pending_portfolio_open_path(app, "/data/First.ztvdb");
  set_pending_portfolio_open_path(app, "/data/Second.ztvdb");
  EXPECT_EQ(take_pending_portfolio_open_path(app), "/data/Second.ztvdb");
  EXPECT_EQ(take_pending_portfolio_open_path(app), std::nullopt);
}

TEST_F(StartupPlan, PlanJsonForm) {
  EXPECT_EQ(records::to_compact(StartupPortfolioPlan{StartupAction::new_portfolio, std::nullopt, std::nullopt, {}}),
            R"({"action":"newPortfolio","filePath":null,"source":null,"notOpened":[]})");
  EXPECT_EQ(records::to_compact(StartupPortfolioPlan{
                StartupAction::open_existing, "/p/A.ztvdb", StartupSource::recent, {{"/p/B.ztvdb", "busy"}}}),
            R"({"action":"openExisting","filePath":"/p/A.ztvdb","source":"recent",)"
            R"("notOpened":[{"filePath":"/p/B.ztvdb","error":"busy"}]})");
}

TEST_F(StartupPlan, CandidatesAreTrimmedDeduplicatedAndWrittenBack) {
  auto a = dir("docs") / "A.ztvdb", b = dir("docs") / "B.ztvdb";
  make_portfolio(a, 1);
  make_portfolio(b, 1);
  set_recent("  " + a.string() + "\t", {a.string(), b.string(), a.string(), "   "});
  EXPECT_EQ(plan(), existing(a, StartupSource::recent));
  EXPECT_EQ(current_settings().last_portfolio_path, a.string());
  EXPECT_EQ(*current_settings().recent_portfolios, (std::vector<std::string>{a.string(), b.string()}));
}

TEST_F(StartupPlan, OnlyTheFirstTenCandidatesAreKept) {
  std::vector<std::string> recent;
  for (int i = 0; i < 12; ++i) {
    auto p = dir("docs") / ("P" + std::to_string(i) + ".ztvdb");
    make_portfolio(p, 0);
    recent.push_back(p.string());
  }
  set_recent(recent[0], recent);
  EXPECT_EQ(plan(), existing(recent[0], StartupSource::recent));
  EXPECT_EQ(*current_settings().recent_portfolios, std::vector<std::string>(recent.begin(), recent.begin() + 10));
}

TEST_F(StartupPlan, LaunchRequestLeavesTheRecentListAsItIs) {
  auto launch = dir("docs") / "Launch.ztvdb";
  make_portfolio(launch, 1);
  set_recent(" /x/Old.ztvdb ", {" /x/Old.ztvdb ", "/x/Old.ztvdb"});
  set_pending_portfolio_open_path(app, launch.string());
  EXPECT_EQ(plan(), existing(launch, StartupSource::launch));
  EXPECT_EQ(*current_settings().recent_portfolios,
            (std::vector<std::string>{launch.string(), " /x/Old.ztvdb ", "/x/Old.ztvdb"}));
}

// A recent entry whose file vanished is skipped and pruned; the data folder's default file is never
// activated in its name.
TEST_F(StartupPlan, VanishedRecentCandidatesAreSkippedAndPruned) {
  LogCapture logs;
  auto gone = dir("docs") / "Gone.ztvdb", b = dir("docs") / "B.ztvdb";
  make_portfolio(b, 1);
  set_recent(gone.string(), {gone.string(), b.string()});
  EXPECT_EQ(plan(), existing(b, StartupSource::recent));
  EXPECT_EQ(*current_settings().recent_portfolios, std::vector<std::string>{b.string()});
  EXPECT_TRUE(logs.has(warn, "prepare_startup_portfolio: skipping missing recent portfolio " + gone.string()));
  EXPECT_FALSE(file_exists(dir("root") / "data" / "portfolio.ztvdb"));

  // Only vanished entries, at a later start: no fallback file either, and the plan goes on to a new
  // portfolio.
  set_recent(gone.string(), {gone.string()});
  auto later = next_start();
  EXPECT_EQ(plan(later.get()).action, StartupAction::new_portfolio);
  EXPECT_FALSE(file_exists(dir("root") / "data" / "portfolio.ztvdb"));
  EXPECT_TRUE(current_settings().recent_portfolios->empty());
}

TEST_F(StartupPlan, SampleIsCopiedOnFirstStartAndReusedLater) {
  LogCapture logs;
  make_portfolio(packaged(), 2);
  EXPECT_EQ(plan(), existing(sample(), StartupSource::sample));
  EXPECT_TRUE(logs.has(info, "prepare_startup_portfolio: copied bundled sample portfolio to " + sample().string()));
  EXPECT_EQ(item_count(sample()), 4);

  // The user changes the sample; the next start (after the recent list was lost) reuses it.
  {
    db::Connection c = testing::open_db(sample());
    testing::exec(c, "DELETE FROM items WHERE id = 3");
  }
  set_recent(std::nullopt, {});
  auto later = next_start();
  EXPECT_EQ(plan(later.get()), existing(sample(), StartupSource::sample));
  EXPECT_EQ(logs.with_prefix(info, "prepare_startup_portfolio: copied bundled sample portfolio to ").size(), 1u);
  EXPECT_EQ(item_count(sample()), 3);
}

TEST_F(StartupPlan, PackagedSampleIsAlsoFoundDirectlyUnderTheResourceFolder) {
  make_portfolio(dir("root") / "resources" / "resources" / "portfolios" / "Sample-Portfolio.ztvdb", 1);
  make_portfolio(packaged(), 5);
  EXPECT_EQ(plan(), existing(sample(), StartupSource::sample));
  EXPECT_EQ(item_count(sample()), 3) << "the nested location is tried first";
}

// A sample folder that cannot be created skips the sample: the interface can still make a new one.
TEST_F(StartupPlan, UncreatableSampleFolderLeadsToANewPortfolio) {
  LogCapture logs;
  make_portfolio(packaged(), 2);
  write_text(dir("root") / "home" / "Documents", "a file where the folder should be");
  auto got = prepare_startup_portfolio(app);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (StartupPortfolioPlan{StartupAction::new_portfolio, std::nullopt, std::nullopt, {}}));
  auto lines = logs.with_prefix(warn, "prepare_startup_portfolio: failed to create sample portfolio directory " +
                                          sample().parent_path().string() + ": ");
  EXPECT_EQ(lines.size(), 1u);
}

// A path left by an open request that was already activated is never activated again by a later
// plan (an interface reload).
TEST_F(StartupPlan, ActivatedOpenRequestIsNotReplayedByALaterPlan) {
  auto requested = dir("docs") / "Requested.ztvdb", later = dir("docs") / "Later.ztvdb";
  make_portfolio(requested, 1);
  make_portfolio(later, 1);
  set_pending_portfolio_open_path(app, requested.string());
  ASSERT_TRUE(activate_portfolio_path(app, requested.string()));
  auto opened = open_recent_portfolio(app, later.string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(plan(), existing(later, StartupSource::recent));
}

}  // namespace
}  // namespace zentrova::session
