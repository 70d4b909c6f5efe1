// Reads arbitrary bytes as JSON text into the records whose readers take untrusted input (server
// documents, snapshot rows, sidecar output) and checks that whatever reads also writes and reads back.
// fuzz-link: zentrova_records
// fuzz-runs: 6000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/server_records.h"
#include "records/sidecar_records.h"

namespace rec = zentrova::records;

template <class T>
static void round_trip(std::string_view text) {
  auto r = rec::from_text<T>(text);
  if (!r) return;
  auto back = rec::from_text<T>(rec::to_compact(*r));
  if (!back) std::abort();
  auto pretty = rec::from_text<T>(rec::to_pretty(*r));
  if (!pretty) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<rec::ServerConfigFile>(text);
  round_trip<rec::JsSidecarResponse>(text);
  round_trip<std::vector<rec::QuoteServer>>(text);
  return 0;
}
