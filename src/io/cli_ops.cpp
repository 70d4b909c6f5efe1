#include "io/cli_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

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
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/item_ops.h"
#include "session/lifecycle.h"
#include "session/startup_plan.h"
#include "portfolio/quote_scans.h"
#include "portfolio/server_commands.h"
#include "portfolio/tx_ops.h"
#include "portfolio/tx_type.h"
#include "quotes/quote_history.h"
#include "quotes/quote_refresh.h"
#include "records/payload_records.h"
#include "records/quote_records.h"
#include "settings/settings_store.h"

namespace zentrova::io {
namespace {

auto logger() { return log::get("app_lib::cli_ops"); }

constexpr std::array<std::string_view, 4> kSymbolAliases{"symbol", "ticker", "itemsymbol", "code"};


// The items of the active portfolio for the symbol index.
std::vector<CliIndexedItem> indexed_items(session::Context& app) {
  std::vector<CliIndexedItem> out;
  for (auto& item : portfolio::list_items_with_context(app)) {
    out.push_back({std::move(item.id), std::move(item.symbol), std::move(item.name)});
  }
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

// The checked rows of a quote import, kept in a scratch database of their own until every line has
// been read, then answered grouped by item with each item's rows in file order. The database lives in
// a private folder under the temporary directory, removed when the stage goes; its page cache is
// bounded, and the grouping is SQLite's external sort, so memory stays flat for any number of rows.
class QuoteStage {
 public:
  static Result<QuoteStage> create() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string folder = (base / "zentrova-import-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      return fail("failed to create quotes import staging folder: " + std::string(std::strerror(errno)));
    }
    QuoteStage stage;
    stage.m_folder = folder;
    auto conn = db::Connection::open(std::filesystem::path(folder) / "stage.db", db::OpenMode::kReadWriteCreate);
    if (!conn) return fail("failed to open quotes import staging database: " + conn.error());
    stage.m_conn = std::move(*conn);
    if (auto s = stage.m_conn.exec(
            "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=FILE; PRAGMA cache_size=-8192;"
            "CREATE TABLE stage (item_id INTEGER, timestamp TEXT, price REAL, open REAL, low REAL, high REAL, "
            "volume REAL); BEGIN;");
        !s) {
      return fail("failed to prepare quotes import staging database: " + s.error());
    }
    return stage;
  }

  QuoteStage() = default;
  QuoteStage(QuoteStage&& other) noexcept
      : m_folder(std::exchange(other.m_folder, std::string())),
        m_conn(std::move(other.m_conn)),
        m_insert(std::move(other.m_insert)),
        m_rows(std::move(other.m_rows)) {}
  QuoteStage& operator=(QuoteStage&&) = delete;
  ~QuoteStage() {
    m_rows = db::Statement();
    m_insert = db::Statement();
    m_conn.close();
    if (!m_folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_folder, ec);
    }
  }

  Status add(const records::QuoteHistoryRowIn& row) {
    if (!m_insert) {
      auto stmt = m_conn.prepare("INSERT INTO stage VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      if (!stmt) return fail("failed to stage quotes import row: " + stmt.error());
      m_insert = std::move(*stmt);
    }
    m_insert.reset();
    Status s = m_insert.bind_all(row.item_id, row.timestamp, row.price, row.open, row.low, row.high, row.volume);
    if (s) s = m_insert.run();
    if (!s) return fail("failed to stage quotes import row: " + s.error());
    return {};
  }

  // The staged rows by item, each item's rows in the order they were added. The source stays valid
  // while the stage lives.
  Result<quotes::QuoteRowSource> rows_by_item() {
    m_insert = db::Statement();
    auto stmt = m_conn.prepare(
        "SELECT item_id, timestamp, price, open, low, high, volume FROM stage ORDER BY item_id, rowid");
    if (!stmt) return fail("failed to read staged quotes import rows: " + stmt.error());
    m_rows = std::move(*stmt);
    return quotes::QuoteRowSource([this]() -> Result<const records::QuoteHistoryRowIn*> {
      auto more = m_rows.step();
      if (!more) return fail("failed to read staged quotes import rows: " + more.error());
      if (!*more) return nullptr;
      auto optional = [this](int column) -> std::optional<double> {
        if (m_rows.column_is_null(column)) return std::nullopt;
        return m_rows.column_double(column);
      };
      m_row.id.clear();
      m_row.item_id = m_rows.column_text(0);
      m_row.timestamp = m_rows.column_text(1);
      m_row.price = m_rows.column_double(2);
      m_row.open = optional(3);
      m_row.low = optional(4);
      m_row.high = optional(5);
      m_row.volume = optional(6);
      return &m_row;
    });
  }

 private:
  std::string m_folder;
  db::Connection m_conn;
  db::Statement m_insert;
  db::Statement m_rows;
  records::QuoteHistoryRowIn m_row;
};

// Opens and closes the active portfolio: an action that reads it through operations which answer an
// empty list on failure must first know that the file is readable, or an unreadable portfolio would
// look like one without items ("unknown symbol", nothing to refresh, a header-only export).
Status check_portfolio_opens(session::Context& app) {
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error());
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
  auto tracked = settings::update_settings(app, [&](settings::AppSettings& s) { settings::track_recent_portfolio(s, text); });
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
  (void)app.platform().emit("menu:portfolio-changed", "null");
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
  std::vector<records::InvestmentItem> items;
  for (auto& item : portfolio::list_items_with_context(app)) {
    if (item.server_id) items.push_back(std::move(item));
  }
  auto servers = portfolio::list_servers(app);
  auto results = quotes::fetch_and_store_quotes(app, std::move(items), servers);
  auto failed = std::count_if(results.begin(), results.end(), [](const records::QuoteResultOut& r) {
    return !r.price.has_value() || r.error.has_value();
  });
  if (failed > 0) return fail("quote update completed with " + std::to_string(failed) + " failed items");
  logger()->info("CLI --update completed successfully");
  return {};
}

Status run_cli_quote_import_action(session::Context& app, std::string_view path) {
  // The file is read piece by piece, and every row is checked and staged before the portfolio's
  // transaction opens: a bad line fails the import naming it with nothing stored. The staged rows are then stored grouped by item (each item's rows in file
  // order, so every same-day rule sees them exactly as in the file), which walks the quote index item
  // by item instead of jumping between items on every row.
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
  CliSymbolIndex index(indexed_items(app));
  auto number = [](const CsvRecord& r, std::optional<std::size_t> c) -> std::optional<double> {
    if (!c) return std::nullopt;
    return parse_cli_number(cli_csv_cell(r, c));
  };

  auto stage = QuoteStage::create();
  if (!stage) return fail(stage.error());
  CsvRecord r;
  std::size_t line = 1;
  records::QuoteHistoryRowIn row;
  for (;;) {
    auto more = file->next(r);
    if (!more) return fail(more.error());
    if (!*more) break;
    ++line;
    std::optional<std::string_view> name_cell;
    if (name) name_cell = cli_csv_cell(r, name);
    auto item_id = index.resolve(cli_csv_cell(r, symbol), "quotes", line, name_cell);
    if (!item_id) return fail(item_id.error());
    Result<std::string> ts = (date && time)
                                 ? normalize_cli_date_and_time(cli_csv_cell(r, date), cli_csv_cell(r, time), kCliQuoteDefaultTime)
                                 : normalize_cli_timestamp_value(cli_csv_cell(r, timestamp), kCliQuoteDefaultTime);
    if (!ts) return fail(ts.error());
    auto p = number(r, price);
    if (!p) p = number(r, close);
    if (!p) return fail("quotes import line " + std::to_string(line) + ": invalid price");
    row.item_id = std::move(*item_id);
    row.timestamp = std::move(*ts);
    row.price = *p;
    row.open = number(r, open);
    row.low = number(r, low);
    row.high = number(r, high);
    row.volume = number(r, volume);
    if (auto s = stage->add(row); !s) return s;
  }

  auto next_row = stage->rows_by_item();
  if (!next_row) return fail(next_row.error());
  if (auto s = quotes::save_bulk_quotes_from(app, *next_row); !s) return fail(s.error());
  logger()->info("CLI quotes import completed from {}", path);
  return {};
}

Status run_cli_quote_export_action(session::Context& app, std::string_view path) {
  static const std::vector<std::string> kColumns{"name", "symbol", "date", "time", "price", "open", "low", "high", "volume"};
  auto conn = portfolio::open_portfolio_db(app);
  if (!conn) return fail(conn.error());
  if (auto s = portfolio::ensure_seed_system_items(*conn); !s) return fail(s.error());
  auto stmt = portfolio::quote_export_rows_statement(*conn);
  if (!stmt) return fail("failed to prepare quotes export query: " + stmt.error());
  // Lines go to a temporary file as they are read; the target is replaced only after the last one.
  auto writer = CsvFileWriter::create(std::filesystem::path(std::string(path)), kColumns);
  if (!writer) return fail(writer.error());
  bool first = true;
  while (true) {
    auto more = stmt->step();
    if (!more) {
      return fail((first ? "failed to query quotes export rows: " : "failed to collect quotes export rows: ") + more.error());
    }
    if (!*more) break;
    first = false;
    auto name = stmt->read_text(0);
    auto sym = stmt->read_text(1);
    auto ts = stmt->read_integer(2);
    auto pr = stmt->read_real(3);
    auto o = stmt->read_optional_real(4);
    auto l = stmt->read_optional_real(5);
    auto h = stmt->read_optional_real(6);
    auto v = stmt->read_optional_real(7);
    for (const std::string* e : {name ? nullptr : &name.error(), sym ? nullptr : &sym.error(), ts ? nullptr : &ts.error(),
                                 pr ? nullptr : &pr.error(), o ? nullptr : &o.error(), l ? nullptr : &l.error(),
                                 h ? nullptr : &h.error(), v ? nullptr : &v.error()}) {
      if (e) return fail("failed to collect quotes export rows: " + *e);
    }
    const std::string stamp = epoch_seconds_to_quote_timestamp(*ts);
    writer->text_cell(*name);
    writer->text_cell(*sym);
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
  CliSymbolIndex index(indexed_items(app));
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
    Result<std::string> when =
        time ? normalize_cli_date_and_time(cli_csv_cell(r, date), cli_csv_cell(r, time), kCliTransactionDefaultTime)
             : normalize_cli_timestamp_value(cli_csv_cell(r, date), kCliTransactionDefaultTime);
    if (!when) return fail(when.error());
    auto q = number(r, quantity);
    auto p = number(r, price);
    if (portfolio::is_trade(*kind) && !(q && p)) return fail(prefix + "buy/sell requires qty and price");
    if (!portfolio::is_trade(*kind) && !(q || p)) return fail(prefix + "dividend/credit/debit requires qty or price");
    records::Transaction tx;
    tx.item_id = *item_id;
    tx.type = portfolio::to_text(*kind);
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
  for (const auto& item : portfolio::list_items_with_context(app)) {
    bool cash = item.id == "1";
    if (item.is_system && !cash) continue;  // the total item holds no transactions of the user
    for (const auto& tx : portfolio::list_transactions(app, item.id)) {
      // The cash item's own deposits and withdrawals belong to the user (credits and debits, and the
      // buys and sells its dialog enters); its mirrors, the credits and debits linked to a trade, are
      // derived.
      if (cash && tx.mirror_tx_id && portfolio::is_cash_movement(tx.type)) continue;
      nlohmann::json row = nlohmann::json::object();
      row["symbol"] = item.symbol;
      row["transaction"] = tx.type;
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
