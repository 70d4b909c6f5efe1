// The embedded interface files: serving the largest packed file (lookup + Brotli decompression into
// a new buffer, as every request does), median of many runs; and lookups of a path that is not
// packed, per second. The figures depend on what was packed (the interface's build output, or the
// placeholder page), so the sizes measured with are printed too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "webassets/webassets.h"

namespace {

using zentrova::bench::Clock;
using zentrova::bench::die;
using zentrova::bench::ms_since;
using zentrova::bench::seconds_since;
namespace wa = zentrova::webassets;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  const auto files = wa::list_files();
  if (files.empty()) die("no packed files");
  std::size_t total = 0, packed = 0;
  for (const auto& f : files) {
    total += f.size;
    packed += f.compressed_size;
  }
  const auto largest = *std::max_element(files.begin(), files.end(),
                                         [](const wa::FileInfo& a, const wa::FileInfo& b) { return a.size < b.size; });
  const std::string largest_path(largest.path);

  std::size_t sink = 0;
  for (int i = 0; i < 5; ++i) sink += wa::serve(largest_path)->bytes.size();  // warm-up
  constexpr int kRuns = 301;
  std::vector<double> runs;
  runs.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    const auto served = wa::serve(largest_path);
    runs.push_back(ms_since(start));
    if (!served || served->bytes.size() != largest.size) die("largest file not served whole: " + largest_path);
    sink += served->bytes.size();
  }

  std::vector<std::string> missing;
  for (int i = 0; i < 64; ++i) missing.push_back("/chunk-NOTPACKED" + std::to_string(i) + ".js");
  constexpr int kLookups = 2'000'000;
  const auto start = Clock::now();
  for (int i = 0; i < kLookups; ++i)
    sink += wa::find_file(missing[static_cast<std::size_t>(i) % missing.size()]).has_value();
  const double lookups_per_second = kLookups / seconds_since(start);

  std::printf("webassets_files: %zu files\n", files.size());
  std::printf("webassets_bytes: %zu bytes\n", total);
  std::printf("webassets_streams: %zu bytes\n", packed);
  std::printf("webassets_largest_file: %s\n", largest_path.c_str());
  std::printf("webassets_largest_file_bytes: %zu bytes\n", largest.size);
  std::printf("webassets_largest_stream_bytes: %zu bytes\n", largest.compressed_size);
  std::printf("webassets_serve_largest_median: %.3f ms\n", median(runs));
  std::printf("webassets_missing_lookups: %.0f per second\n", lookups_per_second);
  return sink == 0 ? 1 : 0;
}
