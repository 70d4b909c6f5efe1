/*
 * Checks, decodes, repairs and trims UTF-8 with two separate sequence readers. One tests byte
 * ranges and measures how long an ill-formed part is, which the validity check and the repair by
 * maximal subparts need. The other computes the code point and then rejects forbidden values; the
 * per-byte repair and the trimming use it. Both must accept the same sequences, or the two repairs
 * would disagree on what is valid text.
 */
#include "base/utf8.h"

namespace zentrova {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of the maximal
// subpart of an ill-formed one (at least 1).
std::size_t valid_sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only; later ones may be anything in 0x80..0xBF. The narrower bounds
  // below shut out overlong forms (after E0 and F0), surrogates (after ED) and values above
  // U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 == 0xE0) need = 2, lo = 0xA0;
  else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
  else if (b0 == 0xED) need = 2, hi = 0x9F;
  else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
  else if (b0 == 0xF0) need = 3, lo = 0x90;
  else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
  else if (b0 == 0xF4) need = 3, hi = 0x8F;
  else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k > need) return need + 1;
  // k counts the lead byte and the continuation bytes accepted so far: E2 82 41 gives 2, whereas
  // E0 80 gives 1 because 80 is already below the bound for E0.
  bad = k;
  return 0;
}

// The length of the valid prefix of `s`.
std::size_t valid_prefix(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    // ASCII runs are the common case: skip them eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
      // A set top bit means a non-ASCII byte is among the eight; the code below then advances by
      // one sequence before the fast path is tried again.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const std::size_t n = valid_sequence_at(s, i, bad);
    if (n == 0) break;
    i += n;
  }
  return i;
}

}  // namespace

// Each continuation byte carries six bits and the lead byte the rest: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

std::string to_utf8_lossy(std::string bytes) {
  // A view into the parameter, which must therefore stay unmodified while the repaired copy is
  // built.
  const std::string_view s = bytes;
  std::size_t i = valid_prefix(s);
  if (i == s.size()) return bytes;
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s.substr(0, i));
  std::size_t bad = 0;
  while (i < s.size()) {
    const std::size_t n = valid_sequence_at(s, i, bad);
    if (n == 0) {
      out.append(kReplacement);
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_utf8_lossy_per_byte(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    if (const std::size_t n = decode_utf8(bytes, i, cp); n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      // Moves on by one byte only, so the rest of a broken sequence is examined byte by byte.
      ++i;
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// cp may hold a partial value when 0 is returned, so callers must check the length before using
// it.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min is the smallest value that needs this length, which exposes overlong forms: C0 80 decodes
  // to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, begin, cp);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, start, cp);
    // The decoded length must cover all bytes up to end. In "a \x80" the step back lands on the
    // blank, whose length 1 is not 2, so trimming stops and the stray byte stays.
    if (len != end - start || !is_unicode_white_space(cp)) break;
    end = start;
  }
  // Text of nothing but white space leaves begin at the end and gives an empty view.
  return text.substr(begin, end - begin);
}

}  // namespace zentrova
