/*
 * Reads version texts into their parts and orders them. parse_semver cuts the text from the right,
 * build first, then pre-release, and checks each part before storing it. compare_semver relies on
 * those checks: its digit comparison is right only for numbers without leading zeros.
 */
#include "update/semver.h"

#include <algorithm>

#include "base/ascii.h"

namespace zentrova::update {
namespace {

bool is_identifier_char(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), ascii_digit); }
// "0" passes and "01" does not. The text must not be empty, which callers ensure by testing
// all_digits first.
bool no_leading_zero(std::string_view digits) { return digits.size() == 1 || digits.front() != '0'; }

// Splits at every separator; empty parts are kept so the caller can refuse them.
std::vector<std::string> split(std::string_view text, char separator) {
  // "1..2" gives "1", "" and "2", and an empty text gives one empty part, so "1.2.3+" is refused.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool valid_identifiers(const std::vector<std::string>& ids, bool numeric_without_leading_zero) {
  for (const auto& id : ids) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    // Pre-release "01" is refused but "01a" is not; build identifiers skip this test, so "+001"
    // reads.
    if (numeric_without_leading_zero && all_digits(id) && !no_leading_zero(id)) return false;
  }
  return true;
}

std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger: "9" is below "10" because 1 < 2.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto invalid = [&] { return fail("invalid version '" + std::string(text) + "'"); };
  std::string_view s = text;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);

  SemVer v;
  // Build goes first because it may hold a "-": in "1.0.0+a-b" the dash starts no pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = split(s.substr(plus + 1), '.');
    if (!valid_identifiers(v.build, false)) return invalid();
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre_release = split(s.substr(dash + 1), '.');
    if (!valid_identifiers(v.pre_release, true)) return invalid();
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return invalid();
  for (const auto& n : core) {
    if (!all_digits(n) || !no_leading_zero(n)) return invalid();
  }
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{&a.major, &b.major}, {&a.minor, &b.minor}, {&a.patch, &b.patch}}) {
    if (auto c = compare_digits(*x, *y); c != 0) return c;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true orders above false, so 1.0.0 is greater than 1.0.0-rc, and two plain releases are
    // equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) c = compare_digits(x, y);
    else if (xn != yn) c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // Reached when all shared identifiers are equal: rc.1 comes before rc.1.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace zentrova::update
