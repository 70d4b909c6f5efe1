// fuzz-link: zentrova_extract
// fuzz-runs: 10000
// Compiles the input as a selector list and runs it over small fixed documents. Besides crashes and
// sanitizer reports it checks that select_first agrees with select_all and that every match answers
// matches().
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "extract/css_select.h"

namespace {

using namespace zentrova::extract;

// Parses the documents once, on the first call, and keeps them for the life of the process. Each
// later input runs over the same trees, so nothing here may alter them, or a result would depend
// on earlier inputs.
const std::vector<std::unique_ptr<HtmlDocument>>& documents() {
  static const auto docs = [] {
    std::vector<std::unique_ptr<HtmlDocument>> out;
    // The last document nests one .b in another to force backtracking: for ".a > .b .c" the
    // nearest .b above the span is not a child of .a, so a match needs the outer one.
    for (const char* html : {
             R"(<!DOCTYPE html><html lang="en-US"><head><title>t</title></head><body>
                <div id="main" class="page Main" data-role="content main"><h1 class=title>P</h1>
                <p id=p1 class="lead intro" title="first para">One</p><!-- c -->
                <p id=p2>Two <span class=v>12</span><span class=v>,50</span></p><p></p>
                <ul lang="en-GB"><li class="item odd">a<li class=item>b<li data-x="">c<li>d</ul>
                <table><tr><td id=bid>165,42</td><td>x</td></tr></table>
                <x-el Data-Flag=On>z</x-el><data value="98.45">98,45&nbsp;%</data>
                <template><p class=intro>t</p></template></div></body></html>)",
             "<svg><circle r=1 /><foreignObject><p>x</p></foreignObject></svg><math><mi>x</mi></math>",
             "<div class=a><div class=b><div class=b><span class=c></span></div></div>"
             "<i></i><b></b><i></i><u></u><b></b></div>",
         }) {
      out.push_back(std::make_unique<HtmlDocument>(html));
    }
    return out;
  }();
  return docs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto selector = compile_selector(text);
  // Rejecting a selector is a normal outcome, but it must come with a non-empty error text.
  if (!selector) {
    if (selector.error().empty()) std::abort();
    return 0;
  }
  for (const auto& doc : documents()) {
    const auto all = select_all(*selector, doc->document());
    const GumboNode* first = select_first(*selector, doc->document());
    // The first half settles that both are empty or neither is, so front() is only reached on a
    // non-empty list.
    if ((first == nullptr) != all.empty() || (first != nullptr && first != all.front())) std::abort();
    for (const GumboNode* n : all) {
      if (!matches(*selector, n)) std::abort();
    }
    // The text is discarded; the call just exercises extraction on a matched node.
    if (first != nullptr) (void)element_text(first);
  }
  return 0;
}
