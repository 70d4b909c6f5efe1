// Runtime download and checksum figures, each beside its peer measured in the same run (best of 3).
//
//   sha256_150mb_memory / _file: sha256_bytes_hex of 150 MB in memory and file_sha256_hex of the same
//     bytes in a file, against `sha256sum` of that file; target ratio (file) <= 1.1.
//   download_150mb_loopback: download_bytes_with_progress of a 150 MB body from a loopback server,
//     with its progress event count, against `curl -s -o /dev/null`; target ratio <= 1.3. The body is
//     held in memory, which curl writing to /dev/null is not: memory_floor is that part alone.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "platform/headless_platform.h"
#include "runtime/download.h"
#include "shell/app.h"

using namespace zentrova::bench;
namespace {

using namespace zentrova;

constexpr std::size_t kSize = 150u * 1024 * 1024;

template <class F>
double best_of_3(F run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

void run_command(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("command failed: " + command);
}

void print_ratio(const char* name, double ours, double peer, const char* peer_name) {
  std::printf("%s: %.3f s\n%s_%s: %.3f s\n%s_ratio: %.2f\n", name, ours, name, peer_name, peer, name, ours / peer);
}

}  // namespace

int main() {
  const auto root = std::filesystem::temp_directory_path() / ("zentrova-download-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  std::string body(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto file = root / "payload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) die("cannot write " + file.string());
  }

  // Checksums.
  std::string digest;
  const double memory = best_of_3([&] { digest = runtime::sha256_bytes_hex(body); });
  const double from_file = best_of_3([&] { digest = check(runtime::file_sha256_hex(file), "file_sha256_hex"); });
  const double peer_sum = best_of_3([&] { run_command("sha256sum '" + file.string() + "' > /dev/null"); });
  std::printf("sha256_150mb_memory: %.3f s\n", memory);
  print_ratio("sha256_150mb_file", from_file, peer_sum, "sha256sum");

  // Download.
  httplib::Server server;
  server.Get("/payload.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset, std::min<std::size_t>(length, 1 << 20));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/payload.bin";
  setenv("NO_PROXY", "*", 1);

  shell::App app(std::make_unique<platform::HeadlessPlatform>(root / "app"));
  std::atomic<std::size_t> events{0};
  runtime::DownloadContext context{url,     "bench",     records::RuntimePhase::downloading_archive, 40.0, 60.0,
                                   "bench", std::nullopt};
  const double ours = best_of_3([&] {
    events = 0;
    auto got = runtime::download_bytes_with_progress(
        app, context, [&](const runtime::DownloadContext&, const runtime::DownloadProgressEvent&) { ++events; });
    if (!got) die(got.error().message);
    if (got->size() != kSize) die("short download");
  });
  const double peer = best_of_3([&] { run_command("curl -s --noproxy '*' -o /dev/null '" + url + "'"); });
  print_ratio("download_150mb_loopback", ours, peer, "curl");
  // What holding the body in memory costs by itself: a fresh 150 MB buffer filled in 512 KiB appends.
  const std::string_view piece(body.data(), 512 * 1024);
  const double memory_floor = best_of_3([&] {
    std::string held;
    held.reserve(kSize);
    while (held.size() < kSize) held.append(piece);
    if (held.size() != kSize) die("fill");
  });
  std::printf("download_150mb_memory_floor: %.3f s\n", memory_floor);
  std::printf("download_150mb_loopback_events: %zu\n", events.load());

  server.stop();
  listener.join();
  std::filesystem::remove_all(root);
  return 0;
}
