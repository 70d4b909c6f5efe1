#include "extract/page_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "extract/css_select.h"

namespace zentrova::extract {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// n nested <div> elements around a price, closed or left open.
std::string nested_divs(std::size_t n, bool closed) {
  return "<html><body>" + repeat("<div>", n) + "<span id=p>12.5</span>" + (closed ? repeat("</div>", n) : "") +
         "</body></html>";
}

// The depth is that of the tree the parser builds: what a browser keeps shallow passes, markup that
// a scan of the text would misread (a <title> inside svg holds elements, "</<" starts a bogus comment
// that ends at the first '>') is measured as it is built.
TEST(PageLimits, NestingDepthOfTheBuiltTree) {
  struct Case {
    const char* name;
    std::string html;
    bool deeper;
  } const cases[] = {
      {"at the limit", nested_divs(997, true), false},  // html, body, 997 divs and the span
      {"one beyond", nested_divs(998, true), true},
      {"left open", nested_divs(5000, false), true},
      {"siblings", repeat("<div><b>x</b></div>", 5000), false},
      {"implied ends",
       "<ul>" + repeat("<li>a<p>b", 3000) + "</ul><dl>" + repeat("<dt>e<dd>f", 3000) + "</dl>" +
           repeat("<table><tr><td>c<tr><td>d</table>", 500),
       false},
      {"implied ends a scan misreads", repeat("<p>a<li>b<dt>e<dd>f", 3000), true},  // each <li> opens in the <dd>
      {"void elements", repeat("<br><img src=x><input value='>'><meta charset=utf-8>", 3000), false},
      {"svg paths", "<svg>" + repeat("<path d='M0 0'/>", 3000) + "</svg>", false},
      {"self-closed div opens", repeat("<div/>", 2000), true},
      {"stray end tags close nothing", repeat("<div></span>", 2000), true},
      {"upper case", repeat("<DIV>", 600) + repeat("</div>", 600) + repeat("<div>", 600), false},
      {"quoted '>' in an attribute", repeat("<div title='a>b'>", 2000), true},
      {"tags in a script", "<script>" + repeat("<div>", 5000) + "</script>", false},
      {"tags in a comment", "<!--" + repeat("<div>", 5000) + "-->", false},
      {"short comment ends at once", "<!-->" + repeat("<div>", 5000) + "-->", true},
      {"title inside svg", "<svg><title>" + repeat("<div>", 5000), true},
      {"bogus comment ends at '>'", "</<!--x>" + repeat("<div>", 5000) + "-->", true},
      {"a template's contents", "<template>" + repeat("<div>", 5000) + "</template>", true},
      {"tables", repeat("<table><tr><td>", 400), true},
  };
  for (const std::string_view path : {"", "\r"}) {
    SCOPED_TRACE(path.empty() ? "fast path first" : "full parser");
    for (const auto& c : cases) {
      auto parsed = HtmlDocument::parse(std::string(path) + c.html, ParseLimits{});
      if (c.deeper) {
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error(), "Page nests too deeply (more than 1000 levels)") << c.name;
      } else {
        EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      }
    }
  }
}

// Every limit ends the parse with its text, on both of the parser's paths (a clean page goes the
// fast way; a carriage return sends it to the full HTML5 parser).
TEST(PageLimits, ParseStopsAtEveryLimit) {
  for (const std::string_view path : {"", "\r"}) {
    SCOPED_TRACE(path.empty() ? "fast path" : "full parser");
    const std::string dense = std::string(path) + "<html><body>" + repeat("<a href=x>1</a>", 100000) + "</body></html>";
    const std::string small = std::string(path) + nested_divs(20, true);

    ParseLimits open;
    auto ok = HtmlDocument::parse(small, open);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    auto price = compile_selector("#p");
    ASSERT_TRUE(price.has_value());
    EXPECT_EQ(element_text(select_first(*price, ok->document())), "12.5");

    auto deep = HtmlDocument::parse(std::string(path) + nested_divs(5000, false), open);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "Page nests too deeply (more than 1000 levels)");

    ParseLimits tight;
    tight.max_tree_bytes = std::size_t{1} << 20;
    auto large = HtmlDocument::parse(dense, tight);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error(), "Page too large to parse (its document needs more than 1 MiB)");
    EXPECT_TRUE(HtmlDocument::parse(dense, open).has_value());

    std::atomic<bool> cancel{true};
    ParseLimits cancelled;
    cancelled.cancelled = &cancel;
    auto stopped = HtmlDocument::parse(small, cancelled);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "Cancelled");

    ParseLimits late;
    late.deadline = std::chrono::steady_clock::now() - 1ms;
    auto timed_out = HtmlDocument::parse(small, late);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error(), "Extraction stopped: the page took longer than its time limit");
  }
}

// A page that would keep the full parser busy for minutes (its cost grows with the square of the
// nesting depth) stops in the middle of the parse at the deadline, or when the cancel flag is set
// from another thread. The depth limit is lifted so that the page reaches the parser.
TEST(PageLimits, SlowParseStopsMidway) {
  const std::string page = "\r" + nested_divs(200000, false);
  ParseLimits by_time;
  by_time.max_depth = page.size();
  by_time.deadline = std::chrono::steady_clock::now() + 200ms;
  auto timed_out = HtmlDocument::parse(page, by_time);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), "Extraction stopped: the page took longer than its time limit");

  std::atomic<bool> cancel{false};
  ParseLimits by_flag;
  by_flag.max_depth = page.size();
  by_flag.cancelled = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto cancelled = HtmlDocument::parse(page, by_flag);
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Cancelled");
}

}  // namespace
}  // namespace zentrova::extract
