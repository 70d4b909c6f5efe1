#pragma once
// The limits one extraction of an untrusted page works under: a deadline, the run's cancel flag,
// the memory its document tree may take and the nesting depth it may have. A page outside them is
// refused with one of the texts below; nothing else of the extraction changes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zentrova::extract {

// A quote page's document tree (nodes, attributes, texts and the parser's working memory) may take
// at most this much memory. Honest quote pages need a few MiB; a page of tightly packed elements
// needs about 40 bytes of tree for every byte of markup, so this admits several MiB of dense markup.
inline constexpr std::size_t kMaxPageTreeBytes = std::size_t{128} << 20;
// Elements may nest this deep (an element inside this many elements, itself counted, the <html>
// element the first). Browsers flatten pages deeper than about 500 levels; real pages stay far below.
inline constexpr std::size_t kMaxPageDepth = 1000;
// The time one extraction may take by default, download excluded.
inline constexpr std::chrono::seconds kExtractTimeBudget{10};

struct ParseLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* cancelled = nullptr;  // set: the extraction stops with kExtractCancelled
  std::size_t max_tree_bytes = kMaxPageTreeBytes;
  std::size_t max_depth = kMaxPageDepth;
};

inline constexpr std::string_view kExtractCancelled = "Cancelled";
inline constexpr std::string_view kExtractTimedOut = "Extraction stopped: the page took longer than its time limit";

// "Page nests too deeply (more than N levels)".
std::string nesting_too_deep_error(std::size_t max_depth);
// "Page too large to parse (its document needs more than N MiB)".
std::string page_too_large_error(std::size_t max_tree_bytes);

// The reason to stop now: the cancel flag is set (kExtractCancelled) or the deadline has passed
// (kExtractTimedOut); the empty text otherwise.
std::string_view stop_reason(const ParseLimits& limits);

}  // namespace zentrova::extract
