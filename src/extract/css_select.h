#pragma once
// CSS selectors (Selectors Level 3) over gumbo's HTML tree, and the HTML document that holds the tree.
//
// Supported: type and universal selectors, #id, .class, attribute selectors ([a], [a=v], ~=, |=, ^=, $=,
// *=, quoted or identifier values, an optional "i" or "s" flag), the descendant, child (>), adjacent
// (+) and general sibling (~) combinators, comma lists, and the pseudo-classes :first-child,
// :last-child, :only-child, :first-of-type, :last-of-type, :only-of-type, :nth-child(),
// :nth-last-child(), :nth-of-type(), :nth-last-of-type() (an+b, odd, even), :not(simple selector),
// :empty and :root. CSS escapes and comments are understood. Everything else -- pseudo-elements, other
// pseudo-classes, namespaces, malformed text, the empty text -- is refused.
//
// Type and attribute names compare ASCII case-insensitively; ids, classes and attribute values
// compare exactly (attribute values ASCII case-insensitively under the "i" flag). Contents of
// <template> elements are not part of the tree, as in a browser.
//
// A compiled Selector is immutable and may be used by many threads at once.
#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "extract/page_limits.h"

namespace zentrova::extract {

namespace css_detail {
struct SelectorList;
}

class Selector {
 public:
  explicit Selector(std::shared_ptr<const css_detail::SelectorList> list) : m_list(std::move(list)) {}
  const css_detail::SelectorList& list() const { return *m_list; }

 private:
  std::shared_ptr<const css_detail::SelectorList> m_list;
};

// Compiles a selector list (comma-separated). Leading and trailing white space is allowed. Error: a
// short description of the fault with its byte offset, for any text outside the supported language.
[[nodiscard]] Result<Selector> compile_selector(std::string_view text);

// True when the node is an element that matches the selector in its tree.
[[nodiscard]] bool matches(const Selector& selector, const GumboNode* node);

// The matching elements among `scope` (when it is an element) and every element inside it, in document
// order, each once. A null scope, or one without elements, gives an empty list.
[[nodiscard]] std::vector<const GumboNode*> select_all(const Selector& selector, const GumboNode* scope);

// The first of select_all's elements, or nullptr when none matches.
[[nodiscard]] const GumboNode* select_first(const Selector& selector, const GumboNode* scope);

// The text of an element: every text node inside it (at any depth, in document order, white-space-only
// nodes included), joined with one space between neighbours, with white space trimmed from both ends
// (see trim_white_space). A node that is not an element gives the empty text.
[[nodiscard]] std::string element_text(const GumboNode* element);

// An HTML document parsed by the HTML5 rules (parsing never fails). Owns a copy of the source text, which
// the tree points into, and the tree itself; both live until the document is destroyed. Movable; the
// nodes stay valid across a move.
class HtmlDocument {
 public:
  explicit HtmlDocument(std::string_view html);
  // A page parsed under limits, without a copy: the document points into `html`, which must outlive
  // it and stay unchanged. Errors: the texts of page_limits.h (the cancel flag set or the deadline
  // passed, before or during the parse; a page whose tree nests deeper than the depth limit,
  // stopped while the tree is built; a tree that would need more than the memory budget).
  [[nodiscard]] static Result<HtmlDocument> parse(std::string_view html, const ParseLimits& limits);
  ~HtmlDocument();
  HtmlDocument(HtmlDocument&& other) noexcept;
  HtmlDocument& operator=(HtmlDocument&& other) noexcept;
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The document node, the scope to select from; nullptr only when the parser ran out of memory.
  const GumboNode* document() const;
  // The <html> element; nullptr only when the parser ran out of memory.
  const GumboNode* root_element() const;

 private:
  struct Parsed;
  explicit HtmlDocument(std::unique_ptr<Parsed> parsed);
  std::unique_ptr<Parsed> m_parsed;
};

}  // namespace zentrova::extract
