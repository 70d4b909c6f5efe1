#include "io/cli_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "io/csv_reader.h"
#include "io/csv_text.h"
#include "io/csv_values.h"
#include "io/csv_writer.h"
#include "portfolio/context.h"
#include "db/sqlite_db.h"
#include "db/stored_values.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/item_ops.h"
#include "session/lifecycle.h"
#include "session/startup_plan.h"
#include "portfolio/quote_scans.h"
#include "portfolio/quote_store.h"
#include "portfolio/server_commands.h"
#include "portfolio/tx_ops.h"
#include "portfolio/tx_type.h"
#include "quotes/quote_history.h"
#include "quotes/quote_refresh.h"
#include "records/payload_records.h"
#include "records/quote_records.h"
#include "settings/settings_store.h"
#include "platform/events.h"

namespace zentrova::io {
namespace {

auto logger() { return log::get("app_lib::cli_ops"); }

constexpr std::array<std::string_view, 4> kSymbolAliases{"symbol", "ticker", "itemsymbol", "code"};


// The items of the active portfolio for the symbol index. Error: the items could not be read.
Result<std::vector<CliIndexedItem>> indexed_items(session::Context& app) {
  auto items = portfolio::load_items(app);
  if (!items) return fail(items.error());
  std::vector<CliIndexedItem> out;
  for (auto& item : *items) out.push_back({std::move(item.id), std::move(item.symbol), std::move(item.name)});
  return out;
}

// The whole import file as UTF-8 text.
Result<std::string> read_import_text(std::string_view path, std::string_view what) {
  auto text = read_file(std::filesystem::path(std::string(path)));
  if (!text) return fail("failed to read " + std::string(what) + " import CSV '" + std::string(path) + "': " + text.error());
  if (!is_valid_utf8(*text)) {
    return fail("failed to read " + std::string(what) + " import CSV '" + std::string(path) +
                "': stream did not contain valid UTF-8");
  }
  return text;
}

std::string empty_import_message(std::string_view path, std::string_view what) {
  return std::string(what) + " import CSV '" + std::string(path) + "' is empty";
}

Result<std::vector<CsvRecord>> read_records(std::string_view path, std::string_view what) {
  auto text = read_import_text(path, what);
  if (!text) return fail(text.error());
  auto records = parse_cli_csv_rows(*text);
  if (records.empty()) return fail(empty_import_message(path, what));
  return records;
}


// The records of an import file read piece by piece, so a file of any size keeps memory flat. Each
// piece ends just after a line feed outside quotes (an even number of double quotes before it), where
// a record ends whatever comes next, and is read by a reader that goes on with the delimiter the
// first piece chose: the records are exactly those of the whole text. A file that cannot be read
// twice (a pipe) is read whole, as is a text without such a line feed.
class StreamedCsvFile {
 public:
  static Result<StreamedCsvFile> open(std::string_view path, std::string_view what) {
    StreamedCsvFile out;
    out.m_path = std::string(path);
    out.m_what = std::string(what);
    out.m_fd.reset(::open(out.m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!out.m_fd) return fail(out.read_failure(std::strerror(errno)));
    struct stat st {};
    if (::fstat(out.m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      auto text = read_file(std::filesystem::path(out.m_path));
      if (!text) return fail(out.read_failure(text.error()));
      out.m_buffer = std::move(*text);
      out.m_fd.reset();
      out.m_whole = true;
    }
    return out;
  }

  // The whole file must be UTF-8: checked in a first pass, before any record is read. A piece is
  // checked up to the last character that ends in it; the bytes after are carried to the next.
  Status check_utf8() {
    const auto invalid = [&] {
      return fail("failed to read " + m_what + " import CSV '" + m_path + "': stream did not contain valid UTF-8");
    };
    if (m_whole) return is_valid_utf8(m_buffer) ? Status() : invalid();
    std::string piece;
    for (;;) {
      auto n = read_more(piece);
      if (!n) return fail(n.error());
      std::size_t end = piece.size();
      if (*n > 0) {
        // Back to the first byte of the last character (at most three bytes of it can be missing).
        std::size_t back = 0;
        while (back < 3 && back < end && (static_cast<unsigned char>(piece[end - 1 - back]) & 0xC0) == 0x80) ++back;
        end = back < end ? end - 1 - back : 0;
      }
      if (!is_valid_utf8(std::string_view(piece).substr(0, end))) return invalid();
      piece.erase(0, end);
      if (*n == 0) break;
    }
    if (::lseek(m_fd.get(), 0, SEEK_SET) != 0) return fail(read_failure(std::strerror(errno)));
    return {};
  }

  // The next record that is not blank; false at the end of the file.
  Result<bool> next(CsvRecord& record) {
    for (;;) {
      if (m_reader && m_reader->next(record)) return true;
      if (m_reader) {
        m_buffer.erase(0, m_piece_end);
        m_scanned -= m_piece_end;
        m_piece_end = 0;
        m_reader.reset();
      }
      if (m_done) return false;
      auto cut = next_cut();
      if (!cut) return fail(cut.error());
      m_piece_end = *cut;
      const std::string_view piece = std::string_view(m_buffer).substr(0, m_piece_end);
      if (m_delimiter) {
        m_reader.emplace(piece, *m_delimiter);
      } else {
        m_reader.emplace(piece);
        m_delimiter = m_reader->delimiter();
      }
    }
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  std::string read_failure(const std::string& cause) const {
    return "failed to read " + m_what + " import CSV '" + m_path + "': " + cause;
  }

  // Appends up to one piece of the file to `to`; the number of bytes read, 0 at the end.
  Result<std::size_t> read_more(std::string& to) {
    const std::size_t old = to.size();
    to.resize(old + kPiece);
    for (;;) {
      ssize_t n = ::read(m_fd.get(), to.data() + old, kPiece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        to.resize(old);
        return fail(read_failure(std::strerror(errno)));
      }
      to.resize(old + static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
  }

  // Where the next piece ends: just after the last line feed outside quotes in what has been read,
  // reading on until there is one; the whole rest at the end of the file.
  Result<std::size_t> next_cut() {
    if (m_whole) {
      m_done = true;
      return m_buffer.size();
    }
    for (;;) {
      std::optional<std::size_t> cut;
      for (; m_scanned < m_buffer.size(); ++m_scanned) {
        const char c = m_buffer[m_scanned];
        if (c == '"') m_in_quotes = !m_in_quotes;
        else if (c == '\n' && !m_in_quotes) cut = m_scanned + 1;
      }
      if (cut) {
        // The scan goes on from the cut: the quote state there is "outside".
        m_scanned = *cut;
        m_in_quotes = false;
        return *cut;
      }
      auto n = read_more(m_buffer);
      if (!n) return fail(n.error());
      if (*n == 0) {
        m_done = true;
        return m_buffer.size();
      }
    }
  }

  std::string m_path;
  std::string m_what;
  UniqueFd m_fd;
  bool m_whole = false;  // m_buffer holds the whole file
  bool m_done = false;   // the current piece reaches the end of the file
  std::string m_buffer;
  std::size_t m_piece_end = 0;
  std::size_t m_scanned = 0;
  bool m_in_quotes = false;
  std::optional<char> m_delimiter;
  std::optional<CsvRecordReader> m_reader;
};

// The computer's local calendar day of an instant, as days since 1970-01-01. The instants of the
// last day asked for are kept (under one offset), as neighbouring rows mostly share a day.
class LocalDays {
 public:
  std::int64_t of(std::int64_t seconds) {
    if (seconds < m_start || seconds >= m_end) {
      const auto info = zentrova::local_zone()->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
      const std::int64_t local = seconds + info.offset.count();
      const std::int64_t day =
          date::floor<date::days>(date::local_seconds{std::chrono::seconds{local}}).time_since_epoch().count();
      const std::int64_t midnight = seconds - (local - day * 86400);
      m_day = day;
      m_start = std::max<std::int64_t>(info.begin.time_since_epoch().count(), midnight);
      m_end = std::min<std::int64_t>(info.end.time_since_epoch().count(), midnight + 86400);
    }
    return m_day;
  }

 private:
  std::int64_t m_day = 0;
  std::int64_t m_start = 0;
  std::int64_t m_end = 0;
};

// The checked rows of a quote import, a bounded number at a time, answered in the quote index's
// order (by item, then time) so that the store walks the index instead of jumping across it. With
// one quote per local day the chunk applies that rule itself: of its rows of one item and local day
// only the last in file order is answered, the row a store of every row in turn would leave (a
// later chunk's row of the same day then replaces it through the store's own rule). Memory stays
// at one chunk whatever the file's size.
class QuoteChunk {
 public:
  static constexpr std::size_t kRows = 1 << 17;

  explicit QuoteChunk(bool one_quote_per_day) : m_one_quote_per_day(one_quote_per_day) { m_rows.reserve(kRows); }

  bool full() const { return m_rows.size() >= kRows; }

  void add(const quotes::QuoteValues& row) { m_rows.push_back({row, m_one_quote_per_day ? m_days.of(row.seconds) : 0}); }

  // Sorts the rows taken so far for answering from the first.
  void sort() {
    auto key = [this](const Row& r) { return std::pair{r.values.item_id, m_one_quote_per_day ? r.day : r.values.seconds}; };
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
    m_next = 0;
  }

  // The next row to store, nothing when the sorted rows are used up (the chunk is then empty).
  const quotes::QuoteValues* next() {
    while (m_next < m_rows.size()) {
      const Row& row = m_rows[m_next++];
      const bool replaced = m_one_quote_per_day && m_next < m_rows.size() &&
                            m_rows[m_next].values.item_id == row.values.item_id && m_rows[m_next].day == row.day;
      if (!replaced) return &row.values;
    }
    m_rows.clear();
    m_next = 0;
    return nullptr;
  }

 private:
  struct Row {
    quotes::QuoteValues values;
    std::int64_t day = 0;
  };
  bool m_one_quote_per_day;
  LocalDays m_days;
  std::vector<Row> m_rows;
  std::size_t m_next = 0;
};

// Opens and closes the active portfolio: an action that reads it through operations which answer an
// empty list on failure must first know that the file is readable, or an unreadable portfolio would
// look like one without items ("unknown symbol", nothing to refresh, a header-only export).
Status check_portfolio_opens(session::Context& app) {
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  return {};
}

nlohmann::json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

Result<std::string> resolve_cli_portfolio_path(std::string_view path, std::optional<std::string_view> base_dir) {
  std::filesystem::path p{std::string(path)};
  if (p.is_relative()) {
    if (base_dir) {
      p = std::filesystem::path(std::string(*base_dir)) / p;
    } else {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      if (ec) return fail("failed to resolve current working directory: " + ec.message());
      p = cwd / p;
    }
  }
  return to_utf8_lossy(p.string());
}

Status require_existing_portfolio_file(std::string_view resolved) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(std::string(resolved)), ec)) {
    return fail(std::string(session::kPortfolioFileMissingPrefix) + std::string(resolved));
  }
  return {};
}

Result<std::string> apply_cli_file_selection_with_base_dir(session::Context& app, std::string_view path,
                                                           std::optional<std::string_view> base_dir) {
  auto resolved = resolve_cli_portfolio_path(path, base_dir);
  if (!resolved) return fail(resolved.error());
  std::string text = std::move(*resolved);
  auto tracked = settings::update_settings(app,
                                           [&](settings::AppSettings& s) { settings::track_recent_portfolio(s, text); });
  if (!tracked) return fail(tracked.error());
  session::set_pending_portfolio_open_path(app, text);
  return text;
}

Status handle_runtime_portfolio_open_request(session::Context& app, std::string_view path) {
  // A missing file is refused before anything is recorded: selecting it would make the next open of
  // the active portfolio fall back to another file.
  auto resolved = resolve_cli_portfolio_path(path, std::nullopt);
  if (!resolved) return fail(resolved.error());
  if (auto present = require_existing_portfolio_file(*resolved); !present) return present;
  auto selected = apply_cli_file_selection_with_base_dir(app, path, std::nullopt);
  if (!selected) return fail(selected.error());
  if (auto s = session::activate_portfolio_path(app, *selected); !s) return s;
  (void)session::refresh_app_menu_impl(app);
  (void)platform::emit(app.platform(), records::kPortfolioChangedEvent);
  (void)app.platform().unminimize_window();
  (void)app.platform().show_window();
  (void)app.platform().focus_window();
  return {};
}

Result<std::string> derive_quotes_export_path_from_portfolio(std::string_view portfolio_path) {
  std::filesystem::path p{std::string(portfolio_path)};
  if (p.empty() || p == p.root_path()) return fail("failed to derive export path from portfolio: missing parent directory");
  std::string name = p.filename().string();
  std::string stem = name;
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return fail("failed to derive export path from portfolio: invalid file name");
  return to_utf8_lossy((p.parent_path() / (stem + ".quotes.csv")).string());
}

Status run_cli_update_action(session::Context& app) {
  if (auto s = check_portfolio_opens(app); !s) return s;
  auto all = portfolio::load_items(app);
  if (!all) return fail(all.error());
  std::vector<records::InvestmentItem> items;
  for (auto& item : *all) {
    if (item.server_id) items.push_back(std::move(item));
  }
  auto servers = portfolio::list_servers(app);
  auto results = quotes::fetch_and_store_quotes(app, std::move(items), servers);
  // A failed item is named with its cause: the first few of them, then how many more.
  constexpr std::size_t kNamedFailures = 3;
  std::size_t failed = 0;
  std::string causes;
  for (const auto& r : results) {
    if (r.price.has_value() && !r.error.has_value()) continue;
    if (++failed <= kNamedFailures) {
      causes += (failed > 1 ? "; " : ": ") + r.symbol + ": " + r.error.value_or("no price");
    }
  }
  if (failed > kNamedFailures) causes += "; and " + std::to_string(failed - kNamedFailures) + " more";
  if (failed > 0) return fail("quote update completed with " + std::to_string(failed) + " failed items" + causes);
  logger()->info("CLI --update completed successfully");
  return {};
}

Status run_cli_quote_import_action(session::Context& app, std::string_view path) {
  // The file is read piece by piece and stored a chunk at a time, each chunk in the quote index's
  // order (QuoteChunk), all in one transaction.
  auto file = StreamedCsvFile::open(path, "quotes");
  if (!file) return fail(file.error());
  if (auto s = file->check_utf8(); !s) return s;
  CsvRecord header;
  auto has_header = file->next(header);
  if (!has_header) return fail(has_header.error());
  if (!*has_header) return fail(empty_import_message(path, "quotes"));
  auto headers = normalize_cli_headers(header);
  auto col = [&](std::initializer_list<std::string_view> aliases) {
    std::vector<std::string_view> a(aliases);
    return find_cli_column_index(headers, a);
  };
  auto symbol = find_cli_column_index(headers, kSymbolAliases);
  auto timestamp = col({"fetchedat", "fetched_at", "datetime", "timestamp", "date"});
  auto date = col({"date"});
  auto time = col({"time"});
  auto price = col({"price", "quote", "value", "rate", "currentprice"});
  auto close = col({"close"});
  auto open = col({"open"});
  auto low = col({"low", "min"});
  auto high = col({"high", "max"});
  auto volume = col({"volume", "vol"});
  auto name = col({"name"});
  if (!symbol || !(timestamp || (date && time)) || !(price || close)) {
    return fail("quotes import CSV missing required headers (symbol, date/time or fetched_at, price/close)");
  }
  if (auto s = check_portfolio_opens(app); !s) return s;
  auto indexed = indexed_items(app);
  if (!indexed) return fail(indexed.error());
  CliSymbolIndex index(std::move(*indexed));
  auto number = [](const CsvRecord& r, std::optional<std::size_t> c) -> std::optional<double> {
    if (!c) return std::nullopt;
    return parse_cli_number(cli_csv_cell(r, c));
  };

  // Every row is checked as it is read, inside the store's one transaction: a bad line fails the
  // import naming it, and everything stored before it is rolled back with it.
  const bool one_quote_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  QuoteChunk chunk(one_quote_per_day);
  CsvRecord r;
  std::size_t line = 1;
  bool file_done = false;
  quotes::QuoteValues row;
  // Reads the next checked row into `row`; false at the end of the file.
  auto read_row = [&]() -> Result<bool> {
    auto more = file->next(r);
    if (!more) return fail(more.error());
    if (!*more) return false;
    ++line;
    std::optional<std::string_view> name_cell;
    if (name) name_cell = cli_csv_cell(r, name);
    auto item_id = index.resolve(cli_csv_cell(r, symbol), "quotes", line, name_cell);
    if (!item_id) return fail(item_id.error());
    Result<std::string> ts = (date && time)
                                 ? normalize_cli_date_and_time(cli_csv_cell(r, date), cli_csv_cell(r, time),
                                                               kCliQuoteDefaultTime)
                                 : normalize_cli_timestamp_value(cli_csv_cell(r, timestamp), kCliQuoteDefaultTime);
    if (!ts) return fail(ts.error());
    auto p = number(r, price);
    if (!p) p = number(r, close);
    if (!p) return fail("quotes import line " + std::to_string(line) + ": invalid price");
    auto seconds = portfolio::normalize_quote_timestamp_epoch_seconds(*ts);
    auto id = portfolio::parse_numeric_row_id(*item_id);
    if (!seconds || !id) {
      return fail("quotes import line " + std::to_string(line) + ": " +
                  (seconds ? "invalid quote item id: " + *item_id : seconds.error()));
    }
    row.item_id = *id;
    row.seconds = *seconds;
    row.price = *p;
    row.open = number(r, open);
    row.low = number(r, low);
    row.high = number(r, high);
    row.volume = number(r, volume);
    for (auto [field, value] : {std::pair{"price", std::optional<double>(row.price)}, std::pair{"open", row.open},
                                std::pair{"low", row.low}, std::pair{"high", row.high}, std::pair{"volume", row.volume}}) {
      if (value && !std::isfinite(*value)) {
        return fail(fmt::format("quotes import line {}: invalid quote {}: {} is not a finite number", line, field, *value));
      }
    }
    return true;
  };
  auto next_row = [&]() -> Result<const quotes::QuoteValues*> {
    for (;;) {
      if (const quotes::QuoteValues* sorted = chunk.next()) return sorted;
      if (file_done) return nullptr;
      while (!chunk.full()) {
        auto more = read_row();
        if (!more) return fail(more.error());
        if (!*more) {
          file_done = true;
          break;
        }
        chunk.add(row);
      }
      chunk.sort();
    }
  };
  if (auto s = quotes::import_quote_values_from(app, next_row, one_quote_per_day); !s) return fail(s.error());
  logger()->info("CLI quotes import completed from {}", path);
  return {};
}

namespace {

// A read of the portfolio that failed part-way (a damaged page, a lock) names the file it was reading,
// unless the text already does: the line on the terminal is all a script's user sees.
std::string naming_portfolio(session::Context& app, std::string text) {
  auto file = portfolio::portfolio_db_path(app);
  if (!file || text.find(file->string()) != std::string::npos) return text;
  return text + " (portfolio file '" + file->string() + "')";
}

}  // namespace

Status run_cli_quote_export_action(session::Context& app, std::string_view path) {
  static const std::vector<std::string> kColumns{"name", "symbol", "date", "time", "price", "open", "low", "high", "volume"};
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error().text());
  if (auto s = portfolio::ensure_seed_system_items(*conn); !s) return fail(naming_portfolio(app, s.error().text()));
  auto stmt = portfolio::quote_export_rows_statement(*conn);
  if (!stmt) return fail(naming_portfolio(app, "failed to prepare quotes export query: " + stmt.error().text()));
  // Lines go to a temporary file as they are read; the target is replaced only after the last one.
  auto writer = CsvFileWriter::create(std::filesystem::path(std::string(path)), kColumns);
  if (!writer) return fail(writer.error());
  bool first = true;
  db::SkippedRows skipped;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return fail(
          naming_portfolio(app, (first ? "failed to query quotes export rows: " : "failed to collect quotes export rows: ") +
                                    more.error().text()));
    }
    if (!*more) break;
    first = false;
    // Another program may have stored anything in any column: the item's name and symbol are written
    // as SQLite gives them as text; a quote whose time or price is unusable or of another type (a text,
    // a blob) is left out, and an optional value of either kind is written as absent, as every reader
    // has them; each such row is counted and named in the log.
    const std::int64_t item_id = stmt->column_int64(8);
    bool unusable = false;
    bool mistyped = false;
    auto note = [&](const db::Error& error) { (error.kind == db::ErrorKind::kUnusableValue ? unusable : mistyped) = true; };
    auto ts = stmt->read_time(2);
    auto pr = stmt->read_real(3);
    auto o = stmt->read_optional_real(4);
    auto l = stmt->read_optional_real(5);
    auto h = stmt->read_optional_real(6);
    auto v = stmt->read_optional_real(7);
    if (!ts || !pr) {
      note(!ts ? ts.error() : pr.error());
    } else {
      for (auto* value : {&o, &l, &h, &v}) {
        if (!*value) {
          note(value->error());
          *value = db::Result<std::optional<double>>(std::optional<double>());
        }
      }
    }
    if (unusable) skipped.note(item_id);
    if (mistyped) skipped.note_mistyped(item_id);
    if (!ts || !pr) continue;
    const std::string stamp = epoch_seconds_to_quote_timestamp(*ts);
    writer->text_cell(stmt->column_text(0));
    writer->text_cell(stmt->column_text(1));
    writer->text_cell(std::string_view(stamp).substr(0, 10));
    writer->text_cell(std::string_view(stamp).substr(11, 8));
    writer->number_cell(*pr);
    writer->number_cell(*o);
    writer->number_cell(*l);
    writer->number_cell(*h);
    writer->number_cell(*v);
    if (auto s = writer->end_row(); !s) return fail(s.error());
  }
  stmt = db::Statement();
  conn->close();
  skipped.report(*logger(), "run_cli_quote_export_action");
  if (auto w = writer->commit(); !w) return fail(w.error());
  logger()->info("CLI quotes export written to {}", path);
  return {};
}

Status run_cli_transactions_import_action(session::Context& app, std::string_view path) {
  auto records = read_records(path, "transactions");
  if (!records) return fail(records.error());
  auto headers = normalize_cli_headers((*records)[0]);
  auto col = [&](std::initializer_list<std::string_view> aliases) {
    std::vector<std::string_view> a(aliases);
    return find_cli_column_index(headers, a);
  };
  auto symbol = find_cli_column_index(headers, kSymbolAliases);
  auto type = col({"transaction", "type", "txtype", "transactiontype", "operation"});
  auto date = col({"date", "txdate", "datetime", "timestamp"});
  auto time = col({"time"});
  auto quantity = col({"qty", "quantity", "shares", "units"});
  auto price = col({"price", "unitprice", "quote", "close"});
  auto taxes = col({"tax", "taxes", "fee", "fees"});
  auto notes = col({"notes", "note", "comment", "memo"});
  if (!symbol || !type || !date) {
    return fail("transactions import CSV missing required headers (symbol, transaction, date/time)");
  }
  if (auto s = check_portfolio_opens(app); !s) return s;
  auto indexed = indexed_items(app);
  if (!indexed) return fail(indexed.error());
  CliSymbolIndex index(std::move(*indexed));
  std::vector<records::Transaction> txs;
  auto number = [](const CsvRecord& r, std::optional<std::size_t> c) -> std::optional<double> {
    if (!c) return std::nullopt;
    return parse_cli_number(cli_csv_cell(r, c));
  };
  for (std::size_t k = 1; k < records->size(); ++k) {
    const auto& r = (*records)[k];
    std::size_t line = k + 1;
    std::string prefix = "transactions import line " + std::to_string(line) + ": ";
    auto item_id = index.resolve(cli_csv_cell(r, symbol), "transactions", line);
    if (!item_id) return fail(item_id.error());
    auto kind = portfolio::parse_tx_type(unicode_to_lower(trim_white_space(cli_csv_cell(r, type))));
    if (!kind) return fail(prefix + kind.error());
    Result<std::string> when = time ? normalize_cli_date_and_time(cli_csv_cell(r, date), cli_csv_cell(r, time),
                                                                  kCliTransactionDefaultTime)
                                    : normalize_cli_timestamp_value(cli_csv_cell(r, date), kCliTransactionDefaultTime);
    if (!when) return fail(when.error());
    auto q = number(r, quantity);
    auto p = number(r, price);
    if (portfolio::is_trade(*kind) && !(q && p)) return fail(prefix + "buy/sell requires qty and price");
    if (!portfolio::is_trade(*kind) && !(q || p)) return fail(prefix + "dividend/credit/debit requires qty or price");
    records::Transaction tx;
    tx.item_id = *item_id;
    tx.type = *kind;
    tx.date = *when;
    tx.quantity = q;
    tx.price = p;
    tx.amount = (q && p) ? std::optional<double>(*q * *p) : (q ? q : p);
    tx.taxes = number(r, taxes).value_or(0.0);
    std::string note(trim_white_space(cli_csv_cell(r, notes)));
    if (notes && !note.empty()) tx.notes = note;
    txs.push_back(std::move(tx));
  }
  if (!txs.empty()) {
    // Record k was read from line k + 2 (the header is line 1, every later record gives one).
    std::size_t failed_at = txs.size();
    if (auto s = portfolio::save_bulk_transactions_naming_record(app, txs, failed_at); !s) {
      if (failed_at >= txs.size()) return fail(s.error());
      return fail("transactions import line " + std::to_string(failed_at + 2) + ": " + s.error());
    }
  }
  logger()->info("CLI transactions import completed from {}", path);
  return {};
}

Status run_cli_transaction_export_action(session::Context& app, std::string_view path) {
  if (auto s = check_portfolio_opens(app); !s) return s;
  records::ExportPayload payload;
  payload.columns = {"symbol", "transaction", "date", "time", "qty", "price", "tax", "notes"};
  payload.title = "Transactions";
  std::vector<nlohmann::json> lines;
  auto items = portfolio::load_items(app);
  if (!items) return fail(naming_portfolio(app, items.error()));
  for (const auto& item : *items) {
    bool cash = item.id == "1";
    if (item.is_system && !cash) continue;  // the total item holds no transactions of the user
    auto listed = portfolio::list_transactions(app, item.id);
    if (!listed) return fail(naming_portfolio(app, listed.error()));
    for (const auto& tx : *listed) {
      // The cash item's own deposits and withdrawals belong to the user (credits and debits, and the
      // buys and sells its dialog enters); its mirrors, the credits and debits linked to a trade, are
      // derived.
      if (cash && tx.mirror_tx_id && portfolio::is_cash_movement(tx.type)) continue;
      nlohmann::json row = nlohmann::json::object();
      row["symbol"] = item.symbol;
      row["transaction"] = tx.type.text();
      auto t = tx.date.find('T');
      row["date"] = t == std::string::npos ? tx.date : tx.date.substr(0, t);
      row["time"] = t == std::string::npos ? std::string() : tx.date.substr(t + 1, 8);
      row["qty"] = number_or_null(tx.quantity);
      // A transaction saved with its amount alone (a deposit, a dividend total) has no quantity or
      // price to write; its amount goes into the price cell, which the import reads back as the amount.
      const bool amount_only = !tx.quantity && !tx.price && tx.amount;
      row["price"] = number_or_null(amount_only ? tx.amount : tx.price);
      row["tax"] = number_or_null(tx.taxes);
      row["notes"] = tx.notes ? nlohmann::json(*tx.notes) : nlohmann::json();
      lines.push_back(std::move(row));
    }
  }
  auto key = [](const nlohmann::json& row, const char* k) -> std::string {
    auto it = row.find(k);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::stable_sort(lines.begin(), lines.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    for (const char* k : {"symbol", "date", "time"}) {
      auto x = key(a, k), y = key(b, k);
      if (x != y) return x < y;
    }
    return false;
  });
  for (auto& l : lines) payload.rows.push_back(records::JsonObject{std::move(l)});
  if (auto w = write_csv_to_path(payload, std::filesystem::path(std::string(path))); !w) return fail(w.error());
  logger()->info("CLI transactions export written to {}", path);
  return {};
}

Status run_cli_actions(session::Context& app, const CliOptions& options) {
  if (options.file) {
    if (auto present = require_existing_portfolio_file(*options.file); !present) return present;
  }
  if (options.import_quotes_csv) {
    if (auto s = run_cli_quote_import_action(app, *options.import_quotes_csv); !s) return s;
  }
  if (options.import_transactions_csv) {
    if (auto s = run_cli_transactions_import_action(app, *options.import_transactions_csv); !s) return s;
  }
  if (options.update) {
    if (auto s = run_cli_update_action(app); !s) return s;
  }
  if (options.export_quotes_csv) {
    if (auto s = run_cli_quote_export_action(app, *options.export_quotes_csv); !s) return s;
  }
  if (options.export_transactions_csv) {
    if (auto s = run_cli_transaction_export_action(app, *options.export_transactions_csv); !s) return s;
  }
  if (options.export_quotes_csv_next_to_file) {
    if (!options.file) return fail("--export-quotes-csv-next-to-file requires --file <path>");
    auto target = derive_quotes_export_path_from_portfolio(*options.file);
    if (!target) return fail(target.error());
    if (auto s = run_cli_quote_export_action(app, *target); !s) return s;
  }
  return {};
}

}  // namespace zentrova::io
