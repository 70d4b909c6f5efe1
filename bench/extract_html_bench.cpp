// Parsing a quote page and finding the price element: the HTML half of a quote extraction.
// Prints the time per parse + select (the figure with a target: under 5 ms for a ~300 KB page), and the
// two halves measured separately in the same run; then selection on three hostile page shapes.
#include <chrono>
#include <cstdio>
#include <string>

#include "extract/css_select.h"
#include "quote_pages.h"

namespace {

using namespace zentrova::extract;
using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string page = zentrova::bench::orderbook_page(300 * 1024);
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
