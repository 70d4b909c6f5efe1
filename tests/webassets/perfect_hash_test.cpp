/*
 * Checks that a table built over n keys is a minimal perfect hash: each key gets its own slot
 * below n, and lookup_slot finds that slot again from the seed and the displacements. Key lists
 * from one entry to 5000 come from a generator, and each table is built twice to show that the
 * same keys give the same result.
 */
#include "webassets/perfect_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace zentrova::webassets {
namespace {

// Paths shaped like an interface build's output: hashed chunk names that differ in a few characters,
// fonts that differ only in their subset or weight, nested folders.
std::vector<std::string> build_like_paths(std::size_t count) {
  std::vector<std::string> paths = {"/index.html", "/main-5STL52PD.js", "/polyfills-LVNOU2XZ.js", "/a", "/b"};
  const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; paths.size() < count; ++i) {
    std::string hash;
    // Writes the mixed value as eight base-64 digits, lowest first: i = 0 gives 7 and then zeros,
    // so "HAAAAAAA" and the path "/chunk-HAAAAAAA.js".
    for (std::size_t v = i * 2654435761u + 7, k = 0; k < 8; ++k, v /= 64) hash += kAlphabet[v % 64];
    switch (i % 3) {
      case 0: paths.push_back("/chunk-" + hash + ".js"); break;
      case 1: paths.push_back("/media/roboto-latin-" + std::to_string(i) + "-normal-" + hash + ".woff2"); break;
      default: paths.push_back("/assets/" + std::to_string(i / 7) + "/" + hash.substr(0, 2 + i % 5)); break;
    }
  }
  return paths;
}

TEST(PerfectHash, EveryKeyOwnsOneSlotAndIsFoundThere) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{95}, std::size_t{5000}}) {
    const auto paths = build_like_paths(n);
    // The generator returns at least its five fixed names, so n below 5 takes a prefix. The views
    // point into `paths`, which must outlive them.
    const std::vector<std::string_view> keys(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(n));
    const auto table = build_perfect_hash(keys);
    ASSERT_TRUE(table.has_value()) << n << " keys";
    ASSERT_EQ(table->slot_of_key.size(), n);

    std::vector<int> owners(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t slot = table->slot_of_key[i];
      ASSERT_LT(slot, n);
      ++owners[slot];
      EXPECT_EQ(lookup_slot(keys[i], table->seed, table->displacements.data(), table->displacements.size(), n), slot)
          << keys[i];
    }
    // n keys in n slots, each owned once: no gap and no collision.
    EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), static_cast<std::ptrdiff_t>(n)) << n << " keys";

    // The same keys build the same table.
    const auto again = build_perfect_hash(keys);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->seed, table->seed);
    EXPECT_EQ(again->displacements, table->displacements);
    EXPECT_EQ(again->slot_of_key, table->slot_of_key);
  }
}

TEST(PerfectHash, RefusesDuplicateOrNoKeys) {
  EXPECT_FALSE(build_perfect_hash({}).has_value());
  // Equal keys hash alike under any seed, so no table can give them separate slots.
  EXPECT_FALSE(build_perfect_hash({"/index.html", "/app.js", "/index.html"}).has_value());
}

}  // namespace
}  // namespace zentrova::webassets
