/*
 * Answers requests for the interface's files, with a packed Brotli stream where the client takes
 * one and one exists, else with the plain bytes. The two request functions share state only
 * through a private header: set_aside_coding_offer has to run first and fill it, then
 * serve_interface_file reads it and lets accepts_brotli judge it. If the first step is skipped, a
 * request without that header gets the plain file.
 */
#include "shell/bridge_files.h"

#include <charconv>

#include "base/ascii.h"
#include "webassets/webassets.h"

namespace zentrova::shell {
namespace {

// The coding offer of a request, kept under a header of our own once httplib's is taken away.
constexpr const char* kOfferHeader = "X-Zentrova-Accept-Encoding";

}  // namespace

// Whether an Accept-Encoding value takes "br": "br" or "*" listed with a q above zero (no q is 1).
bool accepts_brotli(std::string_view offer) {
  // Takes one comma-separated item per pass: for "gzip, br;q=0.5" the first is skipped, the second
  // gives q = 0.5 and so true. An empty offer answers false.
  while (!offer.empty()) {
    const std::size_t comma = offer.find(',');
    std::string_view item = offer.substr(0, comma);
    offer = comma == std::string_view::npos ? std::string_view{} : offer.substr(comma + 1);
    const std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (!ascii_iequals(coding, "br") && coding != "*") continue;
    double q = 1.0;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
         !params.empty();) {
      const std::size_t next = params.find(';');
      std::string_view param = params.substr(0, next);
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const auto value = param.substr(2);
        // A failed parse leaves q untouched at 1.0, so it is set to 0.0 here to make an unreadable
        // weight count as a refusal.
        if (std::from_chars(value.data(), value.data() + value.size(), q).ec != std::errc{}) q = 0.0;
      }
    }
    if (q > 0.0) return true;
  }
  return false;
}

void set_aside_coding_offer(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Request&>(req).headers;
  std::string offer;
  for (auto [it, end] = headers.equal_range("Accept-Encoding"); it != end; ++it) {
    // Repeated headers become one list: "gzip" and "br" give "gzip,br".
    if (!offer.empty()) offer += ',';
    offer += it->second;
  }
  headers.erase("Accept-Encoding");
  // Drops a value the client sent under this name, so that only the moved offer is read later.
  headers.erase(kOfferHeader);
  if (!offer.empty()) headers.emplace(kOfferHeader, std::move(offer));
}

void serve_interface_file(const httplib::Request& req, httplib::Response& res) {
  // Set before any branch, so caches keep the Brotli and plain replies apart, and the 404 carries
  // it too.
  res.set_header("Vary", "Accept-Encoding");
  if (accepts_brotli(req.get_header_value(kOfferHeader))) {
    if (auto packed = webassets::serve_packed(req.path)) {
      res.status = 200;
      res.set_header("Content-Encoding", "br");
      res.set_content(packed->brotli.data(), packed->brotli.size(), std::string(packed->content_type).c_str());
      return;
    }
  }
  // Also reached when Brotli is accepted but the path has no packed stream.
  auto file = webassets::serve(req.path);
  if (!file) {
    res.status = 404;
    res.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  res.set_content(std::move(file->bytes), std::string(file->content_type));
}

}  // namespace zentrova::shell
