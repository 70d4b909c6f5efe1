// fuzz-link: zentrova_extract
// fuzz-runs: 3000
// Parses the input on the fast HTML path. Besides crashes and sanitizer reports it checks that every
// input the fast path takes gives exactly gumbo's tree, and that the document's root is its <html>.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "../tests/support/html_tree_dump.h"
#include "extract/html_fast_parse.h"

namespace {

class Arena {
 public:
  static void* allocate(void* self, std::size_t size) {
    auto& blocks = static_cast<Arena*>(self)->m_blocks;
    blocks.emplace_back(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    return blocks.back().get();
  }

 private:
  std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  Arena arena;
  const auto tree = zentrova::extract::fast_parse_html(html, &Arena::allocate, &arena);
  if (!tree) return 0;
  const std::string fast = zentrova::extract::testing::describe(tree->document);
  const std::string reference = zentrova::extract::testing::gumbo_tree(html);
  if (fast != reference) {
    std::fprintf(stderr, "fast tree:\n%s\ngumbo tree:\n%s\n", fast.c_str(), reference.c_str());
    std::abort();
  }
  if (tree->root == nullptr || tree->root->type != GUMBO_NODE_ELEMENT || tree->root->v.element.tag != GUMBO_TAG_HTML) {
    std::abort();
  }
  return 0;
}
