// fuzz-link: zentrova_extract
// Parses the input as a quote page under the extraction's limits (a small tree budget and depth so
// that the fuzzer reaches them) and selects from it. Besides crashes and sanitizer reports it checks
// that a parse stopped by a limit says which, and that a page that passed the depth check is read
// by the selector matcher like any other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extract/css_select.h"
#include "extract/page_limits.h"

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
  static const auto selector = zentrova::extract::compile_selector("div span, #p, td:nth-child(2n+1) > b");
  if (!selector) std::abort();
  for (const GumboNode* n : zentrova::extract::select_all(*selector, document->document())) {
    (void)zentrova::extract::element_text(n);
  }
  return 0;
}
