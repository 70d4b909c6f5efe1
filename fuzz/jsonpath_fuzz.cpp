// fuzz-link: zentrova_extract
// fuzz-runs: 6000
// libFuzzer target: compiles the input as a JSONPath expression and, when it compiles, evaluates it on a
// small fixed document. Any crash, sanitizer report or hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extract/jsonpath.h"

namespace {

const nlohmann::json& document() {
  static const nlohmann::json doc = nlohmann::json::parse(R"({
    "data": {"price": 101.5, "symbol": "ABC", "tags": ["a", "b", "\u00e9t\u00e9"]},
    "quoteResponse": {"result": [
      {"symbol": "ABC", "regularMarketPrice": 12.34, "volume": 1000, "open": null},
      {"symbol": "XYZ", "regularMarketPrice": "56,78", "volume": 0, "flag": true}
    ]},
    "a b": [0, -1, 1.5e300, 9007199254740991, [], {}],
    "regex": "a.*|[\\p{Lu}]+",
    "nested": {"x": {"x": {"x": [1, [2, [3]]]}}}
  })");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view expr(reinterpret_cast<const char*>(data), size);
  const auto path = zentrova::extract::compile_json_path(expr);
  if (path) {
    const auto nodes = zentrova::extract::evaluate(*path, document());
    if (!nodes) return 0;
    for (const auto* node : *nodes) {
      if (node == nullptr) __builtin_trap();
    }
  }
  return 0;
}
