/*
 * Compares the trees of the fast HTML parser with those gumbo builds from the same input. The
 * inputs are benchmark pages, raw strings cut out of the quote tests, hand-written snippets and
 * random documents, and they all go through check_against_gumbo. That helper treats a refusal as a
 * valid answer and returns it, so each test decides how many or which inputs must be accepted. A
 * wrong tree fails the test wherever it turns up.
 */
#include "extract/html_fast_parse.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../bench/quote_pages.h"
#include "extract/css_select.h"
#include "support/html_tree_dump.h"

namespace zentrova::extract {
namespace {

using testing::describe;
using testing::gumbo_tree;

// Memory for one fast parse, freed with the arena.
class TestArena {
 public:
  // A static function with an untyped self pointer, so it can be passed as a plain callback next
  // to the arena's address.
  static void* allocate(void* self, std::size_t size) {
    auto& blocks = static_cast<TestArena*>(self)->m_blocks;
    // Rounds the size up to whole max_align_t units, which keeps the block aligned for ordinary
    // types, and adds one so that a request for zero bytes still gets memory. With 16-byte units,
    // 20 bytes become 2 + 1 = 3 units.
    blocks.emplace_back(new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1]);
    return blocks.back().get();
  }

 private:
  // Growing the vector moves the owning pointers but not the blocks, so addresses already handed
  // out stay valid until the arena is destroyed.
  std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
};

// Parses `html` on the fast path and, when it accepts, checks its tree against gumbo's. Returns
// whether the fast path accepted.
bool check_against_gumbo(const std::string& html) {
  // The nodes live in this arena, so it must outlast every use of the tree below.
  TestArena arena;
  const std::optional<FastTree> tree = fast_parse_html(html, &TestArena::allocate, &arena);
  // A refusal ends the check before any comparison; callers that expect acceptance have to test
  // the returned value.
  if (!tree) return false;
  const std::string fast = describe(tree->document);
  const std::string reference = gumbo_tree(html);
  EXPECT_EQ(fast, reference) << "input:\n" << html;
  const GumboVector& top = tree->document->v.document.children;
  const GumboNode* html_element = nullptr;
  // The document's children can include comments before and after the html element, so the element
  // is searched for by type and not taken by position.
  for (unsigned i = 0; i < top.length; ++i) {
    const auto* n = static_cast<const GumboNode*>(top.data[i]);
    if (n->type == GUMBO_NODE_ELEMENT) html_element = n;
  }
  // The root must be the very node that hangs in the document, not just an equal one, hence the
  // pointer comparison.
  EXPECT_EQ(tree->root, html_element) << "input:\n" << html;
  return true;
}

TEST(HtmlFastParse, TakesTheBenchmarkPagesAndBuildsGumbosTree) {
  const std::string pages[] = {bench::orderbook_page(300 * 1024), bench::table_page()};
  for (const std::string& page : pages) {
    EXPECT_TRUE(check_against_gumbo(page)) << page.substr(0, 200);
  }
  // The document built on the fast path answers like gumbo's.
  const HtmlDocument doc(pages[1]);
  // Stops the test on null, since the next line dereferences the pointer.
  ASSERT_NE(doc.root_element(), nullptr);
  EXPECT_EQ(doc.root_element()->v.element.tag, GUMBO_TAG_HTML);
  const auto selector = compile_selector(".price-now");
  ASSERT_TRUE(selector.has_value());
  EXPECT_EQ(element_text(select_first(*selector, doc.document())), "Last: 4,321.75 EUR");
}

// Every raw string of the quote tests (pages, snippets, and texts that are no HTML at all).
TEST(HtmlFastParse, QuoteTestTextsBuildGumbosTree) {
  // ZENTROVA_SOURCE_DIR has to be defined by the build; the test reads the sources from disk when
  // it runs.
  const std::filesystem::path dir = std::filesystem::path(ZENTROVA_SOURCE_DIR) / "tests" / "quotes";
  std::size_t texts = 0;
  std::size_t accepted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string source = buffer.str();
    // The search resumes just after the R and quote, also when the body skips a candidate with
    // continue, so it always moves forward.
    for (std::size_t at = source.find("R\""); at != std::string::npos; at = source.find("R\"", at + 2)) {
      const std::size_t open = source.find('(', at);
      // A raw string delimiter has at most 16 characters, and the R and quote add two. A
      // parenthesis farther away than 18 belongs to something else.
      if (open == std::string::npos || open - at > 18) continue;
      // Rebuilds the closing sequence from the delimiter: R"html( has its parenthesis 6 places on,
      // the 4 characters in between are html, and the string ends at )html".
      const std::string close = ")" + source.substr(at + 2, open - at - 2) + "\"";
      const std::size_t end = source.find(close, open);
      if (end == std::string::npos) continue;
      ++texts;
      accepted += check_against_gumbo(source.substr(open + 1, end - open - 1));
    }
  }
  // Lower bounds keep the test from passing without work, for example when the scan finds no
  // strings or the parser refuses nearly all of them.
  EXPECT_GT(texts, 20u);
  EXPECT_GT(accepted, 5u);
}

TEST(HtmlFastParse, TrickySnippetsAreTakenOnlyWhenTheTreeIsCertain) {
  struct Case {
    const char* html;
    bool accepted;
  };
  // For accepted snippets the tree is also compared with gumbo's; for the others only the refusal
  // is checked. The paragraph followed by a table appears with and without a doctype because
  // quirks mode keeps the table inside the paragraph, while no-quirks mode closes the paragraph
  // first. In attribute values, &copy followed by an equals sign is plain text, but the same name
  // at the end of the value is refused.
  const Case cases[] = {
      // Implied elements and end tags.
      {"", true},
      {"x", true},
      {"<table><tr><td>a</td></tr></table>", true},
      {"<table>\n<tr><td>a<td>b\n<tr><td>c</table>", true},
      {"<table><thead><tr><th>h</thead><tbody><tr><td>x</tbody></table>", true},
      {"<table><td>x</td></table>", false},
      {"<table>x<tr><td>a</table>", false},
      {"<table><tr><td><table><tr><td>in</table>after</td></tr></table>", true},
      {"<p>one<p>two<div>three</div>", true},
      {"<ul><li>a<li>b<li><p>c</ul>", true},
      {"<dl><dt>t<dd>d<dt>u</dl>", true},
      {"<li><span>a<li>b", false},
      // Found by the fuzz target: <main> is not special to gumbo, so the second item closes the
      // first around the <main>; a misnesting the fast path leaves to gumbo.
      {"<dd>a<main>b<dd>c", false},
      {"<ul><li>a<main>b<li>c</ul>", false},
      {"<div><p>x</div>y", true},
      {"<p>a<h1>b</h1>", true},
      {"<h1>a<h2>b", false},
      {"<h1>a</h2>", false},
      // Quirks and no-quirks p + table.
      {"<p>a<table><tr><td>b</table>", true},
      {"<!DOCTYPE html><p>a<table><tr><td>b</table>", true},
      {"<!doctype HTML >x", true},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">x", false},
      // Entities.
      {"<p>a &amp; b &lt;c&gt; &quot;d&quot; &nbsp;&euro;&#8364;&#x20ac;&hellip;</p>", true},
      {"<a href=\"?a=1&amp;b=2&c=3\" title='&copy; x' data-x=a&#39;b>l</a>", true},
      {"<a href=\"?x=1&copy=2\">l</a>", true},
      {"<a href=\"?x=1&copy\">l</a>", false},
      {"<p>AT&T Q&A & a</p>", true},
      {"<p>&copy 2024</p>", false},
      {"<p>&notit;</p>", false},
      {"<p>&#0;&#128;</p>", false},
      {"<p>&#32;</p>", false},
      {"<title>A &amp; B</title><p>x", true},
      // White space and comments around the structure.
      {"  \n<html>\n<head>\n<title>t</title>\n</head>\n<body>\nx\n</body>\n</html>\n", true},
      {"<!-- a --><html><!-- b --><head><!-- c --></head><!-- d --><body><!-- e --></body><!-- f --></html><!-- g -->",
       true},
      {"<body>a</body>\n<!-- c -->\n</html>\n", false},
      {"<body>a</body>\n\n", true},
      {"<body>a</body>x", false},
      {"<!---->x<!-- - -->", true},
      {"<!-->x", false},
      {"<!--->x", false},
      {"<!--a--!>x", false},
      {"<!--a<!--b-->", false},
      // Case, void elements, unknown elements.
      {"<DIV CLASS=\"A\" Id=b><SPAN>x</SPAN></DIV>", true},
      {"<p>a<br>b<br/>c<img src=x alt=\"\"><input type=text disabled></p><hr/><hr>", true},
      {"<p>a<hr></p>", false},
      {"<div/>", false},
      {"<Custom-El Data-Flag=\"On\"><x-y>z</x-y></Custom-El>", true},
      {"<foo><bar></foo>", false},
      {"<b>bold<i>both</i></b>", true},
      {"<b>bold<i>both</b></i>", false},
      {"<a href=1>x<a href=2>y</a>", false},
      {"<p><b>x</p>", false},
      {"<div class=a class=b>x</div>", false},
      // Raw text.
      {"<script>if (a < b && c) { x = \"</p>\"; }</script><style>p > a { color: red }</style>", true},
      {"<script><!-- x --></script>", false},
      {"<script>x", false},
      // Outside the subset.
      {"<form><input></form>", false},
      {"<select><option>a</select>", false},
      {"<pre>\nx</pre>", false},
      {"<svg><g/></svg>", false},
      {"a\rb", false},
      {"a < b", false},
      {"<p>\x80</p>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_against_gumbo(c.html), c.accepted) << c.html;
  }
  std::string deep;
  // The 398 open divs stand inside the implied html and body, which makes 400 open elements. That
  // depth is still accepted, and one more div is refused.
  for (int i = 0; i < 398; ++i) deep += "<div>";
  EXPECT_TRUE(check_against_gumbo(deep));
  EXPECT_FALSE(check_against_gumbo(deep + "<div>"));
}

// Random documents from a grammar of well-formed structure, omitted and stray end tags, references,
// comments and raw text.
class DocumentGenerator {
 public:
  // The seed fixes the generator's number sequence, but how the distribution maps it to a range is
  // left to the standard library, so documents can differ between platforms.
  explicit DocumentGenerator(unsigned seed) : m_rng(seed) {}

  // Adds the parts in document order, each of them possibly empty. An option listed twice in a
  // pick is twice as likely: no doctype text at all comes up in two of six draws.
  std::string document() {
    std::string out;
    out += pick({"", "", "<!DOCTYPE html>", "<!doctype html>\n", "<!-- top -->\n<!DOCTYPE html>\n", " \n"});
    out += pick({"", "<html>", "<html lang=en>\n", "<HTML Lang='de'>"});
    if (chance(60)) {
      out += pick({"<head>", "", "<HEAD>\n"});
      for (int i = uniform(0, 4); i > 0; --i) {
        out += chance(95) ? pick({"<meta charset=utf-8>", "<link rel=stylesheet href=/a.css />", "<title>T &amp; t</title>",
                                  "<script>var a = 1 < 2;</script>", "<style>p{}</style>", "\n  ", "<!-- h -->"})
                          : pick({"<base href=/>", "<noscript>x</noscript>"});
      }
      out += pick({"</head>", "</head>\n", "", ""});
    }
    out += pick({"", "<body>", "<body class=\"page\">\n", "\n"});
    // One document in ten is a run of unrelated fragments; the others are built from one to four
    // nested flow pieces.
    if (chance(10)) {
      for (int i = uniform(1, 30); i > 0; --i) out += glue();
    } else {
      for (int i = uniform(1, 4); i > 0; --i) out += flow(0);
    }
    out += pick({"", "</body>", "</body>\n", "</body></html>", "</body>\n</html>\n", "</html>", "<!-- end -->"});
    return out;
  }

 private:
  // Both ends are included, which is why chance draws from 0 to 99 and pick subtracts one from the
  // size.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
  bool chance(int percent) { return uniform(0, 99) < percent; }
  // The list must not be empty, as the range would then run from 0 to -1.
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + uniform(0, static_cast<int>(options.size()) - 1));
  }

  std::string text() {
    // Rare forms get a small share because a single refused piece makes the parser refuse the
    // whole document, and then no tree is compared.
    if (chance(96)) {
      return pick({"Price",  " 1.234,56 ", "\n  ",      "&amp;", "&nbsp;",   "&#8364;",      "&#x20AC;",
                   "AT&T",   "Q&A ",       "&lt;b&gt;", "x&y=2", "\xC3\xA9", "\xE2\x82\xAC", "&hellip;",
                   "&Auml;", "\t",         "&euro;",    " ",     "& ",       "x&#39;y"});
    }
    return pick({"&copy", "&notit;", "a < b", "&#0;", "&#128;", "&unknown;", "&#32;", "&"});
  }

  std::string attributes() {
    std::string out;
    const int count = uniform(0, 3);
    // Names are taken in a row from a random start, wrapping at eight, so up to three of them are
    // distinct. A start of 7 gives Lang, class, id.
    const int first = uniform(0, 7);
    for (int i = 0; i < count; ++i) {
      static const char* const kNames[] = {"class", "id", "HREF", "data-x", "title", "value", "disabled", "Lang"};
      out += " ";
      out += chance(97) ? kNames[(first + i) % 8] : "class";  // now and then a duplicate
      // The four forms are no value, double quotes, single quotes and no quotes. The values fit
      // their form: one with a double quote appears only in single quotes, one with a space only
      // in double quotes.
      switch (uniform(0, 3)) {
        case 0: break;
        case 1:
          out += "=\"" +
                 (chance(96) ? pick({"a b", "", "?a=1&b=2", "&copy;", "x&amp;y", "&#x41;", "a&notx", "p1", "q"})
                             : pick({"&copy", "&#x80;", "&ampx;", "&amp"})) +
                 "\"";
          break;
        case 2: out += "='" + pick({"v", "it\"s", "&lt;", "?q=1&lang=de"}) + "'"; break;
        default: out += "=" + pick({"v1", "a&b", "x/y", "&gt;"}); break;
      }
    }
    return out;
  }

  std::string open_tag(const std::string& name) { return "<" + name + attributes() + ">"; }

  std::string close_tag(const std::string& name) {
    // Draws 0 to 79 give the matching end tag, 80 to 94 leave it out, and 95 to 99 give one from a
    // fixed list that may close something else or nothing.
    const int r = uniform(0, 99);
    if (r < 80) return "</" + name + ">";
    if (r < 95) return "";
    return pick({"</p>", "</div>", "</b>", "</li>", "</td>", "</span>", "</table>", "</x-y>", "</tr>", "</body>"});
  }

  std::string flow(int depth) {
    // Ends the recursion: lists, tables and elements call flow with depth + 1, so below the fourth
    // level only text is produced.
    if (depth > 3) return text();
    // Of the 13 values, two give text, one each a childless piece, a table or a list, and the
    // remaining eight a nested element.
    switch (uniform(0, 12)) {
      case 0:
      case 1: return text();
      case 2:
        // The inner chance is drawn whenever this list is built, even if another entry is picked.
        // The self-closed div therefore comes up in one of sixty draws, 1/12 times 1/5.
        return pick({"<br>", "<br/>", "<img src=x alt=\"\">", "<hr>", "<input type=text disabled>", "<wbr>", "<!-- c -->",
                     "<meta name=x>", "<script>x()</script>", "<style>a{}</style>", "<title>t</title>",
                     chance(20) ? "<div/>" : "<b></b>"});
      case 3: return table(depth);
      case 4: {
        const std::string list = pick({"ul", "ol", "dl"});
        std::string out = open_tag(list);
        for (int i = uniform(0, 4); i > 0; --i) {
          const std::string item = list == "dl" ? pick({"dd", "dt"}) : "li";
          out += pick({"", "\n  "}) + open_tag(item) + flow(depth + 1) + close_tag(item);
        }
        return out + close_tag(list);
      }
      default: {
        // The short second list holds elements such as form, select and pre, which the snippet
        // test shows refused, and table or list parts outside their usual parent.
        const std::string name =
            chance(95) ? pick({"div",       "p",          "span",       "a",       "b",       "i",       "em",     "strong",
                               "h1",        "h2",         "section",    "main",    "article", "nav",     "header", "footer",
                               "Custom-El", "x-y",        "font",       "small",   "code",    "DIV",     "Span",   "label",
                               "abbr",      "blockquote", "center",     "menu",    "summary", "details", "hgroup", "dir",
                               "fieldset",  "figure",     "figcaption", "address", "dialog",  "search",  "time",   "big",
                               "tt",        "u",          "s",          "strike",  "ruby",    "sub"})
                       : pick({"form", "select", "pre", "button", "textarea", "nobr", "li", "td", "tr"});
        std::string out = open_tag(name);
        for (int i = uniform(0, 3); i > 0; --i) out += flow(depth + 1);
        return out + close_tag(name);
      }
    }
  }

  std::string table(int depth) {
    std::string out = open_tag("table") + pick({"", "\n"});
    // Half of the tables get no section tag, which leaves the parser to imply the tbody around
    // their rows.
    const std::string section = pick({"", "", "tbody", "thead"});
    if (!section.empty()) out += open_tag(section);
    for (int r = uniform(0, 3); r > 0; --r) {
      out += open_tag("tr");
      for (int c = uniform(0, 3); c > 0; --c) {
        const std::string cell = pick({"td", "td", "th"});
        // Three cells in ten lack their end tag, so the next cell, row or table end has to close
        // them.
        out += open_tag(cell) + flow(depth + 1) + (chance(70) ? "</" + cell + ">" : "");
      }
      out += pick({"</tr>", "</tr>\n", "", " "});
    }
    if (!section.empty() && chance(70)) out += "</" + section + ">";
    // The end tag is nearly always right, because text after an unclosed table would land inside
    // it. Only one table in twenty goes through close_tag, which may still return the correct tag.
    return out + (chance(95) ? "</table>" : close_tag("table"));
  }

  // A fragment glued without regard to structure.
  std::string glue() {
    // Start and end tags are drawn independently here, so cells without a table and end tags
    // without a start are common.
    switch (uniform(0, 3)) {
      case 0: return text();
      case 1:
        return open_tag(
            pick({"div", "p", "b", "i", "a", "li", "td", "tr", "table", "span", "ul", "h1", "dd", "x-y", "tbody", "em"}));
      case 2:
        return "</" +
               pick({"div", "p", "b", "i", "a", "li", "td", "tr", "table", "span", "ul", "h1", "dd", "x-y", "tbody", "em",
                     "body", "html"}) +
               ">";
      default: return pick({"<!-- g -->", "<br>", "\n", "<hr>", "<img src=y>"});
    }
  }

  // Every draw advances this one state, so adding or reordering a draw changes all documents that
  // follow.
  std::mt19937 m_rng;
};

TEST(HtmlFastParse, RandomDocumentsBuildGumbosTree) {
  DocumentGenerator generator(20240925);
  constexpr int kDocuments = 3000;
  int accepted = 0;
  // Stops at the first mismatch, so the log shows one failing input and not thousands.
  for (int i = 0; i < kDocuments && !HasFailure(); ++i) accepted += check_against_gumbo(generator.document());
  // The grammar is meant to land a good share inside the fast path's subset.
  EXPECT_GT(accepted, kDocuments / 5);
  std::printf("random documents taken by the fast path: %d of %d\n", accepted, kDocuments);
}

}  // namespace
}  // namespace zentrova::extract
