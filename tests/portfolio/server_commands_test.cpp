/*
 * Checks how the user's shared lists of quote and import servers interact with the copy of them
 * stored in a portfolio file. Saves and deletes go through the app, then the tests read the lists,
 * the stored snapshot, the items' links and the emitted reload events. For an opened file, a test
 * writes a snapshot by hand, applies it, takes the notice of offered or refused servers, and
 * answers with accept or decline. An offer stays pending until it is answered, so tests that loop
 * over cases answer it or reset the lists before the next round. The last test runs saves from two
 * threads against one list.
 */
#include "portfolio/server_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "portfolio/item_ops.h"
#include "support/item_fixture.h"
#include "support/ops_fixture.h"
#include "settings/server_config_store.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

using records::ImportServer;
using records::QuoteServer;

// Fields other than the name, address, number format and time keep their defaults, so two results
// with the same name and time differ only in `url`, which lets a test tell copies apart.
QuoteServer quote_server(std::string name, std::string url = "https://example.test/{symbol}",
                         std::optional<std::string> updated = std::nullopt) {
  QuoteServer s;
  s.name = std::move(name);
  s.url = std::move(url);
  s.number_format = "1,234.56";
  s.updated_at = std::move(updated);
  return s;
}

// The address is fixed, so a test that needs two differing copies changes `url` on the result, as
// the accept and decline test does.
ImportServer import_server(std::string name, std::optional<std::string> updated = std::nullopt) {
  ImportServer s;
  s.name = std::move(name);
  s.number_format = "1,234.56";
  s.url = "https://example.test/history/{symbol}";
  s.format = "csv";
  s.interval = "1d";
  s.time_field = "Date";
  s.price_field = "Close";
  s.updated_at = std::move(updated);
  return s;
}

// Works for both record types because it needs only `name`. Order and duplicates are kept, so a
// comparison also checks list positions and twins.
template <class T>
std::vector<std::string> names_of(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

class ServerCommands : public OpsTest {
 protected:
  // Counts since the last `clear_events`, or since the start of the test. An event of the right
  // name with another payload is not counted, so a changed payload shows up as a missing reload.
  std::size_t reloads() {
    std::size_t n = 0;
    for (const auto& e : app.events()) n += e.name == "menu:servers-reload" && e.payload_json == "null";
    return n;
  }
  // Each call saves one more item, all called Apple, and an empty argument leaves that link unset.
  // The assertion returns from this helper only; a failure is recorded but the calling test runs
  // on.
  void use_servers(const std::string& quote, const std::string& import = "") {
    auto item = item_named("Apple").symbol("AAPL");
    if (!quote.empty()) item.server(quote);
    if (!import.empty()) item.import_server(import);
    ASSERT_TRUE(save_item(app, item));
  }
  // Reads the stored rows from the database, so it shows what a command really wrote and not what
  // the app would answer.
  ServerConfigSnapshot snapshot() {
    auto c = db();
    return read_server_config_snapshot(c);
  }
};

TEST_F(ServerCommands, SaveStampsTheTimeAndReplacesByExactName) {
  pin_clock("2026-09-01T08:00:00Z");
  // Seeds the list directly because saving by name could not create twins. This write raises no
  // reload event, which the count at the end relies on.
  ASSERT_TRUE(settings::write_servers(app, {quote_server("Alpha", "u1"), quote_server("Alpha", "u2")}));
  // The year 2001 time sent by the caller must be overwritten by the pinned clock, in the answer
  // as well as in the list.
  auto saved = save_server(app, quote_server("Alpha", "u3", "2001-01-01T00:00:00.000Z"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->updated_at, "2026-09-01T08:00:00.000Z");
  auto list = list_servers(app);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "u3");
  EXPECT_EQ(list[0].updated_at, "2026-09-01T08:00:00.000Z");
  // A save replaces the first entry of that name in place; the second twin keeps `u2`.
  EXPECT_EQ(list[1].url, "u2");
  // Names are compared with case, so `alpha` matches neither `Alpha` and is appended.
  ASSERT_TRUE(save_server(app, quote_server("alpha", "u4")));
  EXPECT_EQ(names_of(list_servers(app)), (std::vector<std::string>{"Alpha", "Alpha", "alpha"}));
  // Unlike a save, a delete takes out every entry of the exact name, here both twins.
  ASSERT_TRUE(delete_server(app, "Alpha"));
  EXPECT_EQ(names_of(list_servers(app)), (std::vector<std::string>{"alpha"}));
  // Deleting a name that no entry has succeeds and leaves the list alone.
  ASSERT_TRUE(delete_server(app, "nobody"));
  EXPECT_EQ(names_of(list_servers(app)), (std::vector<std::string>{"alpha"}));
  // Two saves and two deletes make four; the delete that matched nothing announces itself too.
  EXPECT_EQ(reloads(), 4u);
}

TEST_F(ServerCommands, BlankNamesAreRefused) {
  // The last name is a tab and a no-break space, so the check for blanks must know more than the
  // ASCII ones.
  for (const char* name : {"", "   ", "\t\u00a0"}) {
    SCOPED_TRACE(name);
    auto q = save_server(app, quote_server(name));
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error(), "Server name is required");
    auto i = save_import_server(app, import_server(name));
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), "Server name is required");
  }
  EXPECT_TRUE(list_servers(app).empty());
  EXPECT_TRUE(list_import_servers(app).empty());
  // A refused save must not tell the menu to reload.
  EXPECT_EQ(reloads(), 0u);
}

TEST_F(ServerCommands, ImportServerTwins) {
  ASSERT_TRUE(save_import_server(app, import_server("Hist")));
  ASSERT_TRUE(save_import_server(app, import_server("Other")));
  EXPECT_EQ(names_of(list_import_servers(app)), (std::vector<std::string>{"Hist", "Other"}));
  // Import servers have a list of their own, and a delete there keeps the order and content of the
  // rest.
  ASSERT_TRUE(delete_import_server(app, "Hist"));
  EXPECT_EQ(names_of(list_import_servers(app)), (std::vector<std::string>{"Other"}));
}

TEST_F(ServerCommands, SnapshotHoldsTheServersTheItemsUse) {
  ASSERT_TRUE(settings::write_servers(app, {quote_server("DE-Tradegate"), quote_server("Unused")}));
  ASSERT_TRUE(settings::write_import_servers(app, {import_server("Hist")}));
  // Saving the item is the step that brings the snapshot up to date: both lists were written
  // before it, and `Unused` stays out because no item names it.
  use_servers("DE-Tradegate");
  auto s = snapshot();
  EXPECT_EQ(names_of(s.quote_servers), (std::vector<std::string>{"DE-Tradegate"}));
  EXPECT_TRUE(s.import_servers.empty());
  // This adds a second item, so the first one still holds `DE-Tradegate` in the snapshot while
  // `Hist` joins it.
  use_servers("", "Hist");
  s = snapshot();
  EXPECT_EQ(names_of(s.import_servers), (std::vector<std::string>{"Hist"}));
  // An item naming a server that no list holds adds nothing.
  use_servers("Nowhere");
  EXPECT_EQ(names_of(snapshot().quote_servers), (std::vector<std::string>{"DE-Tradegate"}));
}

// A deleted server leaves no item naming it: delete_server clears `serverId`, delete_import_server
// `importServerId`, of exactly the items that name it (exact bytes), and the snapshot drops it. A
// delete whose list cannot be written changes no item.
TEST_F(ServerCommands, DeletingAServerUnlinksTheItemsNamingIt) {
  // The two names differ in case only, so a comparison that ignores case would unlink the wrong
  // item below.
  ASSERT_TRUE(settings::write_servers(app, {quote_server("Alpha"), quote_server("alpha")}));
  ASSERT_TRUE(settings::write_import_servers(app, {import_server("Hist"), import_server("Other")}));
  use_servers("Alpha", "Hist");
  use_servers("alpha", "Other");
  use_servers("Alpha", "");
  use_servers("", "Hist");
  using Links = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;
  auto links = [this] {
    auto c = db();
    // The four items saved above get ids over 2, and the order by id returns them in the order
    // they were saved. The rows with lower ids were not made by this test.
    auto stmt = c.prepare("SELECT server_id, import_server_id FROM items WHERE id > 2 ORDER BY id");
    Links out;
    while (*stmt->step()) out.emplace_back(*stmt->read_optional_text(0), *stmt->read_optional_text(1));
    return out;
  };
  const auto none = std::optional<std::string>{};
  ASSERT_EQ(links(), (Links{{"Alpha", "Hist"}, {"alpha", "Other"}, {"Alpha", none}, {none, "Hist"}}));

  // Without a config folder the server list cannot be reached, so the delete has to fail before it
  // touches the items. Otherwise items would lose their link to a server that still exists.
  app.fail_folder(platform::Folder::config, "no home");
  auto refused = delete_server(app, "Alpha");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to resolve app config dir: no home");
  refused = delete_import_server(app, "Hist");
  ASSERT_FALSE(refused);
  EXPECT_EQ(links(), (Links{{"Alpha", "Hist"}, {"alpha", "Other"}, {"Alpha", none}, {none, "Hist"}}));
  // Points back at the real folder, so the deletes below find the lists written at the start.
  app.set_folder(platform::Folder::config, tmp.path() / "config");

  ASSERT_TRUE(delete_server(app, "Alpha"));
  // The first and third item lose their quote link. The import links stay, as does the link to
  // `alpha`.
  EXPECT_EQ(links(), (Links{{none, "Hist"}, {"alpha", "Other"}, {none, none}, {none, "Hist"}}));
  EXPECT_EQ(names_of(snapshot().quote_servers), (std::vector<std::string>{"alpha"}));
  ASSERT_TRUE(delete_import_server(app, "Hist"));
  EXPECT_EQ(links(), (Links{{none, none}, {"alpha", "Other"}, {none, none}, {none, none}}));
  EXPECT_EQ(names_of(snapshot().import_servers), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(names_of(list_servers(app)), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(names_of(list_import_servers(app)), (std::vector<std::string>{"Other"}));
}

// A server the items use stays in the snapshot when the shared list lacks it (a portfolio brought from
// another computer): the copy the file carries is kept.
TEST_F(ServerCommands, RefreshKeepsCarriedCopiesOfServersInUse) {
  // The shared lists hold neither of these names, so the file's snapshot is the one place their
  // settings can come from.
  use_servers("Carried", "Carried Import");
  {
    auto c = db();
    // Stands for a file made elsewhere. `Stale` is named by no item, so the next refresh must drop
    // it while `Carried` survives.
    ASSERT_TRUE(write_server_config_snapshot(c, {quote_server("Carried", "carried-url"), quote_server("Stale")},
                                             {import_server("Carried Import")}));
  }
  ASSERT_TRUE(save_server(app, quote_server("Local")));  // any refresh
  auto s = snapshot();
  // `Local` is missing as well: being in the shared list is not enough, an item has to name the
  // server.
  ASSERT_EQ(names_of(s.quote_servers), (std::vector<std::string>{"Carried"}));
  EXPECT_EQ(s.quote_servers[0].url, "carried-url");
  EXPECT_EQ(names_of(s.import_servers), (std::vector<std::string>{"Carried Import"}));

  // Once the shared list has the server, its copy is the one written.
  ASSERT_TRUE(save_server(app, quote_server("Carried", "shared-url")));
  s = snapshot();
  ASSERT_EQ(s.quote_servers.size(), 1u);
  EXPECT_EQ(s.quote_servers[0].url, "shared-url");
}

// Opening a file changes no server list: the file's servers the user lacks are offered for adding, and
// a newer copy of a server the user has (times as instants, none ahead of now) for replacing, with
// every field in which it differs.
TEST_F(ServerCommands, ApplyOnlyOffersUnknownServersAndNewerCopies) {
  // The cases below depend on this moment: a copy stamped one second later, 09:00:01, counts as
  // ahead of now and is not offered.
  pin_clock("2026-12-13T09:00:00Z");
  struct Case {
    std::optional<std::string> shared_time;
    std::optional<std::string> snapshot_time;
    bool offered;
  };
  const Case cases[] = {
      {"2026-08-01T08:00:00.000Z", "2026-09-01T08:00:00.000Z", true},
      {"2026-09-01T08:00:00.000Z", "2026-08-01T08:00:00.000Z", false},
      {"2026-09-01T08:00:00.000Z", "2026-09-01T08:00:00.000Z", false},
      {"2026-09-01T08:00:00.000Z", std::nullopt, false},
      {std::nullopt, "2026-01-01T00:00:00.000Z", true},
      // Ahead of now: never newer, however far.
      {"2026-09-01T08:00:00.000Z", "9999-12-31T23:59:59.999Z", false},
      {"2026-09-01T08:00:00.000Z", "2026-12-13T09:00:01.000Z", false},
      // Instants, not texts: 10:00+02:00 is 08:00Z, before 08:30Z; 07:00-02:00 is 09:00Z, after it.
      {"2026-09-01T08:30:00.000Z", "2026-09-01T10:00:00+02:00", false},
      {"2026-09-01T08:30:00.000Z", "2026-09-01T07:00:00-02:00", true},
      {"2026-09-01T08:30:00.000Z", "not a time", false},
      // Across Berlin's clock change (25 Oct 2026, 03:00 CEST -> 02:00 CET): 02:15+01:00 (01:15Z) came
      // after 02:30+02:00 (00:30Z), though its text sorts first.
      {"2026-10-25T02:30:00+02:00", "2026-10-25T02:15:00+01:00", true},
      {"2026-10-25T02:15:00+01:00", "2026-10-25T02:30:00+02:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snapshot_time.value_or("none"));
    app.clear_events();
    // Clears what the round before left pending, since an unanswered offer would show up in this
    // round's notice. It succeeds with nothing pending too, as in the first round.
    ASSERT_TRUE(resolve_portfolio_servers(app, false));
    ASSERT_TRUE(settings::write_servers(app, {quote_server("Srv", "shared", c.shared_time)}));
    {
      auto conn = db();
      ASSERT_TRUE(write_server_config_snapshot(conn, {quote_server("Srv", "snap", c.snapshot_time)}, {}));
    }
    apply_server_config_snapshot(app);
    auto list = list_servers(app);
    ASSERT_EQ(list.size(), 1u);
    // The list must still hold the user's copy and raise no event even when a replacement is
    // offered; applying a snapshot only prepares the question.
    EXPECT_EQ(list[0].url, "shared");
    EXPECT_EQ(reloads(), 0u);
    auto notice = take_portfolio_server_notice(app);
    EXPECT_TRUE(notice.added.empty());
    if (c.offered) {
      // Mind the order of values: the change itself gives the file's address first and the user's
      // second, while a difference gives the field, then the user's value, then the file's.
      EXPECT_EQ(notice.replacements,
                (std::vector<records::PortfolioServerChange>{
                    {records::ServerListKind::quote, "Srv", "snap", "shared", {{"url", "shared", "snap"}}}}));
    } else {
      EXPECT_TRUE(notice.replacements.empty());
    }
  }
  ASSERT_TRUE(resolve_portfolio_servers(app, false));
  app.clear_events();
  {
    auto conn = db();
    ASSERT_TRUE(
        write_server_config_snapshot(conn, {quote_server("New", "https://new.test/{symbol}")}, {import_server("Hist")}));
  }
  apply_server_config_snapshot(app);
  EXPECT_EQ(names_of(list_servers(app)), (std::vector<std::string>{"Srv"}));
  EXPECT_TRUE(list_import_servers(app).empty());
  EXPECT_EQ(reloads(), 0u);
  // An addition has no address on the user's side and no differences. Quote servers come before
  // import servers.
  const std::vector<records::PortfolioServerChange> offered_additions{
      {records::ServerListKind::quote, "New", "https://new.test/{symbol}", std::nullopt, {}},
      {records::ServerListKind::import_list, "Hist", "https://example.test/history/{symbol}", std::nullopt, {}}};
  EXPECT_EQ(take_portfolio_server_notice(app).added, offered_additions);
  // Offered until the user decides.
  EXPECT_EQ(take_portfolio_server_notice(app).added, offered_additions);
  ASSERT_TRUE(resolve_portfolio_servers(app, true));
  EXPECT_EQ(names_of(list_servers(app)), (std::vector<std::string>{"Srv", "New"}));
  EXPECT_EQ(names_of(list_import_servers(app)), (std::vector<std::string>{"Hist"}));
  // Both lists changed, yet one answer raises one event.
  EXPECT_EQ(reloads(), 1u);
  EXPECT_TRUE(take_portfolio_server_notice(app).added.empty());
}

// A replacement names every field that differs (the update time aside), each value as the user and
// the file have it; a file carrying more servers than a portfolio may bring along offers none.
TEST_F(ServerCommands, OffersNameEveryDifferingFieldAndTooManyServersAreRefused) {
  pin_clock("2026-12-13T09:00:00Z");
  auto mine = quote_server("Srv", "https://mine.test/{symbol}", "2026-01-01T00:00:00.000Z");
  // The update time differs as well and makes this copy the newer one, but it must not appear
  // among the differences.
  auto theirs = quote_server("Srv", "https://theirs.test/{symbol}", "2026-06-01T00:00:00.000Z");
  theirs.regex = "(?<price>.*)";
  theirs.js_rendered = true;
  ASSERT_TRUE(settings::write_servers(app, {mine}));
  {
    auto conn = db();
    ASSERT_TRUE(write_server_config_snapshot(conn, {theirs}, {}));
  }
  apply_server_config_snapshot(app);
  auto notice = take_portfolio_server_notice(app);
  ASSERT_EQ(notice.replacements.size(), 1u);
  // Values are compared as text: a flag reads `false` or `true`, and a regex the user never set
  // reads as empty. The fields carry their JSON names and come sorted here.
  EXPECT_EQ(notice.replacements[0].differences, (std::vector<records::ServerFieldDifference>{
                                                    {"jsRendered", "false", "true"},
                                                    {"regex", "", "(?<price>.*)"},
                                                    {"url", "https://mine.test/{symbol}", "https://theirs.test/{symbol}"}}));
  EXPECT_FALSE(notice.refused);
  ASSERT_TRUE(resolve_portfolio_servers(app, false));

  // Runs the limit itself and one more. The loop makes `count - 1` quote servers and the import
  // server `Hist` makes up the rest, so 500 is 499 plus 1: the limit covers both lists together.
  for (std::size_t count : {kMaxCarriedServers, kMaxCarriedServers + 1}) {
    SCOPED_TRACE(count);
    std::vector<QuoteServer> many;
    for (std::size_t i = 0; i + 1 < count; ++i) many.push_back(quote_server("S" + std::to_string(i)));
    {
      auto conn = db();
      ASSERT_TRUE(write_server_config_snapshot(conn, many, {import_server("Hist")}));
    }
    apply_server_config_snapshot(app);
    auto offer = take_portfolio_server_notice(app);
    if (count <= kMaxCarriedServers) {
      EXPECT_EQ(offer.added.size(), count);
      EXPECT_FALSE(offer.refused);
    } else {
      EXPECT_TRUE(offer.added.empty());
      EXPECT_EQ(offer.refused,
                "This portfolio file carries 501 servers, more than the 500 a portfolio can bring "
                "along. None of them were added or offered; your server lists are unchanged.");
      // Unlike an offer, which is repeated until answered, a refusal is gone after the first take.
      EXPECT_FALSE(take_portfolio_server_notice(app).refused) << "told once";
    }
    ASSERT_TRUE(resolve_portfolio_servers(app, true));
    // With 500 carried, the 499 accepted quote servers join the user's `Srv` and give 500 again.
    // With 501 there is no offer to accept, so `Srv` stays alone.
    EXPECT_EQ(list_servers(app).size(), count <= kMaxCarriedServers ? count : std::size_t{1})
        << "only an accepted offer changes the list";
    // Takes the accepted servers out again; otherwise the next round would find them already known
    // and have fewer to offer.
    ASSERT_TRUE(settings::write_servers(app, {mine}));
    ASSERT_TRUE(settings::write_import_servers(app, {}));
  }
}

// A list is bounded by its bytes too: servers with megabytes of text each are refused unread, so an
// open neither parses them nor holds them, while the same servers with less text are offered.
TEST_F(ServerCommands, ServerListsOfTooManyBytesAreRefused) {
  const auto mine = quote_server("Mine");
  ASSERT_TRUE(settings::write_servers(app, {mine}));
  // Three servers of a quarter of the limit come to three quarters of it, and three of a half to
  // one and a half times it. The few bytes of the other fields tip neither case.
  for (const std::size_t info_bytes : {kMaxCarriedServerBytes / 4, kMaxCarriedServerBytes / 2}) {
    SCOPED_TRACE(info_bytes);
    std::vector<QuoteServer> large;
    for (int i = 0; i < 3; ++i) {
      large.push_back(quote_server("Large" + std::to_string(i)));
      large.back().info = std::string(info_bytes, 'i');
    }
    {
      auto conn = db();
      // Writing sets no bound, so the oversized snapshot does get stored; the limit is applied on
      // reading.
      ASSERT_TRUE(write_server_config_snapshot(conn, large, {}));
    }
    const bool oversized = 3 * info_bytes > kMaxCarriedServerBytes;
    const auto read = snapshot();
    // The flag tells a list that was too large from one that is really empty, since both come back
    // without servers.
    EXPECT_EQ(read.oversized, oversized);
    EXPECT_EQ(read.quote_servers.size(), oversized ? 0u : 3u);

    apply_server_config_snapshot(app);
    const auto offer = take_portfolio_server_notice(app);
    if (oversized) {
      EXPECT_TRUE(offer.added.empty());
      EXPECT_EQ(offer.refused,
                "This portfolio file carries more than 4 MiB of servers, more than a portfolio can bring along. None "
                "of them were added or offered; your server lists are unchanged.");
    } else {
      EXPECT_EQ(offer.added.size(), 3u);
      EXPECT_FALSE(offer.refused);
    }
    // Declining keeps the list at `Mine`, so the second round starts from the same state.
    ASSERT_TRUE(resolve_portfolio_servers(app, false));
    EXPECT_EQ(names_of(list_servers(app)), std::vector<std::string>{"Mine"});
  }
}

// The offered copies take the user's servers' places only on the user's word; a decline changes
// nothing, and a later answer finds no offer left.
TEST_F(ServerCommands, OfferedCopiesReplaceOnlyWhenAccepted) {
  pin_clock("2026-12-13T09:00:00Z");
  // Declines first and accepts second; both lists are rewritten at the top of each round.
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    // `Other` has no counterpart in the file. It must keep its place after `Srv`, which shows that
    // an accepted copy is put where the old one stood.
    ASSERT_TRUE(settings::write_servers(
        app, {quote_server("Srv", "https://mine.test/{symbol}", "2026-01-01T00:00:00.000Z"), quote_server("Other")}));
    ASSERT_TRUE(settings::write_import_servers(app, {import_server("Hist", "2026-01-01T00:00:00.000Z")}));
    auto theirs = import_server("Hist", "2026-06-01T00:00:00.000Z");
    theirs.url = "https://theirs.test/history/{symbol}";
    {
      auto conn = db();
      ASSERT_TRUE(write_server_config_snapshot(
          conn, {quote_server("Srv", "https://theirs.test/{symbol}", "2026-06-01T00:00:00.000Z")}, {theirs}));
    }
    apply_server_config_snapshot(app);
    // One replacement for the quote list and one for the import list.
    ASSERT_EQ(take_portfolio_server_notice(app).replacements.size(), 2u);
    app.clear_events();
    ASSERT_TRUE(resolve_portfolio_servers(app, accept));
    auto quotes = list_servers(app);
    ASSERT_EQ(names_of(quotes), (std::vector<std::string>{"Srv", "Other"}));
    EXPECT_EQ(quotes[0].url, accept ? "https://theirs.test/{symbol}" : "https://mine.test/{symbol}");
    EXPECT_EQ(list_import_servers(app)[0].url,
              accept ? "https://theirs.test/history/{symbol}" : "https://example.test/history/{symbol}");
    EXPECT_EQ(reloads(), accept ? 1u : 0u);
    EXPECT_TRUE(take_portfolio_server_notice(app).replacements.empty());
    // Puts the user's address back, so an offer that outlived its answer would show itself when
    // the late yes below changes it.
    ASSERT_TRUE(settings::write_servers(app, {quote_server("Srv", "https://mine.test/{symbol}")}));
    ASSERT_TRUE(resolve_portfolio_servers(app, true));
    EXPECT_EQ(list_servers(app)[0].url, "https://mine.test/{symbol}");
  }
}

class ServerListWriters : public OpsTest {};

// Saves from two threads at once must not lose each other's servers (each save reads, changes and
// writes the whole list).
TEST_F(ServerListWriters, ConcurrentSavesKeepEveryServer) {
  // The assertion returns from the lambda, so a failed save ends that thread's loop and the
  // missing names show up below. The prefixes differ, so no save replaces an entry of the other
  // thread.
  auto save_many = [this](const std::string& prefix) {
    for (int i = 0; i < 25; ++i) {
      records::QuoteServer s;
      s.name = prefix + std::to_string(i);
      s.url = "http://127.0.0.1:9/{symbol}";
      s.number_format = "en-US";
      auto r = save_server(app, s);
      ASSERT_TRUE(r) << r.error();
    }
  };
  std::thread a(save_many, "a");
  std::thread b(save_many, "b");
  // Both threads must be done before the list is read, or saves still under way would look like
  // lost ones.
  a.join();
  b.join();
  // The threads interleave differently on each run, so the check asks for the 50 names and not for
  // their order.
  std::set<std::string> names;
  for (const auto& s : list_servers(app)) names.insert(s.name);
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(names.count(prefix + std::to_string(i))) << prefix << i;
}

}  // namespace
}  // namespace zentrova::portfolio
