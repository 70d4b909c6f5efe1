#pragma once
// Fixture helpers for the extraction suites: a hand-made ZIP writer (any method, any name, any
// directory order), a runner for Python fixture scripts, and a snapshot of a folder tree.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/archive.h"
#include "support/temp_dir.h"

namespace zentrova::runtime::test {

namespace fs = std::filesystem;

// A budget no test archive reaches.
inline ExtractionBudget roomy() { return ExtractionBudget(1ull << 32, 1000000); }

// The mode of a path itself (a link is not followed).
inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode;
}

struct RawZipEntry {
  std::string name;
  std::string data;  // as stored (already compressed for methods other than 0)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint32_t external_attributes = 0100644u << 16;
  std::uint16_t made_by = (3 << 8) | 20;
  std::uint16_t flags = 0;
};

inline std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline RawZipEntry stored_entry(std::string name, const std::string& content, std::uint32_t mode = 0100644) {
  RawZipEntry e;
  e.name = std::move(name);
  e.data = content;
  e.crc = crc_of(content);
  e.size = content.size();
  e.external_attributes = mode << 16;
  return e;
}

// Local headers in list order; the central directory in `order` (list order when empty).
inline std::string build_zip(const std::vector<RawZipEntry>& entries, std::vector<std::size_t> order = {}) {
  auto put16 = [](std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  };
  auto put32 = [&](std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
  };
  std::string out;
  std::vector<std::uint32_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
  }
  if (order.empty()) {
    order.resize(entries.size());
    std::iota(order.begin(), order.end(), 0);
  }
  const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
  for (std::size_t i : order) {
    const auto& e = entries[i];
    put32(out, 0x02014b50);
    put16(out, e.made_by);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, e.external_attributes);
    put32(out, offsets[i]);
    out += e.name;
  }
  const std::uint32_t directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  const std::uint32_t count = entries.size() > 0xfffe ? 0xffff : static_cast<std::uint32_t>(entries.size());
  if (count == 0xffff) {
    // ZIP64 end record and locator for large entry counts.
    const std::uint64_t zip64_at = out.size();
    put32(out, 0x06064b50);
    put32(out, 44);
    put32(out, 0);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, 0);
    put32(out, directory_size);
    put32(out, 0);
    put32(out, directory);
    put32(out, 0);
    put32(out, 0x07064b50);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(zip64_at));
    put32(out, static_cast<std::uint32_t>(zip64_at >> 32));
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, directory_size);
  put32(out, directory);
  put16(out, 0);
  return out;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a Python script with `out` as its first argument and answers the bytes it wrote there.
inline std::string python_fixture(const zentrova::testing::TempDir& tmp, const std::string& script) {
  static int counter = 0;
  const fs::path file = tmp / ("fixture" + std::to_string(++counter) + ".py");
  const fs::path out = tmp / ("fixture" + std::to_string(counter) + ".out");
  std::ofstream(file) << script;
  const std::string command = "python3 '" + file.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return read_bytes(out);
}

// Every path below `root` with its kind, mode and content (links: their target).
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) value += fs::read_symlink(e.path()).string();
    else if (S_ISREG(st.st_mode)) value += read_bytes(e.path());
    out[fs::relative(e.path(), root).string()] = value;
  }
  return out;
}

}  // namespace zentrova::runtime::test
