// The help's configuration examples are configurations this program reads: each quote-server example
// is a valid server and finds the price in an answer of the kind it describes, and each history
// example is a valid history block. A reader who copies one gets a working server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "appinfo/app_info.h"
#include "quotes/historical_rows.h"
#include "quotes/quote_extract.h"
#include "records/json_form.h"
#include "records/server_records.h"
#include "shell/menu_model.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

using zentrova::testing::ScopedTz;

// The ```json blocks of the help text, in order.
std::vector<std::string> json_blocks(std::string_view text) {
  std::vector<std::string> blocks;
  const std::string_view open = "```json\n";
  for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    at += open.size();
    const auto end = text.find("```", at);
    if (end == std::string_view::npos) break;
    blocks.emplace_back(text.substr(at, end - at));
    at = end + 3;
  }
  return blocks;
}

TEST(HelpExamples, QuoteServersReadAndFindThePrice) {
  struct Case {
    std::string name, body;
    double price;
  };
  const std::vector<Case> cases = {
      {"Example HTML", R"(<html><body><p>Acme <span class="last-price">1,234.56</span> USD</p></body></html>)", 1234.56},
      {"Example JSON", R"({"quote": {"last": 98.25, "volume": 1200}})", 98.25},
      {"Example Text", "Name: Acme\nLast: 1.234,56\nChange: +0,4 %\n", 1234.56},
  };
  std::vector<records::QuoteServer> servers;
  for (const auto& block : json_blocks(appinfo::help_text())) {
    if (block.find("\"selectorMode\"") == std::string::npos) continue;
    auto server = records::from_text<records::QuoteServer>(block);
    ASSERT_TRUE(server.has_value()) << server.error() << "\n" << block;
    servers.push_back(*server);
  }
  ASSERT_EQ(servers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(servers[i].name, cases[i].name);
    const auto out = quotes::extract_quote_fields(cases[i].body, servers[i]);
    EXPECT_FALSE(out.error.has_value()) << cases[i].name << ": " << out.error.value_or("");
    EXPECT_EQ(out.price, cases[i].price) << cases[i].name;
  }
}

// The history examples are import servers that read the answers the help shows (the CSV answer as
// printed, a JSON answer of the shape the JSONPath expressions name).
TEST(HelpExamples, ImportServersReadTheirAnswers) {
  ScopedTz tz("Europe/Berlin");
  const std::string help(appinfo::help_text());
  const std::string answer_intro = "The answer of such a server looks like this:\n\n```text\n";
  const auto at = help.find(answer_intro);
  ASSERT_NE(at, std::string::npos);
  const auto from = at + answer_intro.size();
  const std::string csv_answer = help.substr(from, help.find("```", from) - from);
  const std::string json_answer = R"({"rows":[{"t":"2026-03-30","close":102.45},{"t":"2026-03-31","close":"102.90"}]})";
  std::vector<records::ImportServer> servers;
  for (const auto& block : json_blocks(help)) {
    if (block.find("\"priceField\"") == std::string::npos) continue;
    auto server = records::from_text<records::ImportServer>(block);
    ASSERT_TRUE(server.has_value()) << server.error() << "\n" << block;
    servers.push_back(*server);
  }
  ASSERT_EQ(servers.size(), 2u);
  for (const auto& server : servers) {
    SCOPED_TRACE(server.name);
    auto rows = quotes::parse_historical_rows(server.format == "csv" ? csv_answer : json_answer, server);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    // A bare date stands for 20:00 local time: 18:00 UTC in Berlin's summer time.
    EXPECT_EQ((*rows)[0].timestamp, "2026-03-30T18:00:00+00:00");
    EXPECT_EQ((*rows)[0].price, 102.45);
    EXPECT_EQ((*rows)[1].price, 102.9);
  }
}

// Every menu path the help names in bold ("**File > Open Portfolio...**") is an item of the menu bar,
// the help's menu structure lists the menus as they are, and no menu item carries a shortcut (the
// help says the Edit items' are the only ones, and those are the platform's).
TEST(HelpMenus, EveryMenuPathTheHelpNamesExists) {
  const std::string help(appinfo::help_text());
  const auto model = build_app_menu_model({"/home/me/Depot.ztvdb"});
  const std::map<std::string, std::string> predefined = {{"undo", "Undo"}, {"redo", "Redo"},   {"cut", "Cut"},
                                                         {"copy", "Copy"}, {"paste", "Paste"}, {"select_all", "Select All"}};
  auto label_of = [&](const platform::MenuItem& item) {
    return item.kind == platform::MenuItem::Kind::predefined ? predefined.at(item.id) : item.label;
  };
  auto find_path = [&](const std::vector<std::string>& path) {
    const std::vector<platform::MenuItem>* level = &model.menus;
    for (const auto& part : path) {
      auto it = std::find_if(level->begin(), level->end(), [&](const auto& item) { return label_of(item) == part; });
      if (it == level->end()) return false;
      level = &it->children;
    }
    return true;
  };
  int paths = 0;
  const std::regex bold(R"(\*\*([^*]+ > [^*]+)\*\*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), bold); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> parts;
    std::string text = (*it)[1];
    for (std::size_t at; (at = text.find(" > ")) != std::string::npos; text.erase(0, at + 3))
      parts.push_back(text.substr(0, at));
    parts.push_back(text);
    EXPECT_TRUE(find_path(parts)) << "the help names a menu path the menu bar does not have: " << (*it)[0];
    ++paths;
  }
  EXPECT_GT(paths, 0);

  // "- **File**: New Portfolio, Open Portfolio..., Open Recent, ...; Import Quotes CSV..., ..."
  const std::regex structure(R"(\n- \*\*([^*]+)\*\*: ([^\n]+)(?=\n))");
  const auto start = help.find("### Menu Structure");
  ASSERT_NE(start, std::string::npos);
  const std::string section = help.substr(start, help.find("### ", start + 4) - start);
  std::vector<std::string> menus;
  for (auto it = std::sregex_iterator(section.begin(), section.end(), structure); it != std::sregex_iterator(); ++it) {
    menus.push_back((*it)[1]);
    std::string listed = (*it)[2];
    if (listed.ends_with('.') && !listed.ends_with("...")) listed.pop_back();  // the sentence's full stop
    std::replace(listed.begin(), listed.end(), ';', ',');
    std::vector<std::string> names;
    for (std::size_t at; (at = listed.find(", ")) != std::string::npos; listed.erase(0, at + 2))
      names.push_back(listed.substr(0, at));
    names.push_back(listed);
    auto menu = std::find_if(model.menus.begin(), model.menus.end(), [&](const auto& m) { return m.label == menus.back(); });
    ASSERT_NE(menu, model.menus.end()) << menus.back();
    std::vector<std::string> actual;
    for (const auto& child : menu->children) {
      if (child.kind != platform::MenuItem::Kind::separator) actual.push_back(label_of(child));
    }
    EXPECT_EQ(names, actual) << "the help's list of the " << menus.back() << " menu";
  }
  std::vector<std::string> actual_menus;
  for (const auto& m : model.menus) actual_menus.push_back(m.label);
  EXPECT_EQ(menus, actual_menus);

  std::function<void(const std::vector<platform::MenuItem>&)> no_accelerators = [&](const auto& items) {
    for (const auto& item : items) {
      EXPECT_FALSE(item.accelerator.has_value()) << item.label << " has a shortcut the help does not name";
      no_accelerators(item.children);
    }
  };
  no_accelerators(model.menus);
}

// The shortcuts the help lists for text fields are the Edit menu's standard items, which act on the
// focused text; the page's own keys are tried in the window by renderer/e2e/help-shortcuts.test.mjs.
TEST(HelpMenus, TextFieldShortcutsAreTheEditMenusItems) {
  const std::string help(appinfo::help_text());
  const std::map<std::string, std::string> expected = {
      {"Ctrl+Z / Ctrl+Shift+Z", "undo redo"}, {"Ctrl+X / Ctrl+C / Ctrl+V", "cut copy paste"}, {"Ctrl+A", "select_all"}};
  const std::regex row(R"(\n\| ([^|]+) \| text fields \| [^|]+ \|)");
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string keys = (*it)[1];
    ASSERT_TRUE(expected.contains(keys)) << "a text-field shortcut the Edit menu does not carry: " << keys;
    seen.insert(keys);
  }
  EXPECT_EQ(seen.size(), expected.size());
  const auto model = build_app_menu_model({});
  const auto& edit = model.menus.at(2);
  ASSERT_EQ(edit.label, "Edit");
  std::string ids;
  for (const auto& child : edit.children) {
    if (child.kind == platform::MenuItem::Kind::predefined) ids += (ids.empty() ? "" : " ") + child.id;
  }
  EXPECT_EQ(ids, "undo redo cut copy paste select_all");
}

}  // namespace
}  // namespace zentrova::shell
