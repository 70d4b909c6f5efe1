#pragma once
// The kind of an error text of the core, and the portfolio file it names: what a failed command's
// reply and a failed action's event carry beside the text, so the page branches on the kind and never
// on the wording.
#include <string_view>

#include "records/payload_records.h"

namespace zentrova::session {

// The text's kind and the file it names, read by the texts' own beginnings as their producers write
// them: busy (portfolio::kPortfolioBusyPrefix), read-only (a text with portfolio::kReadOnlyEnd, naming
// the file between kReadOnlyLead and kReadOnlyMark), damaged (db::kCorruptedAtPrefix, the path up to the
// next "'"), missing file (kPortfolioFileMissingPrefix, the path to the end), legacy schema
// (portfolio::kLegacySchemaPrefix), cancelled (exactly extract::kExtractCancelled), and damaged as well
// for a text from any step that carries SQLite's own message of a damaged file ("database disk image
// is malformed", "malformed database schema", "file is not a database"; ASCII case ignored), naming
// the file only when the text does; a text wrapped by
// "failed to open portfolio file <path>: " keeps the kind of its cause and names that path when the
// cause names none. A text of no such form is of kind other.
records::ErrorReply error_reply(std::string_view text);

// The payload of "menu:portfolio-action-error" for a failed action (open, save, flush, ...).
records::PortfolioActionErrorMenuPayload action_error(std::string_view action, std::string_view message, bool retryable);

}  // namespace zentrova::session
