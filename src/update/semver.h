#pragma once
// Semantic versions by the grammar of SemVer 2.0.0: MAJOR.MINOR.PATCH, an optional "-" pre-release and
// an optional "+" build metadata; no leading "v", no leading zeros in numbers or numeric pre-release
// identifiers, no empty identifiers. Numbers are kept as digit texts and compared by length then
// digits, so any count of digits reads and compares without overflow.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentrova::update {

struct SemVer {
  std::string major, minor, patch;  // digit texts without leading zeros
  std::vector<std::string> pre_release;
  std::vector<std::string> build;  // read, never compared
};

// Reads a version after trimming ASCII white space at both ends. Error: "invalid version '<text>'".
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// SemVer precedence: numbers, then pre-release (none is greater than any; identifier by identifier,
// numeric below alphanumeric, numbers by value, texts by ASCII order, the shorter list first when all
// shared identifiers are equal). Build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zentrova::update
