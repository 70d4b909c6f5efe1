/*
 * Lets the user pick a text file and returns its content as UTF-8 with its path and name. The
 * picker runs the dialog, a size-limited read and the decoder in that order, and each step can end
 * the run early except decoding, which always yields text. The decoder's label serves only the log
 * lines and does not reach the caller.
 */
#include "io/csv_pick.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/utf8.h"

namespace zentrova::io {
namespace {

auto csv_pick_log() { return log::get("app_lib::io_ops"); }

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kMiB = 1024 * 1024;

// Expects the bytes after the byte-order mark; the caller strips it and passes the byte order it
// showed.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  // One and a half times the input is the worst case: a two-byte unit becomes at most three UTF-8
  // bytes, and a four-byte surrogate pair becomes four.
  out.reserve(bytes.size() + bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;  // a last odd byte is dropped
  auto unit = [&](std::size_t i) -> char16_t {
    // Without the unsigned cast, a byte from 0x80 up could be sign-extended and spoil the other
    // half of the unit.
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8) | a : (a << 8) | b);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    // A high surrogate needs the following low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600. If the next unit does not fit, only this one is replaced and the next is decoded
    // by itself, so D800 0041 gives U+FFFD and "A".
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units) {
        const char16_t next = unit(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string size_text(std::size_t bytes) { return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0); }

std::string too_large_message(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw when the size cannot be read; the message then does
  // without a number.
  const auto size = std::filesystem::file_size(path, ec);
  const std::string what = ec ? std::string("it holds more") : fmt::format("{:.1f} MB", static_cast<double>(size) / kMiB);
  return fmt::format("the selected file is too large to import: {} (at most {} MB can be imported)", what,
                     kMaxPickedFileBytes / kMiB);
}

}  // namespace

DecodedText decode_csv_bytes(std::string_view bytes) {
  DecodedText out;
  // The marks are tested before UTF-8 validity; neither FF nor FE can occur in valid UTF-8, so no
  // such text is taken for UTF-16.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    out = {decode_utf16(bytes.substr(2), true), "utf16le"};
  } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    out = {decode_utf16(bytes.substr(2), false), "utf16be"};
  } else if (is_valid_utf8(bytes)) {
    out = {std::string(bytes), "utf8"};
  } else {
    out = {to_utf8_lossy(std::string(bytes)), "lossy"};
  }
  // Runs after every branch, so a second mark left in UTF-16 text, by now EF BB BF, goes too.
  if (out.text.starts_with(kUtf8Mark)) out.text.erase(0, kUtf8Mark.size());
  return out;
}

Result<std::optional<records::CsvFilePick>> pick_csv_file(settings::Context& app, std::string_view title) {
  csv_pick_log()->info("pick_csv_file: opening picker for '{}'", title);
  platform::FileDialogOptions options;
  options.title = std::string(title);
  options.filters = {{"CSV", {"csv"}}, {"Text", {"txt"}}};
  auto path = app.platform().open_file_dialog(options);
  // Cancelling is a success holding an empty optional, which callers must tell apart from an
  // error.
  if (!path) {
    csv_pick_log()->info("pick_csv_file: cancelled for '{}'", title);
    return std::optional<records::CsvFilePick>{};
  }
  auto read = read_file_up_to(*path, kMaxPickedFileBytes);
  if (!read) return fail("failed to read selected file: " + read.error());
  // A successful read without content means the file exceeded the limit.
  if (!*read) return fail(too_large_message(*path));
  const std::optional<std::string>& bytes = *read;
  const std::string path_text = to_utf8_lossy(path->string());
  DecodedText decoded = decode_csv_bytes(*bytes);
  if (decoded.label == "lossy") {
    csv_pick_log()->warn("pick_csv_file: selected file '{}' is not valid UTF-8; decoding with replacement", path_text);
  }
  const std::string name = to_utf8_lossy(path->filename().string());
  const std::string size = size_text(bytes->size());
  // The title changes only the log wording, not the result.
  if (ascii_iequals(title, "Import Quotes CSV")) {
    csv_pick_log()->info("import quotes csv: importing quotes from {} ({})...", name, size);
  } else if (ascii_iequals(title, "Import Transactions CSV")) {
    csv_pick_log()->info("import transactions csv: importing transactions from {} ({})", name, size);
  } else {
    csv_pick_log()->info("pick_csv_file: selected {} ({}) for '{}'", name, size, title);
  }
  if (decoded.label != "utf8") csv_pick_log()->info("pick_csv_file: decoded '{}' using {}", name, decoded.label);
  return std::optional<records::CsvFilePick>(records::CsvFilePick{path_text, name, std::move(decoded.text)});
}

}  // namespace zentrova::io
