#pragma once
// Reading untrusted JSON text into a document under limits, in time linear in the text.
//
// The reader builds the document itself from the parser's events, so it keeps an estimate of the
// memory the document takes as it grows (a value's node, a member's map entry, the bytes of its texts)
// and its nesting depth, and looks at the cancel flag and the deadline every 1024 values. A text
// outside the limits stops the read at once: the memory taken is at most about the budget.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extract/page_limits.h"

namespace zentrova::extract {

struct JsonReadError {
  enum class Kind {
    Invalid,   // not JSON; `message` is the parser's (kind, position, what was expected)
    TooLarge,  // the document would take more than the limits' max_tree_bytes
    TooDeep,   // a value lies inside more than the limits' max_depth containers
    Stopped,   // the cancel flag or the deadline; `message` is stop_reason's text
  };
  Kind kind = Kind::Invalid;
  std::string message;
};

// The estimated memory of one value in the document, beside the bytes of its texts.
inline constexpr std::size_t kJsonValueCost = 64;

// The document of `text` (duplicate member names: the last one wins), or why it was not read.
[[nodiscard]] std::expected<nlohmann::json, JsonReadError> read_json_bounded(std::string_view text,
                                                                             const ParseLimits& limits);

}  // namespace zentrova::extract
