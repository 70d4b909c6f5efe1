// Parsing a quote page and finding the price element: the HTML half of a quote extraction.
// Prints the time per parse + select (the figure with a target: under 5 ms for a ~300 KB page), and the
// two halves measured separately in the same run; then selection on three hostile page shapes.
#include <chrono>
#include <cstdio>
#include <string>

#include "quotes/css_select.h"

namespace {

using namespace zentrova::quotes;
using Clock = std::chrono::steady_clock;

// A page shaped like an exchange's quote page: head with styles and scripts, navigation, several quote
// tables whose rows carry many classes, news lists, a footer, and one price element near the end.
std::string build_page(std::size_t target_bytes) {
  std::string page = R"(<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Orderbuch</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/css/site.css"><link rel="preload" href="/fonts/a.woff2" as="font">
<style>.quote-table td{padding:2px 4px}.up{color:green}.down{color:red}.hidden{display:none}</style>
<script>window.dataLayer = window.dataLayer || []; function gtag(){dataLayer.push(arguments);}</script>
</head><body class="page page-orderbook theme-light">
<header class="site-header"><nav class="main-nav"><ul class="nav-list">)";
  for (int i = 0; i < 60; ++i) {
    page += "<li class=\"nav-item nav-item-" + std::to_string(i) +
            "\"><a class=\"nav-link\" href=\"/section/" + std::to_string(i) + "\">Bereich " +
            std::to_string(i) + "</a></li>";
  }
  page += "</ul></nav></header>\n<main id=\"content\" class=\"content container\">\n";
  int table = 0;
  while (page.size() < target_bytes - 8000) {
    page +=
        "<section class=\"box quotes-box\"><h2 class=\"box-title\">Liste " + std::to_string(table) +
        "</h2>\n<table class=\"quote-table table table-striped sortable\"><thead><tr>"
        "<th class=\"col-name\">Name</th><th class=\"col-isin\">ISIN</th><th class=\"col-bid num\">Bid</th>"
        "<th class=\"col-ask num\">Ask</th><th class=\"col-chg num\">+/-</th><th class=\"col-time\">Zeit</th>"
        "</tr></thead><tbody>\n";
    for (int r = 0; r < 40; ++r) {
      const std::string n = std::to_string(table * 40 + r);
      const bool up = (r % 3) != 0;
      page += "<tr class=\"row " + std::string(r % 2 ? "odd" : "even") + " instrument instrument-" + n +
              (up ? " up" : " down") + "\" data-id=\"" + n + "\"><td class=\"col-name\"><a href=\"/q/DE000" +
              n + "\" title=\"Aktie " + n + "\">Aktie &amp; Co. " + n +
              "</a></td><td class=\"col-isin mono\">DE000" + n + "</td><td class=\"col-bid num\">1.234,5" +
              std::to_string(r % 10) + "</td><td class=\"col-ask num\">1.234,6" + std::to_string(r % 10) +
              "</td><td class=\"col-chg num " + (up ? "up" : "down") + "\">" + (up ? "+" : "-") + "0,4" +
              std::to_string(r % 10) + "&nbsp;%</td><td class=\"col-time\">17:3" + std::to_string(r % 6) +
              ":0" + std::to_string(r % 10) + "</td></tr>\n";
    }
    page += "</tbody></table>\n<ul class=\"news-list\">";
    for (int k = 0; k < 8; ++k) {
      page +=
          "<li class=\"news-item\"><span class=\"news-date\">25.09.</span> <a class=\"news-link\" "
          "href=\"/n/" +
          std::to_string(table * 8 + k) + "\">Meldung zum Markt, Teil " + std::to_string(k) + "</a></li>";
    }
    page += "</ul></section>\n";
    ++table;
  }
  page += R"(<section class="box orderbook"><table class="orderbook-table"><tr><th>Bid</th><th>Ask</th></tr>
<tr><td id="bid" class="num bid">165,42</td><td id="ask" class="num ask">165,58</td></tr></table>
<div class="price-box last-price"><span class="label">Letzter</span> <span class="last-price-value v-tick-flash up">165,50</span></div>
</section></main>
<footer class="site-footer"><p class="legal">Alle Angaben ohne Gewähr.</p></footer>
<script src="/js/app.js" defer></script>
</body></html>)";
  return page;
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string page = build_page(300 * 1024);
  const char* kSelector = ".last-price-value";
  constexpr int kRounds = 40;

  std::size_t sink = 0;
  for (int i = 0; i < 3; ++i) {  // warm-up
    const HtmlDocument doc(page);
    sink += doc.document() != nullptr;
  }

  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    const auto selector = compile_selector(kSelector);
    const HtmlDocument doc(page);
    const GumboNode* found = selector ? select_first(*selector, doc.document()) : nullptr;
    if (found == nullptr) {
      std::fprintf(stderr, "price element not found\n");
      return 1;
    }
    sink += element_text(found).size();
  }
  const double both = micros_since(start) / kRounds;

  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    const HtmlDocument doc(page);
    sink += doc.document() != nullptr;
  }
  const double parse = micros_since(start) / kRounds;

  const HtmlDocument doc(page);
  const auto selector = compile_selector(kSelector);
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) sink += select_first(*selector, doc.document()) != nullptr;
  const double select = micros_since(start) / kRounds;

  std::printf("html_page_bytes: %zu bytes\n", page.size());
  std::printf("html_parse_select_us: %.0f us\n", both);
  std::printf("html_parse_us: %.0f us\n", parse);
  std::printf("html_select_us: %.1f us\n", select);

  // Selection on hostile pages, where a naive matcher takes time in the square of the page: a family
  // of 100,000 siblings under a position selector that never matches, and 20,000 nested elements
  // under a descendant selector whose left part never matches.
  struct Hostile {
    const char* name;
    std::string page;
    const char* selector;
  };
  std::string wide = "<body><div>";
  for (int i = 0; i < 100'000; ++i) wide += "<p>x</p>";
  std::string deep = "<body>";
  for (int i = 0; i < 20'000; ++i) deep += "<div>";
  const Hostile hostile[] = {{"wide_nth_child", wide, "p:nth-child(0)"},
                             {"wide_later_sibling", wide, ".x ~ p"},
                             {"deep_descendant", deep, ".x div"}};
  for (const Hostile& h : hostile) {
    const HtmlDocument hostile_doc(h.page);
    const auto hostile_selector = compile_selector(h.selector);
    start = Clock::now();
    sink += select_first(*hostile_selector, hostile_doc.document()) == nullptr;
    std::printf("html_select_hostile_%s_ms: %.1f ms\n", h.name, micros_since(start) / 1000.0);
  }
  return sink == 0 ? 1 : 0;
}
