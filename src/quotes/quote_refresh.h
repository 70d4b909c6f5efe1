#pragma once
// Quote refresh runs: many items fetched, converted and stored at once, each item reported as a
// "quotes:progress" event the moment it is done and in the list the run returns.
//
// A run takes a fresh id (ids are never reused within the process), builds one HTTP client, and runs
// the items without currency conversion first and the converting ones second (so a conversion item
// refreshed in the same run is stored before it is read), at most ten items at a time: waiting items
// are served in the order given, and a waiting item holds no thread. The run resolves the active
// portfolio once, at its start, and every item stores into that file even when another becomes
// active meanwhile. A run never fails as a whole: every problem is one item's `error`, and every item yields
// exactly one result and one event, also when its task fails unexpectedly ("Internal error: ...").
// A held item's price and the total's snapshot that counts it are stored in one transaction: when
// either fails, neither is stored and the item's error is "Failed to store quote: " + the cause
// ("failed to update total investment snapshot: ..." for the total).
//
// Cancellation is per run: cancel_fetch_quotes marks the newest running run, and no other run ever
// lifts or receives that mark. A cancelled run's items answer "Cancelled" at the next check (before
// waiting for a slot, after getting one, after the download); a download or render in progress is
// stopped, and an item cancelled after its download stores nothing.
//
// Log target "app_lib::quote_ops".
#include <chrono>
#include <cstdint>
#include <vector>

#include "quotes/context.h"
#include "quotes/sidecar_call.h"
#include "records/portfolio_records.h"
#include "records/quote_records.h"
#include "records/server_records.h"

namespace zentrova::quotes {

inline constexpr std::size_t kMaxParallelQuoteFetches = 10;

struct RefreshOptions {
  std::chrono::milliseconds sidecar_timeout = kSidecarTimeout;
};

// One refresh run over the items with the given servers (never the stored lists). Returns one result
// per item: the non-converting items in the order given, then the converting ones in the order given.
// Without an HTTP client (an unusable proxy in the settings) nothing is downloaded and every item, in
// the order given, gets "Failed to initialize HTTP client: " + the factory's error with its event.
// Blocks the calling thread until the run has ended; the items run on the blocking pool.
[[nodiscard]] std::vector<records::QuoteResultOut> fetch_and_store_quotes(Context& app,
                                                                          std::vector<records::InvestmentItem> items,
                                                                          const std::vector<records::QuoteServer>& servers,
                                                                          const RefreshOptions& options = {});

// Marks the newest running run as cancelled (info line "quote refresh cancellation requested for run
// N"). True when a run was running, false (and nothing written) otherwise.
bool cancel_fetch_quotes(Context& app);

// The id of the newest running run, or 0 when none runs.
[[nodiscard]] std::uint64_t active_quote_fetch_run_id(Context& app);

// The debug forms of the progress line: Some(12.0) / None, Some("text") / None.
[[nodiscard]] std::string debug_optional(const std::optional<double>& value);
[[nodiscard]] std::string debug_optional(const std::optional<std::string>& value);

}  // namespace zentrova::quotes
