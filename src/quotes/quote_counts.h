#pragma once
// Each item's number of quote rows that read, kept beside the program rather than in the portfolio
// file: the file holds exactly its schema, and counting an item's rows steps through every one of its
// index entries (a million rows take about a tenth of a second), which a valuation from the command
// line would otherwise pay on every run.
//
// The counts of a portfolio are kept in one small file of this user's private temporary folder, named
// by a hash of the portfolio's path, together with the path itself and the stamps of the portfolio
// file and its write-ahead log (db::FileState, without this process's change generation) they were
// counted under. They are served only while those stamps are as they were: any commit, of this
// program or another, changes them, and the counts are then taken again from the rows. A kept file
// that cannot be read whole, names another path or stamps is passed over; nothing is ever refused
// because of it, and failing to write it only costs the next run a count.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "db/file_state.h"

namespace zentrova::quotes {

// Item id → number of its quote rows that read; an item without such rows is absent.
using QuoteCounts = std::unordered_map<std::int64_t, std::uint64_t>;

// The file under `folder` that keeps the counts of the portfolio at `portfolio`.
std::filesystem::path quote_counts_file(const std::filesystem::path& folder, const std::filesystem::path& portfolio);

// The counts kept for `portfolio` under `folder`, when they were counted under the stamps `state`
// holds now; nullopt otherwise.
std::optional<QuoteCounts> load_quote_counts(const std::filesystem::path& folder, const std::filesystem::path& portfolio,
                                             const db::FileState& state);

// Keeps `counts`, counted under `state`, for `portfolio` (written to a temporary file and renamed over
// the kept one). Best effort: answers whether it was written.
bool save_quote_counts(const std::filesystem::path& folder, const std::filesystem::path& portfolio,
                       const db::FileState& state, const QuoteCounts& counts);

}  // namespace zentrova::quotes
