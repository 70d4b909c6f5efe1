/*
 * Checks the CSS selector engine on pages parsed by gumbo: selectors are compiled, run over the
 * tree, and the matches compared by their ids in document order. Most tests are tables of selector
 * and expected ids fed to expect_selects, which holds select_all and select_first to the same
 * answer. Where a table would be too small, the expected matches are computed here instead, by an
 * exhaustive search for combinator chains and by plain counting for sibling positions. The rest
 * covers refused selectors, the text taken from an element, search scopes, and documents that are
 * moved, deeply nested or empty.
 */
#include "extract/css_select.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::extract {
namespace {

// Every element of interest carries an id; an element without one shows as <tag>.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html id="html" lang="en-US">
<head id="head"><title id="title">Quotes</title></head>
<body id="body">
  <div id="main" class="page Main" data-role="content main">
    <h1 id="h1" class="title">Prices</h1>
    <p id="p1" class="lead intro" title="first para">One</p>
    <p id="p2" class="intro">Two <span id="s1" class="v">12</span><span id="s2" class="v">,50</span></p>
    <!-- a comment between two paragraphs -->
    <p id="p3"></p>
    <ul id="list" lang="en-GB">
      <li id="li1" class="item odd">a</li>
      <li id="li2" class="item">b</li>
      <li id="li3" class="item odd" data-x="">c</li>
      <li id="li4" class="item">d</li>
      <li id="li5" class="item	odd
        last">e</li>
    </ul>
    <table id="tbl"><tr id="tr1"><td id="td1">x</td></tr></table>
    <Custom-El id="c1" Data-Flag="On">z</Custom-El>
    <a id="a1" href="https://example.test/x.pdf" hreflang="en">pdf</a>
    <a id="a2" href="http://example.test/page" rel="nofollow noopener">page</a>
    <div id="empty1"><!-- only a comment --></div>
    <div id="ws1"> </div>
  </div>
  <section id="sec"><span id="only">only</span></section>
  <template id="tpl"><p id="in-template" class="intro">t</p></template>
</body></html>)";

// Nested .b elements and mixed siblings, arranged so that the nearest candidate is often the wrong
// one and a matcher has to go on to one further away.
constexpr const char* kChains = R"(<body>
<div id="outer" class="a">
  <div id="mid" class="b">
    <div id="inner" class="b"><span id="c1" class="c"></span></div>
  </div>
  <i id="i1"></i><b id="b1"></b><i id="i2"></i><u id="u1"></u><b id="b2"></b>
</div>
</body>)";

// The node must be an element, because v is a union and v.element is read without a check. Gumbo
// stores attribute names in lower case, so comparing with "id" is enough.
std::string label(const GumboNode* n) {
  const GumboVector& attributes = n->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (std::string(a->name) == "id") return a->value;
  }
  return std::string("<") + gumbo_normalized_tagname(n->v.element.tag) + ">";
}

// Labels are joined by one space, so an id used in an expected list must not contain a space
// itself.
std::string labels(const std::vector<const GumboNode*>& nodes) {
  std::string out;
  for (const GumboNode* n : nodes) out += (out.empty() ? "" : " ") + label(n);
  return out;
}

// An empty want means that the selector compiles but matches nothing; selectors that must not
// compile are tested separately.
struct SelectCase {
  const char* selector;
  const char* want;  // labels of the matches in document order
};

// The ASSERT leaves this helper only: the first selector that fails to compile ends its table,
// while the calling test goes on with its next statement.
void expect_selects(const char* html, const std::vector<SelectCase>& cases) {
  const HtmlDocument doc(html);
  for (const auto& c : cases) {
    const auto selector = compile_selector(c.selector);
    ASSERT_TRUE(selector.has_value()) << c.selector << ": " << selector.error();
    EXPECT_EQ(labels(select_all(*selector, doc.document())), c.want) << c.selector;
    const GumboNode* first = select_first(*selector, doc.document());
    // The first label is cut from the list: "p1 p2 p3" gives "p1". Without a space, find returns
    // npos and substr keeps the whole string; an empty list gives "", which is also what a null
    // result is turned into.
    const std::string want_first = std::string(c.want).substr(0, std::string(c.want).find(' '));
    EXPECT_EQ(first ? label(first) : "", want_first) << c.selector;
  }
}

// Tag names match in any letter case, but ids and classes must match exactly: #P2 and .main find
// nothing although p2 and the class Main exist. li5 separates its classes by a tab and a line
// break, so .item.odd and .last also check how the class attribute is split.
TEST(CssSelect, SimpleSelectors) {
  expect_selects(kPage, {
                            {"p", "p1 p2 p3"},
                            {"P", "p1 p2 p3"},
                            {"title", "title"},
                            {"custom-el", "c1"},
                            {"CUSTOM-el", "c1"},
                            {"#main > *", "h1 p1 p2 p3 list tbl c1 a1 a2 empty1 ws1"},
                            {"#p2", "p2"},
                            {"#P2", ""},
                            {".intro", "p1 p2"},
                            {".Intro", ""},
                            {".main", ""},
                            {".Main", "main"},
                            {".item.odd", "li1 li3 li5"},
                            {".last", "li5"},
                            {"p.intro.lead", "p1"},
                            {"div#main.page", "main"},
                            {"span#main", ""},
                            {"*.v", "s1 s2"},
                        });
}

// The operators differ in what they compare: = takes the whole value, ~= one word of it, |= the
// value itself or a beginning that ends at a hyphen. So [lang|=en] finds en-US and en-GB, but
// [lang|=e] finds nothing. An empty operand matches nothing for ~=, ^=, $= and *=, while
// [data-x=''] does match an empty attribute. Values are compared exactly unless the i flag is
// given.
TEST(CssSelect, AttributeSelectors) {
  expect_selects(kPage, {
                            {"[title]", "p1"},
                            {"[TITLE]", "p1"},
                            {"[title='first para']", "p1"},
                            {"[title=\"first para\"]", "p1"},
                            {"[title=first]", ""},
                            {"[ title = 'first para' ]", "p1"},
                            {"[data-role~=main]", "main"},
                            {"[data-role~=con]", ""},
                            {"[data-role~='']", ""},
                            {"[data-role~='content main']", ""},
                            {"[lang|=en]", "html list"},
                            {"[hreflang|=en]", "a1"},
                            {"[lang|=e]", ""},
                            {"[href^='https:']", "a1"},
                            {"[href$=\".pdf\"]", "a1"},
                            {"[href*=example]", "a1 a2"},
                            {"[href^='']", ""},
                            {"[href$='']", ""},
                            {"[href*='']", ""},
                            {"[data-x]", "li3"},
                            {"[data-x='']", "li3"},
                            {"[data-flag=On]", "c1"},
                            {"[data-flag=on]", ""},
                            {"[data-flag=on i]", "c1"},
                            {"[data-flag='ON' I]", "c1"},
                            {"[data-flag=On s]", "c1"},
                            {"[href*=EXAMPLE i]", "a1 a2"},
                            {"[rel~=noopener]", "a2"},
                            {"a[href]:not([rel])", "a1"},
                        });
}

// Sibling combinators step over text and comments: p3 still follows p2 directly although a comment
// stands between them. "table > tr" finds nothing because the parser puts a tbody between the two,
// as HTML requires.
TEST(CssSelect, Combinators) {
  expect_selects(kPage, {
                            {"#main p", "p1 p2 p3"},
                            {"body > p", ""},
                            {"div span", "s1 s2"},
                            {"p > span", "s1 s2"},
                            {"body div p span", "s1 s2"},
                            {"h1 + p", "p1"},
                            {"h1 ~ p", "p1 p2 p3"},
                            {"p + p", "p2 p3"},
                            {"li + li + li", "li3 li4 li5"},
                            {"#li2 ~ li", "li3 li4 li5"},
                            {"table > tr", ""},
                            {"table tr", "tr1"},
                            {"table > tbody > tr > td", "td1"},
                            {"html > body > section > span", "only"},
                            {"div#main  >  ul\t>\nli:first-child", "li1"},
                            {"h1+p", "p1"},
                            {"h1~p>span", "s1 s2"},
                        });
  // These need a second try. For ".a > .b .c" the nearest .b above c1 is inner, whose parent is
  // mid and not .a; the match appears only when the search climbs on to mid. ".a .b .b .b .c"
  // fails because there are just two .b elements to use.
  expect_selects(kChains, {
                              {".a > .b .c", "c1"},
                              {".a > .b > .c", ""},
                              {".b > .c", "c1"},
                              {".a .b .b .c", "c1"},
                              {".a .b .b .b .c", ""},
                              {"i + b", "b1"},
                              {"i ~ b", "b1 b2"},
                              {"i + b ~ i + u", "u1"},
                              {"b + i ~ b", "b2"},
                              {"u ~ i", ""},
                              {".a > i + b", "b1"},
                              {"#mid ~ i", "i1 i2"},
                              {"#mid + i", "i1"},
                              {"#outer > div ~ b ~ b", "b2"},
                              {".a > .b ~ u", "u1"},
                          });
}

// In an+b, n runs from 0 and positions start at 1, so -2n + 5 gives 5, 3 and 1, and 0 or -1 match
// nothing. A number too large for 64 bits must still compile and simply match nothing. A comment
// leaves an element :empty but a space does not, hence empty1 without ws1. The root counts as a
// first child although its parent is the document.
TEST(CssSelect, PseudoClasses) {
  expect_selects(kPage, {
                            {"li:first-child", "li1"},
                            {"li:last-child", "li5"},
                            {"LI:First-Child", "li1"},
                            {"span:only-child", "only"},
                            {"p:first-of-type", "p1"},
                            {"p:last-of-type", "p3"},
                            {"#main > :only-of-type", "h1 list tbl c1"},
                            {"li:nth-child(2n+1)", "li1 li3 li5"},
                            {"li:nth-child(odd)", "li1 li3 li5"},
                            {"li:nth-child(ODD)", "li1 li3 li5"},
                            {"li:nth-child(even)", "li2 li4"},
                            {"li:nth-child(2)", "li2"},
                            {"li:nth-child(+2)", "li2"},
                            {"li:nth-child(-n+2)", "li1 li2"},
                            {"li:nth-child(n)", "li1 li2 li3 li4 li5"},
                            {"li:nth-child(N)", "li1 li2 li3 li4 li5"},
                            {"li:nth-child(0n+3)", "li3"},
                            {"li:nth-child(-2n + 5)", "li1 li3 li5"},
                            {"li:nth-child( 3n - 1 )", "li2 li5"},
                            {"li:nth-child(3n-1)", "li2 li5"},
                            {"li:nth-child(0)", ""},
                            {"li:nth-child(-1)", ""},
                            {"li:nth-child(99999999999999999999)", ""},
                            {"li:nth-last-child(1)", "li5"},
                            {"li:nth-last-child(2n)", "li2 li4"},
                            {"p:nth-of-type(2)", "p2"},
                            {"#main > :nth-of-type(2)", "p2 a2 ws1"},
                            {"p:nth-last-of-type(1)", "p3"},
                            {":root", "html"},
                            {"html:first-child", "html"},
                            {"p:empty", "p3"},
                            {"div:empty", "empty1"},
                            {"li:not(.odd)", "li2 li4"},
                            {"li:not(:first-child):not(:last-child)", "li2 li3 li4"},
                            {"#main > :not(p):not(a):not(div)", "h1 list tbl c1"},
                            {"li:not(*)", ""},
                            {"li:not( [data-x] )", "li1 li2 li4 li5"},
                            {"li:not(#li1):nth-child(odd)", "li3 li5"},
                        });
}

TEST(CssSelect, ListsEscapesAndComments) {
  expect_selects(kPage, {
                            {"h1, #p2, h1", "h1 p2"},
                            {"#s2,#s1", "s1 s2"},
                            {"  #s1  ", "s1"},
                            {"#\\70 1", "p1"},
                            {"#\\000070 1", "p1"},
                            {".\\69 ntro", "p1 p2"},
                            {"[title='first\\20para']", "p1"},
                            {"[title='first\\\npara']", ""},
                            {"#p\\31", "p1"},
                            {"p/* c */.lead", "p1"},
                            {"h1/**/+/**/p", "p1"},
                            {"/* a */ h1 /* b */ , /* c */ #p3 /* d */", "h1 p3"},
                            {"#main/**/ p:first-of-type", "p1"},
                        });
}

// The page does have a p inside its template, yet it can't be selected, and the template itself
// counts as :empty.
TEST(CssSelect, TemplateContentsAreNotInTheTree) {
  expect_selects(kPage, {
                            {"template", "tpl"},
                            {"#in-template", ""},
                            {"template p", ""},
                            {"template:empty", "tpl"},
                        });
}

// Besides broken syntax, this table fixes the limits of the dialect: no namespaces,
// pseudo-elements or state classes such as :hover, and :not takes a single simple selector. Some
// entries differ little from accepted ones: a sign must touch its number in "+ 2n", while spaces
// around the middle sign of "-2n + 5" are fine.
TEST(CssSelect, RefusesMalformedOrUnsupportedSelectors) {
  const char* invalid[] = {
      "",
      "   ",
      "/* only a comment */",
      ",",
      "a,",
      ",a",
      "a,,b",
      "> a",
      "a >",
      "a + ",
      "a ~",
      "a > > b",
      "#",
      ".",
      "#1a",
      ".1a",
      ".-1a",
      "a..b",
      "a##b",
      "*a",
      "a*",
      "[",
      "[]",
      "[a",
      "[a=]",
      "[a=b",
      "[a==b]",
      "[a=b c]",
      "[a=1]",
      "[a b]",
      "[a='x]",
      "[a=\"x\ny\"]",
      "[a='x' j]",
      "[a]]",
      "[a!=b]",
      "[ns|a]",
      "[*|a]",
      "[|a]",
      "ns|a",
      "*|a",
      "|a",
      "a|b",
      "a::before",
      "a:before",
      "a:after",
      "::after",
      ":hover",
      ":checked",
      ":lang(en)",
      ":unknown",
      ":first-child(1)",
      ":root()",
      ":nth-child",
      ":nth-child()",
      ":nth-child(2n+)",
      ":nth-child(+ 2n)",
      ":nth-child(- 1)",
      ":nth-child(2 n)",
      ":nth-child(n2)",
      ":nth-child(2nd)",
      ":nth-child(odd even)",
      ":nth-child(oddx)",
      ":nth-child(1.5)",
      ":nth-child(2n+1",
      ":nth-child (2)",
      ":not()",
      ":not(a b)",
      ":not(a.b)",
      ":not(:not(a))",
      ":not(::before)",
      ":not(a",
      ":",
      "a:",
      "a/* open",
      "a)",
      "a b)",
      "a{}",
      "a;b",
      "a!",
      "a\x01",
  };
  for (const char* s : invalid) {
    const auto r = compile_selector(s);
    EXPECT_FALSE(r.has_value()) << "'" << s << "'";
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << s;
    }
  }
  // The explicit length keeps the NUL byte in the string. Without it the selector would be just
  // "a", which is valid.
  EXPECT_FALSE(compile_selector(std::string("a\0b", 3)).has_value());
  const auto r = compile_selector("p > > b");
  ASSERT_FALSE(r.has_value());
  // Offsets count from 0: p is at 0, the first > at 2 and the offending second one at 4.
  EXPECT_EQ(r.error(), "unexpected character '>' at offset 4");
}

TEST(CssSelect, RefusesOverlongCombinatorChains) {
  std::string chain = "a";
  for (int i = 0; i < 255; ++i) chain += " a";
  // One leading compound and 255 more make 256, the longest chain accepted; the next one is
  // refused.
  EXPECT_TRUE(compile_selector(chain).has_value());
  chain += " a";
  EXPECT_FALSE(compile_selector(chain).has_value());
}

// Reference for combinator chains: an exhaustive search over the tree, using the matcher only for single
// compounds. The matcher's pruning of hopeless searches must never lose a match.
const GumboNode* parent_of(const GumboNode* n) {
  // The root element's parent is the document node, so the walk upwards ends there with null.
  return (n->parent && n->parent->type == GUMBO_NODE_ELEMENT) ? n->parent : nullptr;
}

// The node must have a parent, so the document itself can't be passed. The children of a document
// and of an element sit in different members of the union, hence the choice by parent type.
const GumboNode* previous_of(const GumboNode* n) {
  const GumboVector& siblings = n->parent->type == GUMBO_NODE_DOCUMENT ? n->parent->v.document.children
                                                                       : n->parent->v.element.children;
  // index_within_parent counts text and comments too, so the loop steps back until it meets an
  // element. The test comes before the decrement, which keeps the unsigned index from wrapping:
  // index 0 runs no round, index 3 looks at 2, 1 and 0.
  for (unsigned i = n->index_within_parent; i-- > 0;) {
    const auto* s = static_cast<const GumboNode*>(siblings.data[i]);
    if (s->type == GUMBO_NODE_ELEMENT) return s;
  }
  return nullptr;
}

// Answers are remembered per (compound, node), so that large trees stay affordable.
bool chain_matches(const std::vector<Selector>& compounds, const std::vector<char>& combinators, std::size_t k,
                   const GumboNode* n, std::map<std::pair<std::size_t, const GumboNode*>, bool>& memo) {
  // The key holds only the compound's index and the node, so a memo is valid for one selector on
  // one document.
  if (auto it = memo.find({k, n}); it != memo.end()) return it->second;
  bool result = false;
  if (matches(compounds[k], n)) {
    if (k == 0) {
      result = true;
    } else {
      // The chain is matched from right to left: combinators[k - 1] stands between compounds k - 1
      // and k, and compound 0 has nothing left of it to satisfy.
      const char c = combinators[k - 1];
      const bool up = c == ' ' || c == '>';
      // Each candidate is tried with the whole remaining chain, so a dead end moves on to the next
      // ancestor or earlier sibling. For > and + only the nearest one is allowed, and the loop
      // stops after it.
      for (const GumboNode* m = up ? parent_of(n) : previous_of(n); m; m = up ? parent_of(m) : previous_of(m)) {
        if (chain_matches(compounds, combinators, k - 1, m, memo)) {
          result = true;
          break;
        }
        if (c == '>' || c == '+') break;
      }
    }
  }
  memo[{k, n}] = result;
  return result;
}

TEST(CssSelect, CombinatorChainsAgreeWithExhaustiveSearch) {
  // The seed is fixed and the numbers are reduced with % instead of a distribution, whose results
  // may differ between standard libraries; a failing case therefore comes back on the next run.
  std::mt19937 rng(20260305);
  const auto pick = [&rng](auto& items) -> const auto& { return items[rng() % std::size(items)]; };
  const char* tags[] = {"div", "span", "section", "em"};
  const char* classes[] = {"", " class=x", " class=y", " class='x y'"};
  const char* compounds[] = {"div",
                             "span",
                             "section",
                             "em",
                             ".x",
                             ".y",
                             "*",
                             "div.x",
                             ":first-child",
                             ":nth-child(2n)",
                             ":nth-last-child(3n+1)",
                             "span:nth-of-type(odd)",
                             "em:nth-last-of-type(2)",
                             "span:not(.x)",
                             ":last-of-type",
                             ":only-of-type",
                             ":empty"};
  const char combinators[] = {' ', '>', '+', '~'};
  // Before each new element the innermost open one is closed with a chance of one in close_one_in.
  // At 40 the tree grows deep; at 1 the previous element is closed every time, so all of them
  // become siblings. Chains have 1 to longest_chain compounds.
  struct Shape {
    const char* name;
    int rounds, elements, close_one_in, longest_chain;
  };
  // Small mixed trees; trees hundreds deep (long walks up); families hundreds wide (long walks along
  // siblings, positions among many siblings).
  const Shape shapes[] = {{"mixed", 60, 40, 3, 5}, {"deep", 10, 300, 40, 4}, {"wide", 6, 300, 1, 4}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < shape.rounds; ++round) {
      std::string html = "<body>";
      std::vector<const char*> open;
      for (int i = 0; i < shape.elements; ++i) {
        if (!open.empty() && rng() % shape.close_one_in == 0) {
          html += std::string("</") + open.back() + ">";
          open.pop_back();
        }
        const char* tag = pick(tags);
        html += std::string("<") + tag + pick(classes) + ">";
        open.push_back(tag);
      }
      const HtmlDocument doc(html);
      // Both sides are judged on this parsed tree, not on the markup, so the html, head and body
      // elements that the parser supplies are candidates as well.
      const auto all = select_all(*compile_selector("*"), doc.document());
      for (int q = 0; q < 40; ++q) {
        std::vector<Selector> parts;
        std::vector<char> joins;
        std::string text;
        const int length = 1 + static_cast<int>(rng() % shape.longest_chain);
        for (int k = 0; k < length; ++k) {
          if (k > 0) {
            joins.push_back(pick(combinators));
            text += joins.back() == ' ' ? std::string(" ") : std::string(" ") + joins.back() + " ";
          }
          const char* compound = pick(compounds);
          text += compound;
          // Each compound is also compiled alone, so that the reference search never hands the
          // matcher a combinator.
          parts.push_back(*compile_selector(compound));
        }
        const auto selector = compile_selector(text);
        ASSERT_TRUE(selector.has_value()) << text;
        std::map<std::pair<std::size_t, const GumboNode*>, bool> memo;
        std::vector<const GumboNode*> want;
        for (const GumboNode* n : all) {
          // The search starts at the last compound, since that is the one describing the matched
          // element itself.
          if (chain_matches(parts, joins, parts.size() - 1, n, memo)) want.push_back(n);
        }
        ASSERT_EQ(select_all(*selector, doc.document()), want) << shape.name << ": " << text << " on " << html;
      }
    }
  }
}

// Positions among many siblings (text, comments and elements of several types, one the parser does
// not know, written in two letter cases), against a count over the family.
TEST(CssSelect, PositionsAmongManySiblings) {
  const char* tags[] = {"p", "span", "x-tag", "X-TAG"};
  std::string html = "<body><div id=family>";
  for (int i = 0; i < 90; ++i) {
    // i % 7 % 4 repeats p, span, x-tag, X-TAG, p, span, x-tag, so the types occur unequally often
    // and positions within a type differ from positions in the family.
    html += std::string("<") + tags[i % 7 % 4] + " id=e" + std::to_string(i) + ">" + std::to_string(i) + "</" +
            tags[i % 7 % 4] + ">";
    // The extra text and comments shift the raw child indexes, so a matcher that counted every
    // node would get wrong positions.
    if (i % 5 == 0) html += " text <!-- note --> ";
  }
  html += "</div></body>";
  const HtmlDocument doc(html);
  const GumboNode* family = select_first(*compile_selector("#family"), doc.document());
  ASSERT_NE(family, nullptr);
  std::vector<const GumboNode*> kids;
  std::vector<std::string> types;
  for (unsigned i = 0; i < family->v.element.children.length; ++i) {
    const auto* c = static_cast<const GumboNode*>(family->v.element.children.data[i]);
    if (c->type != GUMBO_NODE_ELEMENT) continue;
    kids.push_back(c);
    // The type: "p", "span" or the unknown x-tag in either case.
    const std::string tag = tags[std::stoi(label(c).substr(1)) % 7 % 4];
    // Both spellings must count as one type. For example, e10 gives 10 % 7 % 4 = 3, which is X-TAG
    // and is recorded as x-tag.
    types.push_back(tag == "X-TAG" ? "x-tag" : tag);
  }
  // The position is one plus the number of siblings before the element, or after it when counting
  // from the end, limited to the same type if asked.
  const auto position = [&](std::size_t i, bool of_type, bool from_end) {
    std::int64_t pos = 1;
    for (std::size_t j = 0; j < kids.size(); ++j) {
      const bool counted = from_end ? j > i : j < i;
      if (counted && (!of_type || types[j] == types[i])) ++pos;
    }
    return pos;
  };
  // a and b repeat the formula in the selector, with a = 0 for a fixed position; of_type and
  // from_end must agree with the name of the pseudo-class.
  struct Case {
    const char* selector;
    bool of_type, from_end;
    int a, b;
  };
  const Case cases[] = {
      {":nth-child(7n+3)", false, false, 7, 3},  {":nth-last-child(5n+1)", false, true, 5, 1},
      {":nth-of-type(4n+2)", true, false, 4, 2}, {":nth-last-of-type(3n+3)", true, true, 3, 3},
      {":first-of-type", true, false, 0, 1},     {":last-of-type", true, true, 0, 1},
      {":nth-child(60)", false, false, 0, 60},   {":nth-last-of-type(9)", true, true, 0, 9},
  };
  for (const Case& c : cases) {
    std::vector<const GumboNode*> want;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const std::int64_t pos = position(i, c.of_type, c.from_end);
      // A hit needs some n >= 0 with a * n + b = pos. For 7n+3, position 10 gives 7 / 7 = 1 and
      // matches, while position 4 leaves a remainder. The sign test matters once b is larger than
      // a: for 2n+5, position 3 would need n = -1. With a = 0 the division must be avoided.
      const bool hit = c.a == 0 ? pos == c.b : (pos - c.b) % c.a == 0 && (pos - c.b) / c.a >= 0;
      if (hit) want.push_back(kids[i]);
    }
    // An empty expectation would let a selector that finds nothing pass, so each case must have
    // matches.
    ASSERT_FALSE(want.empty()) << c.selector;
    EXPECT_EQ(labels(select_all(*compile_selector(std::string("#family > ") + c.selector), doc.document())), labels(want))
        << c.selector;
  }
}

// The selector forms of the built-in quote servers, on pages shaped like theirs.
TEST(CssSelect, BuiltInServerSelectorsFindThePrice) {
  struct Case {
    const char* selector;
    const char* html;
    const char* want_text;
  };
  // Each page holds a decoy: a class named bid beside the id, a second rate further down, a
  // ticking price in the bid box before the last price, and a data element without a value. The
  // first match in document order must be the right one. In the last case the non-breaking space
  // inside the text is kept.
  const Case cases[] = {
      {"#bid",
       R"(<html><body><div class="orderbook"><table>
            <tr><th>Bid</th><th>Ask</th></tr>
            <tr><td id="bid">165,42</td><td id="ask">165,58</td></tr>
          </table><p>Bid size: <span class="bid">1.200</span></p></div></body></html>)",
       "165,42"},
      {".cc-rates",
       R"(<html><body><main><form class="converter"><input name="amount" value="1"></form>
            <div class="cc-result"><span class="cc-rates"> 1 EUR = 1.08412 USD </span></div>
            <aside><span class="cc-rates">1 USD = 0.92241 EUR</span></aside></main></body></html>)",
       "1 EUR = 1.08412 USD"},
      {".last-price .v-tick-flash",
       R"(<html><body><div class="instrument">
            <div class="bid-price"><span class="v-tick-flash">97.100</span></div>
            <div class="price-box last-price"><span class="label">Last</span>
              <span class="v-tick-flash up">97.150</span></div>
            <div class="ask-price"><span class="v-tick-flash">97.200</span></div></div></body></html>)",
       "97.150"},
      {"data[value]",
       R"(<html><body><section class="bond-quote"><data>-</data>
            <h2>Kurs</h2><data value="98.45">98,45&nbsp;%</data>
            <data value="97.10">97,10 %</data></section></body></html>)",
       "98,45\xC2\xA0%"},
  };
  for (const auto& c : cases) {
    const auto selector = compile_selector(c.selector);
    ASSERT_TRUE(selector.has_value()) << c.selector;
    const HtmlDocument doc(c.html);
    const GumboNode* found = select_first(*selector, doc.document());
    ASSERT_NE(found, nullptr) << c.selector;
    EXPECT_EQ(element_text(found), c.want_text) << c.selector;
  }
}

// Text nodes are joined with one space even where the page shows none, so "12" and ",50" become
// "12 ,50". Only the outer ends are trimmed, including non-breaking and other Unicode spaces;
// inner runs stay, which is why "Two " and "12" end up with two spaces between them. Script text
// is included, template contents are not.
TEST(CssSelect, ElementTextJoinsEveryTextNodeWithOneSpace) {
  struct Case {
    const char* html;  // the first <td> is the element
    const char* want;
  };
  const Case cases[] = {
      {"<td><span>12</span><span>,50</span></td>", "12 ,50"},
      {"<td>Two <b>12</b></td>", "Two  12"},
      {"<td> <b> 1 </b> </td>", "1"},
      {"<td>&nbsp;42&nbsp;</td>", "42"},
      {"<td>a<!-- c -->b</td>", "a b"},
      {"<td>A &amp; B &lt;x&gt;</td>", "A & B <x>"},
      {"<td><div><div><i>x</i></div>y</div>z</td>", "x y z"},
      {"<td>1<script>var s = 2;</script></td>", "1 var s = 2;"},
      {"<td>1<template>hidden</template>2</td>", "1 2"},
      {"<td></td>", ""},
      {"<td><br><img></td>", ""},
      {"<td>\xE2\x80\x83 \xC3\xA4 \n</td>", "\xC3\xA4"},
  };
  const auto td = compile_selector("td");
  ASSERT_TRUE(td.has_value());
  for (const auto& c : cases) {
    // The table and row are needed because an HTML parser ignores a td tag outside a table.
    const HtmlDocument doc(std::string("<table><tr>") + c.html + "</tr></table>");
    const GumboNode* cell = select_first(*td, doc.document());
    ASSERT_NE(cell, nullptr) << c.html;
    EXPECT_EQ(element_text(cell), c.want) << c.html;
  }
  EXPECT_EQ(element_text(nullptr), "");
  const HtmlDocument doc("<p>x</p>");
  EXPECT_EQ(element_text(doc.document()), "");
}

TEST(CssSelect, ScopeAndMatches) {
  const HtmlDocument doc(kPage);
  const auto ul = compile_selector("ul");
  // #p1 exists in the page but lies outside the list, so it must be missing from the scoped result
  // below.
  const auto li = compile_selector("ul, li:nth-child(2), #p1");
  ASSERT_TRUE(ul && li);
  const GumboNode* list = select_first(*ul, doc.document());
  ASSERT_NE(list, nullptr);
  // the scope itself is a candidate; selectors look outside the scope for ancestors and siblings
  EXPECT_EQ(labels(select_all(*li, list)), "list li2");
  // The #main part can only be satisfied above the scope.
  const auto outside = compile_selector("#main > ul > li:last-child");
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(labels(select_all(*outside, list)), "li5");
  EXPECT_TRUE(matches(*li, list));
  // Neither the document node nor null is an element, so both are answered with no match instead
  // of being read as one.
  EXPECT_FALSE(matches(*ul, doc.document()));
  EXPECT_FALSE(matches(*ul, nullptr));
  EXPECT_TRUE(select_all(*ul, nullptr).empty());
  EXPECT_EQ(select_first(*ul, nullptr), nullptr);
}

// Moving hands the parsed tree over without copying it, so node pointers taken before the move
// still point into the document held by the new owner.
TEST(CssSelect, DocumentNodesSurviveAMove) {
  HtmlDocument first("<x-price id=a>1</x-price>");
  const GumboNode* root = first.root_element();
  HtmlDocument second(std::move(first));
  EXPECT_EQ(second.root_element(), root);
  EXPECT_EQ(first.document(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from document is empty
  const auto sel = compile_selector("X-PRICE");
  ASSERT_TRUE(sel.has_value());
  // an element gumbo does not know is matched by the name in its start tag
  const GumboNode* price = select_first(*sel, second.document());
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(element_text(price), "1");
}

TEST(CssSelect, HostilePagesAreHandled) {
  // deep nesting, unclosed tags and stray bytes: parsing never fails and selection still works
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<div class=d>";
  deep += "<span id=deep>\xFF\xFE 7</span>";
  const HtmlDocument doc(deep);
  const auto sel = compile_selector(".d .d > .d span:only-child");
  ASSERT_TRUE(sel.has_value());
  const GumboNode* found = select_first(*sel, doc.document());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(label(found), "deep");
  // All 3000 levels must survive; a depth limit in the parser would show up here.
  EXPECT_EQ(select_all(*compile_selector("div"), doc.document()).size(), 3000u);
  // Only the digit is looked for, so the test does not depend on how the stray bytes are decoded.
  EXPECT_NE(element_text(doc.root_element()).find("7"), std::string::npos);

  // Even empty input yields an html element, so the root is not null, but there is nothing in it
  // to select.
  const HtmlDocument empty("");
  EXPECT_NE(empty.root_element(), nullptr);
  EXPECT_EQ(select_first(*sel, empty.document()), nullptr);
}

}  // namespace
}  // namespace zentrova::extract
