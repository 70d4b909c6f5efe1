/*
 * Builds two synthetic HTML pages as strings, whose content depends on nothing but loop counters
 * and, for the first, the requested size, so repeated runs parse the same bytes. Both functions
 * append filler rows in a loop until a size is reached and only then add the price element, so a
 * parser has to get through the bulk before it finds the price. The first page uses German number
 * formats and shared class names, the second US formats and plainer markup.
 */
#pragma once
// The quote pages the extraction benchmarks parse; the HTML parser's tests check that the fast parse
// path takes them.
#include <string>

namespace zentrova::bench {

// A page shaped like an exchange's quote page: head with styles and scripts, navigation, several quote
// tables whose rows carry many classes, news lists, a footer, and one price element near the end.
inline std::string orderbook_page(std::size_t target_bytes) {
  std::string page = R"(<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Orderbuch</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/css/site.css"><link rel="preload" href="/fonts/a.woff2" as="font">
<style>.quote-table td{padding:2px 4px}.up{color:green}.down{color:red}.hidden{display:none}</style>
<script>window.dataLayer = window.dataLayer || []; function gtag(){dataLayer.push(arguments);}</script>
</head><body class="page page-orderbook theme-light">
<header class="site-header"><nav class="main-nav"><ul class="nav-list">)";
  for (int i = 0; i < 60; ++i) {
    page += "<li class=\"nav-item nav-item-" + std::to_string(i) + "\"><a class=\"nav-link\" href=\"/section/" +
            std::to_string(i) + "\">Bereich " + std::to_string(i) + "</a></li>";
  }
  page += "</ul></nav></header>\n<main id=\"content\" class=\"content container\">\n";
  int table = 0;
  // The subtraction is unsigned, so target_bytes has to be at least 8000. The size is tested only
  // between whole sections of 40 rows and 8 news entries, so the page ends near the target, not
  // exactly on it.
  while (page.size() < target_bytes - 8000) {
    page += "<section class=\"box quotes-box\"><h2 class=\"box-title\">Liste " + std::to_string(table) +
            "</h2>\n<table class=\"quote-table table table-striped sortable\"><thead><tr>"
            "<th class=\"col-name\">Name</th><th class=\"col-isin\">ISIN</th><th class=\"col-bid num\">Bid</th>"
            "<th class=\"col-ask num\">Ask</th><th class=\"col-chg num\">+/-</th><th class=\"col-time\">Zeit</th>"
            "</tr></thead><tbody>\n";
    for (int r = 0; r < 40; ++r) {
      // Numbering runs on across tables, which keeps the ids distinct: row 5 of table 2 is 85.
      const std::string n = std::to_string(table * 40 + r);
      const bool up = (r % 3) != 0;
      // Row 17 of a table, for example, is odd and up, with bid 1.234,57, ask 1.234,67, change
      // +0,47 and time 17:35:07.
      page += "<tr class=\"row " + std::string(r % 2 ? "odd" : "even") + " instrument instrument-" + n +
              (up ? " up" : " down") + "\" data-id=\"" + n + "\"><td class=\"col-name\"><a href=\"/q/DE000" + n +
              "\" title=\"Aktie " + n + "\">Aktie &amp; Co. " + n + "</a></td><td class=\"col-isin mono\">DE000" + n +
              "</td><td class=\"col-bid num\">1.234,5" + std::to_string(r % 10) + "</td><td class=\"col-ask num\">1.234,6" +
              std::to_string(r % 10) + "</td><td class=\"col-chg num " + (up ? "up" : "down") + "\">" + (up ? "+" : "-") +
              "0,4" + std::to_string(r % 10) + "&nbsp;%</td><td class=\"col-time\">17:3" + std::to_string(r % 6) + ":0" +
              std::to_string(r % 10) + "</td></tr>\n";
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
  // The class last-price-value occurs nowhere else on the page, while up is also on many table
  // rows, so a selector for up alone would hit a row first.
  page += R"(<section class="box orderbook"><table class="orderbook-table"><tr><th>Bid</th><th>Ask</th></tr>
<tr><td id="bid" class="num bid">165,42</td><td id="ask" class="num ask">165,58</td></tr></table>
<div class="price-box last-price"><span class="label">Letzter</span> <span class="last-price-value v-tick-flash up">165,50</span></div>
</section></main>
<footer class="site-footer"><p class="legal">Alle Angaben ohne Gewähr.</p></footer>
<script src="/js/app.js" defer></script>
</body></html>)";
  return page;
}

// ~300 KB of table rows around one price element (no doctype: a quirks-mode page), whose price
// element reads "Last: 4,321.75 EUR".
inline std::string table_page() {
  std::string page = "<html><head><title>Quote</title></head><body><table>";
  int row = 0;
  while (page.size() < 300 * 1024) {
    // Cell values stay between 1,234.50 and 1,234.59, so a price taken from a row by mistake
    // cannot pass for the 4,321.75 of the price element.
    page += "<tr class=\"row r" + std::to_string(row % 7) + "\"><td>Name " + std::to_string(row) +
            "</td><td class=\"num\">1,234.5" + std::to_string(row % 10) + "</td><td><a href=\"/x/" + std::to_string(row) +
            "\">details</a></td></tr>\n";
    ++row;
  }
  page += "</table><div class=\"quote-box\"><span class=\"price-now\"> Last: 4,321.75 EUR </span></div></body></html>";
  return page;
}

}  // namespace zentrova::bench
