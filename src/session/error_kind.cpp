/*
 * Sorts an error text into a kind by looking for fixed phrases that the producers of such texts
 * share, and pulls out the file path where the text holds one. One function does the matching; the
 * other repackages its answer, with an action name and a retry flag, as an event payload. The
 * first phrase that matches decides, so the order of the checks is part of the result.
 */
#include "session/error_kind.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"

#include "db/store.h"
#include "extract/page_limits.h"
#include "portfolio/item_ops.h"
#include "portfolio/portfolio_file.h"
#include "session/lifecycle.h"

namespace zentrova::session {
namespace {

using records::ErrorKind;

// The text after `prefix` where `text` holds it, up to `end` (or the text's end).
std::optional<std::string> after(std::string_view text, std::string_view prefix, std::string_view end = {}) {
  const auto at = text.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + prefix.size());
  // When `end` is missing from the rest, find gives npos and substr keeps everything up to the
  // text's end.
  if (!end.empty()) rest = rest.substr(0, rest.find(end));
  return std::string(rest);
}

// SQLite's own messages for a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB), as they reach a text
// from any step: the open, a read in the middle of a command, a derived history.
constexpr std::string_view kSqliteDamageTexts[] = {"database disk image is malformed", "malformed database schema",
                                                   "file is not a database"};

bool names_sqlite_damage(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  return std::ranges::any_of(kSqliteDamageTexts,
                             [&](std::string_view damage) { return lowered.find(damage) != std::string::npos; });
}

}  // namespace

records::ErrorReply error_reply(std::string_view text) {
  records::ErrorReply reply;
  reply.err = std::string(text);
  // Compared whole, while the phrases below are searched for anywhere, so that a cause keeps its
  // kind inside a wrapping text.
  if (text == extract::kExtractCancelled) {
    reply.kind = ErrorKind::cancelled;
  } else if (text.find(portfolio::kPortfolioBusyPrefix) != std::string_view::npos) {
    reply.kind = ErrorKind::busy;
  } else if (text.find(portfolio::kReadOnlyEnd) != std::string_view::npos) {
    reply.kind = ErrorKind::read_only;
    reply.path = after(text, portfolio::kReadOnlyLead, portfolio::kReadOnlyMark);
  } else if (auto damaged = after(text, db::kCorruptedAtPrefix, "'")) {
    reply.kind = ErrorKind::damaged;
    reply.path = std::move(damaged);
  } else if (auto missing = after(text, kPortfolioFileMissingPrefix)) {
    reply.kind = ErrorKind::missing_file;
    reply.path = std::move(missing);
  } else if (text.find(portfolio::kLegacySchemaPrefix) != std::string_view::npos) {
    reply.kind = ErrorKind::legacy_schema;
  } else if (names_sqlite_damage(text)) {
    // SQLite's own messages name no file, so the path can only come from the wrapper below.
    reply.kind = ErrorKind::damaged;
  }
  // For "failed to open portfolio file /a/b.ztvdb: file is not a database" the kind is already
  // damaged, and this adds the path "/a/b.ztvdb". A path found in the cause itself is kept.
  if (!reply.path && text.starts_with(kOpenFailedPrefix)) reply.path = after(text, kOpenFailedPrefix, ": ");
  // An empty match counts as no path, so a reader needs to test only whether the path is present.
  if (reply.path && reply.path->empty()) reply.path.reset();
  return reply;
}

records::PortfolioActionErrorMenuPayload action_error(std::string_view action, std::string_view message, bool retryable) {
  records::ErrorReply reply = error_reply(message);
  records::PortfolioActionErrorMenuPayload payload;
  payload.action = std::string(action);
  payload.message = std::move(reply.err);
  payload.retryable = retryable;
  payload.kind = reply.kind;
  payload.path = std::move(reply.path);
  return payload;
}

}  // namespace zentrova::session
