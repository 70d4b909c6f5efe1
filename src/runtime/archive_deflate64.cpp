// A Deflate64 inflater: Deflate with a 64 KiB window, length code 285 carrying 16 extra bits, and
// distance codes 30 and 31. Canonical Huffman codes decoded bit by bit; output leaves through a
// buffer that keeps the last 64 KiB as history.
#include <array>
#include <cstring>
#include <vector>

#include "runtime/archive_internal.h"

namespace zentrova::runtime::archive_detail {
namespace {

constexpr int kMaxBits = 15;
constexpr std::size_t kWindow = 65536;
// The 1 MiB beyond the window means that the history is moved to the front once per MiB of output
// and not for every byte.
constexpr std::size_t kBuffer = kWindow + (1u << 20);

// Indexed by the length symbol minus 257. The last entry, symbol 285, has base 3 and 16 extra
// bits, so it covers lengths 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by the distance symbol. The largest, 31, reaches 49153 + 16383 = 65536, exactly the
// window.
constexpr std::array<std::uint16_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                     49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// A canonical code needs no stored codes: `count` holds how many symbols have each length, and
// `symbol` lists the used symbols by length, then by value. count[0] counts the unused ones.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;
};

// Builds a canonical code from code lengths. False when the lengths over-subscribe the code.
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.count.fill(0);
  h.symbol.assign(static_cast<std::size_t>(n), 0);
  for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
  // `left` is the number of codes still free at the current length. Three codes of length 1 give 2
  // - 3 = -1 and are refused. Codes left over at the end are accepted, and decode answers -2 when
  // it meets one.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, kMaxBits + 2> offs{};
  // Finds where each length starts in `symbol`. Lengths {2, 1, 2} give offsets 0 for length 1 and
  // 1 for length 2, so `symbol` becomes {1, 0, 2}.
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + h.count[len]);
  for (int s = 0; s < n; ++s)
    if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
  return true;
}

// Decodes one stream, block by block. Input arrives through bits(), or straight from m_in for
// stored blocks, and each output byte goes through put(), which keeps the history for back
// references and passes full buffers to the sink.
class Inflater {
 public:
  Inflater(std::string_view in, const ByteSink& sink) : m_in(in), m_sink(sink), m_out(kBuffer) {}

  Status run() {
    bool last = false;
    while (!last) {
      // The lowest bit marks the last block and the two above give the type: a header of 5 is a
      // last block of type 2. The marked block itself is still decoded.
      std::uint32_t header = 0;
      if (!bits(3, header)) return fail("truncated Deflate64 stream");
      last = header & 1;
      const std::uint32_t type = header >> 1;
      Status block;
      if (type == 0) block = stored();
      else if (type == 1) block = fixed();
      else if (type == 2) block = dynamic();
      else return fail("invalid Deflate64 block type");
      if (!block) return block;
    }
    return flush();
  }

 private:
  bool bits(int need, std::uint32_t& value) {
    // Takes in a byte only when bits are lacking, so at most 7 bits remain afterwards, which
    // stored() relies on. A request for 0 bits yields 0 without touching the input.
    while (m_bitcount < need) {
      if (m_pos >= m_in.size()) return false;
      m_bitbuf |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_in[m_pos++])) << m_bitcount;
      m_bitcount += 8;
    }
    value = static_cast<std::uint32_t>(m_bitbuf & ((1ull << need) - 1));
    m_bitbuf >>= need;
    m_bitcount -= need;
    return true;
  }

  // The next symbol, or -1 at the end of the input, -2 for a code that is not in the table.
  int decode(const Huffman& h) {
    // `first` is the lowest code of the current length and `index` its place in `symbol`. With the
    // lengths {2, 1, 2}, the bits 1, 1 miss at length 1; at length 2 the code is 3 and `first` is
    // 2, so symbol[1 + 1] = 2 is returned.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      std::uint32_t bit = 0;
      if (!bits(1, bit)) return -1;
      code |= static_cast<int>(bit);
      const int count = h.count[len];
      if (code - count < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -2;
  }

  Status put(char c) {
    m_out[m_outpos++] = c;
    ++m_total;
    // Sliding as soon as the buffer is full guarantees room for the next byte.
    if (m_outpos == m_out.size()) return slide();
    return {};
  }

  Status flush() {
    // Sends just what the sink has not had yet; the bytes stay in the buffer as history.
    if (m_outpos > m_flushed) {
      if (auto sent = m_sink(m_out.data() + m_flushed, m_outpos - m_flushed); !sent) return sent;
    }
    m_flushed = m_outpos;
    return {};
  }

  Status slide() {
    // Unsent bytes must go out before the move overwrites them. Afterwards the buffer starts with
    // 64 KiB of history that was already sent, so both positions stand at kWindow.
    if (auto flushed = flush(); !flushed) return flushed;
    std::memmove(m_out.data(), m_out.data() + m_outpos - kWindow, kWindow);
    m_outpos = kWindow;
    m_flushed = kWindow;
    return {};
  }

  Status stored() {
    // A stored block starts at a byte boundary. At most 7 bits are buffered here, so clearing them
    // drops the rest of the current byte and no whole byte.
    m_bitbuf = 0;
    m_bitcount = 0;
    if (m_in.size() - m_pos < 4) return fail("truncated Deflate64 stream");
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(m_in[m_pos + i])); };
    const unsigned len = byte(0) | (byte(1) << 8);
    const unsigned nlen = byte(2) | (byte(3) << 8);
    // The second field is the complement of the first: a length of 5 must come with 0xFFFA.
    if (len != (~nlen & 0xffffu)) return fail("invalid Deflate64 stored block length");
    m_pos += 4;
    if (m_in.size() - m_pos < len) return fail("truncated Deflate64 stream");
    for (unsigned i = 0; i < len; ++i)
      if (auto ok = put(m_in[m_pos + i]); !ok) return ok;
    m_pos += len;
    return {};
  }

  Status codes(const Huffman& lencode, const Huffman& distcode) {
    while (true) {
      const int symbol = decode(lencode);
      if (symbol == -1) return fail("truncated Deflate64 stream");
      if (symbol < 0) return fail("invalid Deflate64 code");
      if (symbol < 256) {
        if (auto ok = put(static_cast<char>(symbol)); !ok) return ok;
        continue;
      }
      if (symbol == 256) return {};
      const int li = symbol - 257;
      // The fixed code also has symbols 286 and 287, which stand for no length and would index
      // past the tables.
      if (li >= 29) return fail("invalid Deflate64 length code");
      std::uint32_t extra = 0;
      if (!bits(kLengthExtra[li], extra)) return fail("truncated Deflate64 stream");
      // Symbol 265 has index 8, base 11 and one extra bit, so it means 11 or 12.
      const std::size_t length = kLengthBase[li] + extra;
      const int ds = decode(distcode);
      if (ds == -1) return fail("truncated Deflate64 stream");
      if (ds < 0 || ds >= 32) return fail("invalid Deflate64 distance code");
      if (!bits(kDistExtra[ds], extra)) return fail("truncated Deflate64 stream");
      const std::size_t dist = kDistBase[ds] + extra;
      // Keeps m_outpos - dist within the buffer: before the first slide m_outpos equals m_total,
      // and after it at least kWindow bytes precede it.
      if (dist > m_total || dist > kWindow) return fail("Deflate64 distance too far back");
      // Copies byte by byte because source and target may overlap: distance 1 with length 5
      // repeats the last byte five times. m_outpos is read anew each time, so a slide in the
      // middle does no harm.
      for (std::size_t i = 0; i < length; ++i)
        if (auto ok = put(m_out[m_outpos - dist]); !ok) return ok;
    }
  }

  Status fixed() {
    // The tables are built at the first fixed block and kept for later ones. The results of build
    // need no test, since these constant lengths fill both codes exactly.
    if (!m_fixed_built) {
      std::array<std::uint8_t, 288> lengths{};
      for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      build(m_fixed_len, lengths.data(), 288);
      std::array<std::uint8_t, 32> dist{};
      dist.fill(5);
      build(m_fixed_dist, dist.data(), 32);
      m_fixed_built = true;
    }
    return codes(m_fixed_len, m_fixed_dist);
  }

  Status dynamic() {
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::uint32_t nlen = 0, ndist = 0, ncode = 0;
    if (!bits(5, nlen) || !bits(5, ndist) || !bits(4, ncode)) return fail("truncated Deflate64 stream");
    nlen += 257;
    ndist += 1;
    ncode += 4;
    // Five bits allow up to 288, but 286 is the limit. With at most 32 distance lengths the total
    // is 318, which fits the array of 320.
    if (nlen > 286) return fail("invalid Deflate64 code lengths");
    std::array<std::uint8_t, 320> lengths{};
    for (std::uint32_t i = 0; i < ncode; ++i) {
      std::uint32_t v = 0;
      if (!bits(3, v)) return fail("truncated Deflate64 stream");
      // Lengths come in the order of kOrder; those not sent stay 0, meaning unused.
      lengths[kOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman lencode, distcode;
    if (!build(lencode, lengths.data(), 19)) return fail("invalid Deflate64 code lengths");
    // build has already taken what it needs from the array, so it can now receive the real
    // lengths.
    lengths.fill(0);
    std::uint32_t index = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from the first group
    // into the second.
    while (index < nlen + ndist) {
      int symbol = decode(lencode);
      if (symbol == -1) return fail("truncated Deflate64 stream");
      if (symbol < 0) return fail("invalid Deflate64 code lengths");
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t len = 0;
      std::uint32_t repeat = 0;
      if (symbol == 16) {
        // Symbol 16 repeats the previous length, and at the start there is none. With extra bits
        // of 2 it writes 5 copies.
        if (index == 0) return fail("invalid Deflate64 code lengths");
        len = lengths[index - 1];
        if (!bits(2, repeat)) return fail("truncated Deflate64 stream");
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits(3, repeat)) return fail("truncated Deflate64 stream");
        repeat += 3;
      } else {
        if (!bits(7, repeat)) return fail("truncated Deflate64 stream");
        repeat += 11;
      }
      if (index + repeat > nlen + ndist) return fail("invalid Deflate64 code lengths");
      while (repeat--) lengths[index++] = len;
    }
    // Symbol 256 ends a block, so without a code for it the block could not end properly.
    if (lengths[256] == 0) return fail("invalid Deflate64 code lengths");
    if (!build(lencode, lengths.data(), static_cast<int>(nlen)) ||
        !build(distcode, lengths.data() + nlen, static_cast<int>(ndist)))
      return fail("invalid Deflate64 code lengths");
    return codes(lencode, distcode);
  }

  std::string_view m_in;
  // Held by reference, as m_in is a view: the sink and the input must outlive the object.
  const ByteSink& m_sink;
  std::size_t m_pos = 0;
  std::uint64_t m_bitbuf = 0;
  int m_bitcount = 0;
  std::vector<char> m_out;
  std::size_t m_outpos = 0;
  std::size_t m_flushed = 0;
  std::uint64_t m_total = 0;
  bool m_fixed_built = false;
  Huffman m_fixed_len, m_fixed_dist;
};

}  // namespace

// The sink may already have received output when an error is returned, so the data counts as
// complete only on success.
Status inflate64(std::string_view compressed, const ByteSink& sink) { return Inflater(compressed, sink).run(); }

}  // namespace zentrova::runtime::archive_detail
