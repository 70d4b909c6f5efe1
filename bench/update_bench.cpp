// Figures of the self-updater and the total-history replacement. Prints "name: value unit" lines.
//
//   update_download_plain_mb_s       a plain libcurl download of a 100 MB body from a loopback HTTPS
//                                     server into a file (best of 5)
//   update_download_verify_mb_s      the updater's download of the same body: written beside the
//                                     installation, hashed as it arrives, signature verified (best of 5)
//   update_download_ratio            verify / plain (target >= 0.8)
//   total_history_replace_ms         replace_total_history of 2,600 daily rows over 2,600 stored ones
//   total_history_delete_save_ms     delete_bulk_quotes of those rows, then save_bulk_quotes (best of 5)
//   total_history_ratio              replace / (delete + save) (target <= 1.2)
#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/headless_platform.h"
#include "portfolio/quote_store.h"
#include "quotes/quote_history.h"
#include "shell/app.h"
#include "support/tls_loopback_server.h"
#include "update/feed.h"
#include "update/release_signature.h"
#include "update/self_update.h"

using namespace zentrova::bench;
namespace fs = std::filesystem;
namespace zu = zentrova::update;
namespace zq = zentrova::quotes;

namespace {

// 100 × 1,048,576 = 104,857,600 bytes, so the MB in the printed rates are units of 2^20 bytes.
constexpr std::size_t kBodyBytes = 100u << 20;
constexpr int kDownloadRuns = 5;
constexpr int kHistoryRows = 2'600;
constexpr int kHistoryRuns = 5;

// A fresh Ed25519 key, a release key for it and a minisign-form signature of `body` as `name`.
struct Signed {
  zu::ReleasePublicKey key;
  std::string signature_base64;
};

// `EVP_EncodeBlock` writes four characters for every three bytes begun, plus a NUL. For the
// 74-byte signature record that is 4 × 25 + 1 = 101 bytes of room; it returns 100, and the resize
// drops the NUL.
std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Ed25519 hashes internally, so no digest is named and the message is signed in one call. `len`
// goes in as the buffer's room and comes back as the signature's length.
std::string ed25519_sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    die("signing");
  }
  return std::string(reinterpret_cast<const char*>(sig), len);
}

// Signs twice: first the BLAKE2b-512 digest of the body, then that signature together with the
// trusted comment. The second one ties the file name to the first, so neither can be changed
// alone.
Signed sign_release(const std::string& body, const std::string& name) {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                   EVP_PKEY_CTX_free);
  if (EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &raw) != 1) die("keygen");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  Signed out;
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(key.get(), out.key.key.data(), &len);
  // An arbitrary id, but the same eight bytes must go into the signature record below, since they
  // name the key it belongs to.
  out.key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  zu::Blake2b512 h;
  h.update(body);
  auto digest = h.finish();
  const std::string sig = ed25519_sign(key.get(), std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  const std::string comment = "timestamp:0\tfile:" + name + "\thashed";
  const std::string global = ed25519_sign(key.get(), sig + comment);
  const std::string id(reinterpret_cast<const char*>(out.key.key_id.data()), 8);
  // The record is "ED" (the prehashed form), the key id and the signature: 2 + 8 + 64 bytes. The
  // finished four-line text is encoded once more as a whole, because the offer carries it as a
  // single base64 string.
  const std::string file = "untrusted comment: bench\n" + b64("ED" + id + sig) + "\ntrusted comment: " + comment + "\n" +
                           b64(global) + "\n";
  out.signature_base64 = b64(file);
  return out;
}

// libcurl aborts the transfer unless the callback returns the number of bytes it was given.
// `fwrite` counts items, hence the multiplication; a short write therefore shows up as a failed
// download.
size_t write_to_file(char* data, size_t size, size_t n, void* user) {
  return std::fwrite(data, size, n, static_cast<std::FILE*>(user)) * size;
}

double plain_curl_seconds(const std::string& url, const fs::path& ca, const fs::path& out) {
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) die("open output");
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
  auto start = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  // The flush and fsync fall inside the timed span, so the figure covers getting the data to disk
  // and not just into the page cache.
  std::fflush(f);
  ::fsync(::fileno(f));
  double s = seconds_since(start);
  curl_easy_cleanup(h);
  std::fclose(f);
  if (rc != CURLE_OK) die(std::string("plain download: ") + curl_easy_strerror(rc));
  fs::remove(out);
  return s;
}

// Day 0 is 1,500,000,000 s after the epoch and each day adds 86,400 s, so the last of the 2,600
// rows, day 2,599, lies at 1,724,553,600. Different days never share a timestamp.
zentrova::records::QuoteHistoryRowIn total_row(int day, double price) {
  zentrova::records::QuoteHistoryRowIn row;
  row.item_id = "2";
  row.timestamp = zentrova::epoch_seconds_to_timestamp(1'500'000'000 + std::int64_t{day} * 86'400);
  row.price = price;
  return row;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("update_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "apps");
  zentrova::shell::App app(std::make_unique<zentrova::platform::HeadlessPlatform>(dir / "app"));

  // Download and verify.
  {
    std::string body(kBodyBytes, '\0');
    // The fixed seed gives the same body on every run, and random bytes cannot be made smaller by
    // compression.
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(body.data() + i, &v, 8);
    }
    // One name serves the signed comment, the server's path and the offer's URL, so all three
    // agree.
    const std::string name = zu::release_archive_name("9.9.9");
    const Signed s = sign_release(body, name);
    zentrova::testing::TlsLoopbackServer server;
    server.on("/" + name, 200, body);
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    const zu::OfferedUpdate offer{"9.9.9", server.url("/" + name), s.signature_base64, std::nullopt};

    // Starts above any real time, so the first run replaces it. The minimum is kept because other
    // load on the machine can only make a run slower.
    double plain = 1e9, ours = 1e9;
    for (int run = 0; run < kDownloadRuns; ++run) {
      // Both kinds of download run in each round, so a change of load during the bench affects
      // them alike.
      plain = std::min(plain, plain_curl_seconds(offer.url, server.ca_file(), dir / "apps/plain"));
      auto start = Clock::now();
      auto file = check(zu::download_verified_release(app, offer, dir / "apps/.zentrova.download-", {s.key}, {}),
                        "download and verify");
      ours = std::min(ours, seconds_since(start));
      fs::remove(file);
    }
    const double mb = static_cast<double>(kBodyBytes) / (1 << 20);
    std::printf("update_download_plain_mb_s: %.1f MB/s\n", mb / plain);
    std::printf("update_download_verify_mb_s: %.1f MB/s\n", mb / ours);
    // Rate over rate with the size cancelled out, which turns the times around: 0.4 s plain
    // against 0.5 s verified gives 0.80, just on target.
    std::printf("update_download_ratio: %.2f (target >= 0.8)\n", plain / ours);
  }

  // The total item's history: 2,600 stored daily values replaced by 2,600 new ones.
  {
    std::vector<zentrova::records::QuoteHistoryRowIn> old_rows, new_rows;
    for (int d = 0; d < kHistoryRows; ++d) {
      // Both sets cover the same days and differ by 100 in price, so the replacement meets a
      // stored row on every day and has to change each value.
      old_rows.push_back(total_row(d, 100.0 + d));
      new_rows.push_back(total_row(d, 200.0 + d));
    }
    double replace_ms = 1e9, delete_save_ms = 1e9;
    for (int run = 0; run < kHistoryRuns; ++run) {
      // The previous round leaves the new rows stored, so the old ones are put back, untimed,
      // before each of the two measurements.
      check(zq::replace_total_history(app, std::nullopt, std::nullopt, old_rows), "seed");
      auto start = Clock::now();
      check(zq::replace_total_history(app, std::nullopt, std::nullopt, new_rows), "replace");
      replace_ms = std::min(replace_ms, ms_since(start));

      check(zq::replace_total_history(app, std::nullopt, std::nullopt, old_rows), "seed");
      std::vector<std::string> ids;
      // Deleting needs the ids of the stored rows, which the seed rows do not carry. `listed` is a
      // named copy so that the rows outlive the loop.
      for (auto listed = zq::list_all_quotes(app, "2").value(); const auto& q : listed) ids.push_back(q.id);
      // The clock restarts here so that listing the ids is not charged to the delete and save.
      start = Clock::now();
      check(zq::delete_bulk_quotes(app, ids), "delete");
      check(zq::save_bulk_quotes(app, new_rows), "save");
      delete_save_ms = std::min(delete_save_ms, ms_since(start));
    }
    std::printf("total_history_replace_ms: %.1f ms\n", replace_ms);
    std::printf("total_history_delete_save_ms: %.1f ms\n", delete_save_ms);
    // Time over time, so lower is better here, unlike the download ratio: 12 ms against 10 ms
    // gives 1.20, the most the target allows.
    std::printf("total_history_ratio: %.2f (target <= 1.2)\n", replace_ms / delete_save_ms);
  }
  fs::remove_all(dir);
  return 0;
}
