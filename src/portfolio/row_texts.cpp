/*
 * Writes a row reader's remembered cuts to the log; the list stays, so a second call repeats them.
 */
#include "portfolio/row_texts.h"

#include "base/logging.h"

namespace zentrova::portfolio {

void RowTexts::report(std::string_view reader, std::string_view row) const {
  for (const Cut& cut : m_cut) {
    log::get("app_lib::portfolio_rows")
        ->warn("{}: {}: {} of {} bytes cut to {} bytes", reader, row, cut.column, cut.stored, cut.kept);
  }
}

}  // namespace zentrova::portfolio
