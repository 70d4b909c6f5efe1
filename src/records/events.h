#pragma once
// Every event the core sends the page, each as declared beside its payload record: the list the
// page's contract is written from.
#include "records/event.h"
#include "records/payload_records.h"
#include "records/quote_records.h"
#include "records/update_records.h"

namespace zentrova::records {

// Calls f(event) for each event, in the order the contract lists them.
template <class F>
void for_each_event(F&& f) {
  f(kQuotesProgressEvent);
  f(kJsRuntimeProgressEvent);
  f(kUpdateDownloadEvent);
  f(kMenuAboutEvent);
  f(kMenuHelpEvent);
  f(kCompactPortfolioStartedEvent);
  f(kCompactPortfolioResultEvent);
  f(kPortfolioActionErrorEvent);
  f(kPortfolioChangedEvent);
  f(kPortfolioReloadEvent);
  f(kServersReloadEvent);
  f(kOpenSettingsEvent);
  f(kImportQuotesCsvEvent);
  f(kImportTransactionsCsvEvent);
  f(kExportQuotesCsvEvent);
  f(kExportTransactionsCsvEvent);
  f(kExportExcelEvent);
}

}  // namespace zentrova::records
