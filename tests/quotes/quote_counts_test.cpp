/*
 * Checks that saved quote counts come back only while the portfolio path and the stamps of its
 * files match those they were saved with. One test saves counts into a temporary folder, asks for
 * them under changed stamps or another path, then damages the counts file itself. The steps share
 * that one file, so the last rewrite of its full bytes shows that the refusals before it came from
 * the cuts.
 */
#include "quotes/quote_counts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace zentrova::quotes {
namespace {

using zentrova::testing::TempDir;

// The time stamp is fixed, so a size or header byte passed by a case is the sole difference
// between two states. files[1] keeps its defaults until a case fills it.
db::FileState state_with(std::int64_t size, unsigned char header_byte) {
  db::FileState state;
  state.files[0].size = size;
  state.files[0].mtime_ms = 1'700'000'000'000;
  state.files[0].header[3] = header_byte;
  state.change_generation = 7;
  return state;
}

// Kept counts serve only the path and the stamps they were counted under (this process's change
// generation is no part of them: another process has its own), and a file that is not whole serves
// nothing.
TEST(QuoteCountsKept, ServeOnlyTheFileAsItWasCounted) {
  TempDir dir;
  const auto folder = dir / "private";
  const std::filesystem::path portfolio = "/home/someone/Depot.ztvdb";
  const QuoteCounts counts = {{3, 5000}, {4, 1}, {-7, 2}};
  const auto counted = state_with(4096, 1);
  ASSERT_TRUE(save_quote_counts(folder, portfolio, counted, counts));

  auto other_process = counted;
  other_process.change_generation = 0;
  EXPECT_EQ(load_quote_counts(folder, portfolio, other_process), counts);

  auto wal_grew = counted;
  wal_grew.files[1].size = 32;
  const struct {
    const char* what;
    std::filesystem::path path;
    db::FileState state;
  } kStale[] = {
      {"another size", portfolio, state_with(8192, 1)},
      {"another change counter", portfolio, state_with(4096, 2)},
      {"a write-ahead log", portfolio, wal_grew},
      {"another portfolio", "/home/someone/Other.ztvdb", counted},
  };
  for (const auto& c : kStale) EXPECT_FALSE(load_quote_counts(folder, c.path, c.state)) << c.what;

  const auto file = quote_counts_file(folder, portfolio);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{9}, bytes.size() - 9, bytes.size() - 1}) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the load below reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(cut));
    EXPECT_FALSE(load_quote_counts(folder, portfolio, counted)) << "cut at " << cut;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(load_quote_counts(folder, portfolio, counted), counts);
}

}  // namespace
}  // namespace zentrova::quotes
