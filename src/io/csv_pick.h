#pragma once
// Picking a CSV or text file for the interface's imports: a native open dialog, the file read whole
// and decoded by its byte-order mark into UTF-8 text. The interface parses the text itself.
//
// Log target "app_lib::io_ops".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/payload_records.h"
#include "settings/context.h"

namespace zentrova::io {

// The largest file an import reads: the interface holds the decoded text and its rows at once.
inline constexpr std::size_t kMaxPickedFileBytes = std::size_t{64} * 1024 * 1024;

struct DecodedText {
  std::string text;         // UTF-8
  std::string_view label;   // "utf16le", "utf16be", "utf8" or "lossy"
  bool operator==(const DecodedText&) const = default;
};

// Decodes file bytes: FF FE starts UTF-16 little-endian and FE FF big-endian text after the mark
// (bytes in pairs, a last odd byte dropped, an unpaired surrogate becomes U+FFFD); anything else is
// UTF-8, every ill-formed sequence replaced by U+FFFD ("lossy"). A UTF-8 byte-order mark at the start
// of the decoded text is then removed, once. Never fails.
DecodedText decode_csv_bytes(std::string_view bytes);

// Shows an open dialog titled `title` (filters "CSV" for csv, then "Text" for txt), reads the chosen
// file and answers its path, its file name and its decoded text; nullopt when the dialog is cancelled.
// Writes the picker's info lines (the import wording for the titles "Import Quotes CSV" and "Import
// Transactions CSV" in any letter case, with the size in KB to one decimal).
// A file larger than kMaxPickedFileBytes is not read: "the selected file is too large to import: "
// + its size in MB to one decimal + " (at most 64 MB can be imported)".
// Error: "failed to read selected file: " + the system's message.
[[nodiscard]] Result<std::optional<records::CsvFilePick>> pick_csv_file(settings::Context& app, std::string_view title);

}  // namespace zentrova::io
