/*
 * Checks that error_reply sorts plain error texts into kinds and picks out the file they name. The
 * sample texts are put together from the prefix constants of the code that writes them, so a
 * changed prefix is followed here while a changed rule is noticed. The second test pins the JSON
 * form of the reply.
 */
#include "session/error_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/store.h"
#include "extract/page_limits.h"
#include "portfolio/item_ops.h"
#include "portfolio/portfolio_file.h"
#include "records/json_form.h"
#include "session/lifecycle.h"

namespace zentrova::session {
namespace {

using records::ErrorKind;

// Each kind from the text its producer writes, bare and wrapped by a failed open, with the file it names.
TEST(ErrorKinds, TellEachKindAndItsFileFromTheProducersTexts) {
  const std::string busy = std::string(portfolio::kPortfolioBusyPrefix) +
                           " another program is using it. (database is locked)";
  const std::string damaged = std::string(db::kCorruptedAtPrefix) + "/d/B.ztvdb': file is not a database";
  const std::string legacy = std::string(portfolio::kLegacySchemaPrefix) + "user_version 3";
  // One error text with the kind and the file expected from it; path is empty when the text names
  // no file.
  struct Case {
    std::string text;
    ErrorKind kind;
    std::optional<std::string> path;
  };
  // An inner text without a file gets its path from the wrapper: the busy text alone has none, but
  // behind the open-failed prefix it yields /d/A.ztvdb. A missing file's name is taken whole, so
  // the colon in "/d/Gone: a.ztvdb" must not cut it short.
  const Case cases[] = {
      {std::string(extract::kExtractCancelled), ErrorKind::cancelled, std::nullopt},
      {"Cancelled by the user", ErrorKind::other, std::nullopt},
      {busy, ErrorKind::busy, std::nullopt},
      {std::string(kOpenFailedPrefix) + "/d/A.ztvdb: " + busy, ErrorKind::busy, "/d/A.ztvdb"},
      {damaged, ErrorKind::damaged, "/d/B.ztvdb"},
      {std::string(kOpenFailedPrefix) + "/d/C.ztvdb: " + std::string(db::kCorruptedAtPrefix) + "/d/C.ztvdb': malformed",
       ErrorKind::damaged, "/d/C.ztvdb"},
      {std::string(kPortfolioFileMissingPrefix) + "/d/Gone: a.ztvdb", ErrorKind::missing_file, "/d/Gone: a.ztvdb"},
      {std::string(kPortfolioFileMissingPrefix), ErrorKind::missing_file, std::nullopt},
      {legacy, ErrorKind::legacy_schema, std::nullopt},
      {std::string(kOpenFailedPrefix) + "/d/L.ztvdb: " + legacy, ErrorKind::legacy_schema, "/d/L.ztvdb"},
      {std::string(kOpenFailedPrefix) + "/d/E.ztvdb: disk I/O error", ErrorKind::other, "/d/E.ztvdb"},
      {"disk I/O error", ErrorKind::other, std::nullopt},
      // SQLite's own words for a damaged file, from whichever step met the damage.
      {std::string(kOpenFailedPrefix) + "/d/T.ztvdb: failed to refresh TOTAL snapshot: database disk image is malformed",
       ErrorKind::damaged, "/d/T.ztvdb"},
      {"list_all_quotes: failed to query rows: database disk image is malformed", ErrorKind::damaged, std::nullopt},
      {"failed to seed system items: File is not a database", ErrorKind::damaged, std::nullopt},
      {"failed to open portfolio DB: malformed database schema (idx) - near \"x\"", ErrorKind::damaged, std::nullopt},
      // Other things called malformed are not the file's damage.
      {"failed to read server reply: malformed JSON", ErrorKind::other, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reply = error_reply(c.text);
    // The text passes through unchanged whatever kind was found.
    EXPECT_EQ(reply.err, c.text);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.path, c.path);
  }
}

TEST(ErrorKinds, TheReplyKeepsTheTextAndNamesTheKind) {
  EXPECT_EQ(records::to_compact(error_reply(std::string(kPortfolioFileMissingPrefix) + "/a.ztvdb")),
            R"({"err":"portfolio file does not exist: /a.ztvdb","kind":"missingFile","path":"/a.ztvdb"})");
  // The byte FF is not valid UTF-8 and is written as U+FFFD, the bytes EF BF BD, so the reply
  // stays valid JSON. Those bytes stand in an ordinary literal between the raw ones because raw
  // literals do not process escapes.
  EXPECT_EQ(records::to_compact(error_reply("no \xff")), R"({"err":"no )"
                                                         "\xEF\xBF\xBD"
                                                         R"(","kind":"other","path":null})");
}

}  // namespace
}  // namespace zentrova::session
