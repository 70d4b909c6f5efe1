#pragma once
// The shape of the generated file table. The pack tool writes one source that defines packed_table();
// webassets.cpp is its only reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentrova::webassets {

// One embedded file: its path (beginning with "/"), where its Brotli stream lies in the blob, and
// the size of its bytes once decompressed.
struct PackedFile {
  std::string_view path;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t size = 0;
};

// slots[i] holds the file whose path the perfect hash (perfect_hash.h) sends to slot i; there are as
// many slots as files and at least one. The blob lives in the program's read-only data.
struct PackedTable {
  const unsigned char* blob = nullptr;
  std::size_t blob_size = 0;
  std::uint64_t seed = 0;
  const PackedFile* slots = nullptr;
  std::size_t slot_count = 0;
  const std::uint32_t* displacements = nullptr;
  std::size_t bucket_count = 0;
};

const PackedTable& packed_table();

}  // namespace zentrova::webassets
