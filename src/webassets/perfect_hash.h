#pragma once
// The perfect hash of the embedded file table, shared by the pack tool (which builds it) and the
// lookup (which uses it). Header-only and free of the rest of the core, so the host tool needs nothing
// else of it.
//
// Scheme ("hash and displace"): one keyed 64-bit hash of the path; its high half picks a bucket, and
// the bucket's displacement d turns the hash into a slot: slot = mix(hash + d * kStep) % slot_count.
// The builder chooses, bucket by bucket (largest first), the smallest d that sends every path of the
// bucket to a free slot. A lookup hashes the path once, reads one displacement and compares the one
// path stored in the slot it lands on. There are exactly as many slots as paths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

namespace zentrova::webassets {

inline constexpr std::uint64_t kDisplacementStep = 0x9E3779B97F4A7C15ull;

// A bijective 64-bit mixer: every input bit affects every output bit.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// The keyed hash of a path: one pass over its bytes.
constexpr std::uint64_t path_hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xCBF29CE484222325ull ^ mix64(seed);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return mix64(h ^ path.size());
}

constexpr std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count) {
  return static_cast<std::size_t>((hash >> 32) % bucket_count);
}

constexpr std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::size_t slot_count) {
  return static_cast<std::size_t>(mix64(hash + displacement * kDisplacementStep) % slot_count);
}

// The slot a path can only be in. slot_count and bucket_count are at least 1.
constexpr std::size_t lookup_slot(std::string_view path, std::uint64_t seed, const std::uint32_t* displacements,
                                  std::size_t bucket_count, std::size_t slot_count) {
  const std::uint64_t h = path_hash(path, seed);
  return slot_of(h, displacements[bucket_of(h, bucket_count)], slot_count);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::size_t> slot_of_key;      // the slot of keys[i]; a permutation of 0..n-1
};

// Builds the table for distinct keys (at least one). Deterministic: the same keys in the same order
// give the same table. Answers nothing only if no seed of its fixed sequence works, which for distinct
// keys does not happen in practice; duplicate keys always answer nothing.
inline std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  if (n == 0) return std::nullopt;
  const std::size_t bucket_count = (n + 1) / 2;
  constexpr std::uint32_t kMaxDisplacement = 1u << 24;
  constexpr int kSeeds = 64;

  for (int attempt = 0; attempt < kSeeds; ++attempt) {
    PerfectHash out;
    out.seed = mix64(0x5A454E54524F5641ull + static_cast<std::uint64_t>(attempt));
    std::vector<std::uint64_t> hashes(n);
    for (std::size_t i = 0; i < n; ++i) hashes[i] = path_hash(keys[i], out.seed);
    {
      // Two keys with one hash can never be told apart by a displacement.
      std::vector<std::uint64_t> sorted = hashes;
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
    }

    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[bucket_of(hashes[i], bucket_count)].push_back(i);
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    out.displacements.assign(bucket_count, 0);
    out.slot_of_key.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slots;
    bool placed_all = true;
    for (std::size_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) break;  // sorted by size: the rest are empty too
      bool placed = false;
      for (std::uint32_t d = 0; d < kMaxDisplacement && !placed; ++d) {
        slots.clear();
        bool fits = true;
        for (std::size_t key : members) {
          const std::size_t s = slot_of(hashes[key], d, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[slots[k]] = true;
          out.slot_of_key[members[k]] = slots[k];
        }
        out.displacements[b] = d;
        placed = true;
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return out;
  }
  return std::nullopt;
}

}  // namespace zentrova::webassets
