/*
 * Gives access to the texts and the icon linked into the program, as views over their bytes, and
 * hands string copies of the texts and of the version constants to the command operations. Each
 * embedded item is bounded by a pair of linker symbols, so nothing is read from disk and the views
 * stay valid for the whole run. The About box turns the icon into a data URL through the Base64
 * encoder. Two further operations write messages to the log under fixed targets.
 */
#include "appinfo/app_info.h"

#include "base/logging.h"
#include "base/version.h"

// Defined by embedded_texts.S and oss_notices.S: each text is the bytes from _begin up to _end.
extern "C" {
extern const char zentrova_help_begin[], zentrova_help_end[];
extern const char zentrova_release_notes_begin[], zentrova_release_notes_end[];
extern const char zentrova_license_begin[], zentrova_license_end[];
extern const char zentrova_icon_begin[], zentrova_icon_end[];
extern const char zentrova_oss_notices_begin[], zentrova_oss_notices_end[];
}

namespace zentrova::appinfo {
namespace {

// The length is the distance between the two symbols, so the bytes need no terminating zero and
// may contain zeros, as a PNG does.
std::string_view span_text(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string_view help_text() { return span_text(zentrova_help_begin, zentrova_help_end); }
std::string_view release_notes_text() { return span_text(zentrova_release_notes_begin, zentrova_release_notes_end); }
std::string_view license_text() { return span_text(zentrova_license_begin, zentrova_license_end); }
std::string_view oss_notices_text() { return span_text(zentrova_oss_notices_begin, zentrova_oss_notices_end); }
std::string_view icon_png() { return span_text(zentrova_icon_begin, zentrova_icon_end); }

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours' bits.
    // "Man" packs to 0x4D616E, whose six-bit groups 19, 22, 5 and 46 give "TWFu".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, filled up with zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

records::AboutMenuPayload about_menu_payload() {
  return {std::string(kProductName), std::string(kAppVersion), std::string(kBuildNumber),
          "data:image/png;base64," + base64_encode(icon_png())};
}

std::string get_app_version() { return std::string(kAppVersion); }
std::string get_build_number() { return std::string(kBuildNumber); }
std::string get_runtime_platform() { return std::string(kRuntimePlatform); }
records::HealthStatusResult health_status() { return {std::string(kRuntimeName), std::string(kAppVersion)}; }
std::string get_help_text() { return std::string(help_text()); }
std::string get_release_notes_text() { return std::string(release_notes_text()); }
std::string get_installer_license_text() { return std::string(license_text()); }
std::string get_oss_licenses_text() { return std::string(oss_notices_text()); }

Status log_info(std::string_view message) {
  // The message is an argument, not the format string, so braces in it are logged as they stand.
  log::get("app_lib::command_ops")->info("{}", message);
  return {};
}

Status log_page(std::string_view level, std::string_view message) {
  if (level == "warn") {
    log::get("app_lib::page")->warn("{}", message);
  } else if (level == "error") {
    log::get("app_lib::page")->error("{}", message);
  } else {
    return fail("Unknown page log level: " + std::string(level));
  }
  return {};
}

}  // namespace zentrova::appinfo
