/*
 * Turns a map of item counts into one binary file and back. Saving and loading start from the same
 * key, built from the path and the stamps, so a load compares the file's first bytes with the key
 * it would write now and gives up on any difference. After the key come the number of entries, 16
 * bytes per entry and a trailer. Numbers keep the machine's own byte order, and a change to the
 * layout has to be made on the writing and the reading side together.
 */
#include "quotes/quote_counts.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.h"

namespace zentrova::quotes {
namespace {

constexpr std::string_view kMagic = "ZTVQC001";
constexpr std::string_view kTrailer = "ZTVQCEND";
// A file larger than this is no file this program wrote for a portfolio (16 bytes per item).
constexpr std::size_t kMaxFileBytes = 64U << 20U;

// The 64-bit FNV-1a hash; the product wraps modulo 2^64. It only names the file: two paths with
// the same hash would share one, and the full path inside the key then makes a load pass over the
// other's counts.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char ch : text) {
    hash ^= ch;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Reads the fields back in the order they were put; any read past the end fails the whole file.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_rest(bytes) {}
  template <class T>
  bool get(T& value) {
    if (m_rest.size() < sizeof(T)) return false;
    std::memcpy(&value, m_rest.data(), sizeof(T));
    m_rest.remove_prefix(sizeof(T));
    return true;
  }
  bool text(std::size_t size, std::string_view& out) {
    if (m_rest.size() < size) return false;
    out = m_rest.substr(0, size);
    m_rest.remove_prefix(size);
    return true;
  }
  [[nodiscard]] std::size_t left() const { return m_rest.size(); }

 private:
  std::string_view m_rest;
};

// The portfolio's path and the stamps the counts hold for: what a kept file must match.
std::string key_of(const std::filesystem::path& portfolio, const db::FileState& state) {
  std::string out(kMagic);
  const std::string path = portfolio.string();
  // The length goes before the path so that the end of the path and the start of the stamps can't
  // be confused.
  put<std::uint64_t>(out, path.size());
  out += path;
  for (const auto& stamp : state.files) {
    put(out, stamp.mtime_ms);
    put(out, stamp.mtime_ns);
    put(out, stamp.size);
    out.append(reinterpret_cast<const char*>(stamp.header.data()), stamp.header.size());
  }
  return out;
}

}  // namespace

std::filesystem::path quote_counts_file(const std::filesystem::path& folder, const std::filesystem::path& portfolio) {
  return folder / fmt::format("quote-counts-{:016x}.bin", fnv1a(portfolio.string()));
}

std::optional<QuoteCounts> load_quote_counts(const std::filesystem::path& folder, const std::filesystem::path& portfolio,
                                             const db::FileState& state) {
  auto bytes = read_file_up_to(quote_counts_file(folder, portfolio), kMaxFileBytes);
  if (!bytes || !*bytes) return std::nullopt;
  const std::string key = key_of(portfolio, state);
  std::string_view content = **bytes;
  if (!content.starts_with(key) || !content.ends_with(kTrailer)) return std::nullopt;
  content.remove_prefix(key.size());
  content.remove_suffix(kTrailer.size());
  Reader reader(content);
  std::uint64_t n = 0;
  // Dividing the bytes left, instead of multiplying n by 16, can't overflow on a huge n, and it
  // bounds the reserve below. With three entries, 48 bytes are left once n is read, and 48 / 16
  // gives 3.
  if (!reader.get(n) || n != reader.left() / 16 || reader.left() % 16 != 0) return std::nullopt;
  QuoteCounts counts;
  counts.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::int64_t item = 0;
    std::uint64_t count = 0;
    if (!reader.get(item) || !reader.get(count)) return std::nullopt;
    counts.emplace(item, count);
  }
  return counts;
}

bool save_quote_counts(const std::filesystem::path& folder, const std::filesystem::path& portfolio,
                       const db::FileState& state, const QuoteCounts& counts) {
  std::string out = key_of(portfolio, state);
  put<std::uint64_t>(out, counts.size());
  for (const auto& [item, count] : counts) {
    put(out, item);
    put(out, count);
  }
  out += kTrailer;
  std::error_code ec;
  // The result isn't checked here: without the folder the stream below can't open, and the flush
  // test reports that.
  std::filesystem::create_directories(folder, ec);
  const auto target = quote_counts_file(folder, portfolio);
  auto temp = target;
  // Two writers, of this process or another, never share a temporary file.
  static std::atomic<std::uint64_t> writes{0};
  temp += fmt::format(".{}-{}.tmp", ::getpid(), writes.fetch_add(1));
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // One test covers opening, writing and flushing, since a stream that has failed stays failed.
    // Leaving this block closes the file before the rename.
    if (!file.flush()) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (!ec) return true;
  std::filesystem::remove(temp, ec);
  return false;
}

}  // namespace zentrova::quotes
