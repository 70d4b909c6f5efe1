// libFuzzer target: unpacks the input as a ZIP, as a tar.xz and as an npm tarball into a fresh folder
// under a private root, with a small budget. Any crash, sanitizer report or hang is a fault, and so is
// anything written next to the destination instead of beneath it.
// fuzz-link: runtime/archive.cpp runtime/archive_zip.cpp runtime/archive_deflate64.cpp runtime/archive_on_demand.cpp
// fuzz-link: runtime/archive_writer.cpp runtime/codecs_on_demand.cpp zentrova_base
// fuzz-runs: 300
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/archive.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
  static const fs::path r = [] {
    std::string templ = (fs::temp_directory_path() / "zentrova-archive-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return fs::path(templ);
  }();
  return r;
}

void check_only_destination_written() {
  for (const auto& entry : fs::directory_iterator(root())) {
    if (entry.path().filename() != "dest") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path dest = root() / "dest";
  for (int format = 0; format < 3; ++format) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    zentrova::runtime::ExtractionBudget budget(8u << 20, 2000);
    switch (format) {
      case 0: (void)zentrova::runtime::extract_zip_bytes(bytes, dest, budget); break;
      case 1: (void)zentrova::runtime::extract_tar_xz_bytes(bytes, dest, budget); break;
      default: (void)zentrova::runtime::extract_npm_tarball_bytes(bytes, "pkg", dest, budget); break;
    }
    check_only_destination_written();
  }
  fs::remove_all(dest);
  return 0;
}
