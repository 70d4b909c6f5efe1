// fuzz-link: zentrova_extract
// fuzz-runs: 200
// Parses the input as a quote page under the extraction's limits (a small tree budget and depth so
// that the fuzzer reaches them) and selects from it. Besides crashes and sanitizer reports it checks
// that a parse stopped by a limit says which, that no tree handed out nests deeper than the depth
// limit (however the markup hides its depth), and that such a tree is read by the selector matcher
// like any other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/css_select.h"
#include "extract/page_limits.h"

namespace {

// The number of elements (templates included) on the longest chain below the document.
std::size_t depth_of(const GumboNode* document) {
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> pending{{document, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    const GumboVector* children = nullptr;
    std::size_t below = depth;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      below = depth + 1;
      children = &node->v.element.children;
    }
    if (below > deepest) deepest = below;
    if (children == nullptr) continue;
    for (unsigned i = 0; i < children->length; ++i) {
      pending.emplace_back(static_cast<const GumboNode*>(children->data[i]), below);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  zentrova::extract::ParseLimits limits;
  limits.max_depth = 64;
  limits.max_tree_bytes = std::size_t{4} << 20;
  const auto document = zentrova::extract::HtmlDocument::parse(html, limits);
  if (!document) {
    const std::string& e = document.error();
    if (e != zentrova::extract::nesting_too_deep_error(limits.max_depth) &&
        e != zentrova::extract::page_too_large_error(limits.max_tree_bytes)) {
      std::abort();
    }
    return 0;
  }
  if (depth_of(document->document()) > limits.max_depth) std::abort();
  static const auto selector = zentrova::extract::compile_selector("div span, #p, td:nth-child(2n+1) > b");
  if (!selector) std::abort();
  for (const GumboNode* n : zentrova::extract::select_all(*selector, document->document())) {
    (void)zentrova::extract::element_text(n);
  }
  return 0;
}
