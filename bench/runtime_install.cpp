// Runtime archive extraction from memory against the system's unpackers: a ~150 MB deflate ZIP and a
// tar.xz of the same tree, wall time (median of three) and peak RSS of each run. Each run is a child
// process, so its peak RSS is its own; ours holds the archive in memory, as the install does.
// Targets: wall time <= 1.2x the fastest peer, peak RSS <= archive size + 64 MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "base/files.h"
#include "runtime/archive.h"

namespace {

namespace fs = std::filesystem;
using zentrova::bench::Clock;
using zentrova::bench::die;
using zentrova::bench::seconds_since;

// Holds one child's figures as measure returns them. After median_of_three it mixes runs: the
// median time with the highest peak.
struct Run {
  double seconds = 0;
  double peak_mib = 0;
};

// A tree shaped like a runtime: ~1,400 files of mixed text and binary-like data, ~150 MB in all.
void make_tree(const fs::path& root) {
  // The fixed seed gives the same tree on each run. Sizes and choices use plain remainders, since
  // the standard's distributions may differ between libraries. Adding or reordering draws changes
  // all files after that point.
  std::mt19937_64 rng(42);
  static const char* kWords[] = {"function ",      "return ", "const ", "value",     "(",   ")", ";\n", "  ",
                                 "module.exports", ".js",     "Object", "prototype", "=> ", "{", "}",   "if ",
                                 "else ",          "await ",  "0x",     "1234"};
  for (int i = 0; i < 1400; ++i) {
    // File 40 becomes lib3/file40.bin and file 41 becomes lib4/file41.js.
    const fs::path file = root / ("lib" + std::to_string(i % 37)) / ("file" + std::to_string(i) + (i % 5 ? ".js" : ".bin"));
    fs::create_directories(file.parent_path());
    std::string data;
    // Sizes run from 40,000 to 179,999 bytes, about 110,000 on average, which over 1,400 files
    // gives the intended total. The last piece appended may overshoot a little.
    const std::size_t size = 40000 + rng() % 140000;
    data.reserve(size);
    while (data.size() < size) {
      // The same test that gave the file its .bin ending. About one step in three adds 64 random
      // bytes, which hardly compress, while the words around them compress well.
      if (i % 5 == 0 && rng() % 3 == 0) {
        for (int k = 0; k < 64; ++k) data += static_cast<char>(rng());
      } else {
        data += kWords[rng() % std::size(kWords)];
      }
    }
    std::ofstream(file, std::ios::binary) << data;
  }
}

std::uintmax_t tree_bytes(const fs::path& root) {
  std::uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// Goes through the system shell because the callers use cd and a pipe. The measured tools are
// started by exec_command instead, so no shell adds to their time or memory.
void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("command failed: " + command);
}

// Runs `child` in a forked process; answers its wall time and peak RSS.
template <class Child>
Run measure(Child child) {
  // The clock starts before the fork, so process creation and loading of the peer tools count in
  // their wall time.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  // _exit leaves the stdio buffers alone. A normal exit would flush the child's copy of the
  // parent's pending output and print it twice.
  if (pid == 0) _exit(child());
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where a total over all children would carry the
  // peak of earlier runs along. Any nonzero status ends the benchmark, so a failed extraction is
  // not timed. Linux gives ru_maxrss in KiB, hence the division by 1024.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a run failed");
  return Run{seconds_since(start), usage.ru_maxrss / 1024.0};
}

Run median_of_three(const fs::path& dest, const std::function<int()>& child) {
  std::vector<Run> runs;
  for (int i = 0; i < 3; ++i) {
    // Emptying the folder happens outside the timed part, and each run unpacks into an empty
    // folder instead of overwriting files.
    fs::remove_all(dest);
    fs::create_directories(dest);
    runs.push_back(measure(child));
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run r = runs[1];
  // Times of 2.0, 1.4 and 1.6 s give 1.6 s, but peaks of 150, 170 and 160 MiB give 170: the memory
  // target has to hold for the worst run.
  r.peak_mib = std::max({runs[0].peak_mib, runs[1].peak_mib, runs[2].peak_mib});
  return r;
}

// Meant to be called in the forked child: on success execvp replaces the process and does not
// return, so the peak measured is the tool's. The 127 is reached only if the tool cannot be
// started, and measure then stops the benchmark.
int exec_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  return 127;
}

int extract_ours(const fs::path& archive, const std::string& url, const fs::path& dest) {
  auto bytes = zentrova::read_file(archive);
  if (!bytes) return 2;
  // The budget is 200 MiB, above the roughly 150 MB that make_tree writes.
  auto budget = zentrova::runtime::ExtractionBudget::for_installed_bytes(200u << 20);
  auto result = zentrova::runtime::extract_archive_bytes(*bytes, url, dest, budget);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

void report(const char* name, const Run& ours, const std::vector<std::pair<const char*, Run>>& peers,
            std::uintmax_t archive) {
  std::printf("%s_ours_wall: %.3f s\n", name, ours.seconds);
  // Starts above any real time so that the first peer replaces it. The fastest peer is chosen by
  // wall time alone; peak memory is printed for each but not compared.
  double fastest = 1e300;
  for (const auto& [peer, run] : peers) {
    std::printf("%s_%s_wall: %.3f s\n", name, peer, run.seconds);
    std::printf("%s_%s_peak_rss: %.1f MiB\n", name, peer, run.peak_mib);
    fastest = std::min(fastest, run.seconds);
  }
  std::printf("%s_wall_ratio_to_fastest_peer: %.2f (target <= 1.20)\n", name, ours.seconds / fastest);
  std::printf("%s_ours_peak_rss: %.1f MiB\n", name, ours.peak_mib);
  std::printf("%s_archive_size: %.1f MiB\n", name, archive / 1048576.0);
  // The archive is held in memory while unpacking, so its size is taken off first: a peak of 100
  // MiB with a 60 MiB archive prints 40.
  std::printf("%s_rss_over_archive: %.1f MiB (target <= 64)\n", name, ours.peak_mib - archive / 1048576.0);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("zentrova-runtime-install-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path tree = work / "tree";
  make_tree(tree / "node-v0");
  const fs::path zip = work / "runtime.zip";
  const fs::path txz = work / "runtime.tar.xz";
  // Running inside the tree folder makes the entry names start with node-v0/ instead of the
  // temporary path. The zip path after the script arrives as sys.argv[1].
  shell("cd '" + tree.string() +
        "' && python3 -c \"import sys, zipfile, os\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for d, _, fs in os.walk('node-v0'):\n"
        "        for f in sorted(fs): z.write(os.path.join(d, f))\n\" '" +
        zip.string() + "'");
  shell("cd '" + tree.string() + "' && tar -cf - node-v0 | xz -T3 -6 > '" + txz.string() + "'");
  std::printf("content_size: %.1f MiB\n", tree_bytes(tree) / 1048576.0);

  const fs::path dest = work / "out";
  // The lambdas capture by reference, which holds because measure waits for each child before it
  // returns.
  const Run zip_ours = median_of_three(dest, [&] { return extract_ours(zip, "https://h/runtime.zip", dest); });
  const Run zip_unzip = median_of_three(dest, [&] {
    return exec_command({"unzip", "-q", "-o", zip.string(), "-d", dest.string()});
  });
  const Run zip_bsdtar = median_of_three(dest, [&] {
    return exec_command({"bsdtar", "-xf", zip.string(), "-C", dest.string()});
  });
  report("zip", zip_ours, {{"unzip", zip_unzip}, {"bsdtar", zip_bsdtar}}, fs::file_size(zip));

  const Run txz_ours = median_of_three(dest, [&] { return extract_ours(txz, "https://h/runtime.tar.xz", dest); });
  const Run txz_bsdtar = median_of_three(dest, [&] {
    return exec_command({"bsdtar", "-xf", txz.string(), "-C", dest.string()});
  });
  const Run txz_tar = median_of_three(dest, [&] {
    return exec_command({"tar", "-xJf", txz.string(), "-C", dest.string()});
  });
  report("tar_xz", txz_ours, {{"bsdtar", txz_bsdtar}, {"tar", txz_tar}}, fs::file_size(txz));

  fs::remove_all(work);
  return 0;
}
