#include "db/recovery.h"

#include <date/date.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "db/registry.h"

namespace zentrova::db {
namespace {

constexpr std::string_view kRecoveryLog = "app_lib::db_store";
// How long the recovery waits for other connections of this process to the damaged file to close
// (commands that opened it at the same moment fail and close quickly).
constexpr std::chrono::milliseconds kWaitForOtherConnections{2000};

constexpr std::string_view kSalvageAdvice =
    "\n\nThe app attempted automatic internal recovery by copying all readable portfolio rows into a clean "
    "database, but the file remains unreadable. Your data may be irrecoverably damaged. Please restore from a "
    "backup if available.";
constexpr std::string_view kUncommittedAdvice =
    "\n\nThe portfolio file contains uncommitted data that cannot be safely recovered. Please restore from a "
    "backup if available.";
constexpr std::string_view kInUseAdvice =
    "\n\nThe portfolio file is still in use by another operation of this program, so automatic recovery was not "
    "attempted. Please try again when that operation has finished.";

constexpr std::array<unsigned char, 16> kSqliteHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

std::mutex g_reports_mutex;
std::map<std::string, AutomaticRecoveryReport> g_reports;

// Serialises manual repairs, so two of them never pick the same new file name.
std::mutex g_repair_mutex;

Error corrupted_error(const std::filesystem::path& path, const Error& first_error, std::string_view advice) {
  return Error(first_error.kind, first_error.code,
               fmt::format("{}{}': {}{}", kCorruptedAtPrefix, path.string(), first_error.text(), advice));
}

// "<stem>-corrupt-<YYYYMMDDTHHMMSSZ>[-n]<.ext>" beside the file, the first name not taken.
std::filesystem::path damaged_copy_path(const std::filesystem::path& path) {
  auto now = std::chrono::floor<std::chrono::seconds>(zentrova::clock().now());
  auto day = std::chrono::floor<date::days>(now);
  date::year_month_day ymd{day};
  date::hh_mm_ss<std::chrono::seconds> tod{now - day};
  std::string stamp = fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                                  tod.minutes().count(), tod.seconds().count());
  std::string stem = path.stem().string();
  std::string ext = path.extension().string();
  for (int n = 1;; ++n) {
    std::string name = stem + "-corrupt-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ext;
    auto candidate = path.parent_path() / name;
    if (!path_exists(candidate)) return candidate;
  }
}

// Keeps the damaged file and its companions under the damaged-copy name: the file as a second
// link (a copy where links are not possible), the companions moved. The damaged file stays in place.
Status keep_damaged_original(const std::filesystem::path& path, const std::filesystem::path& copy) {
  std::error_code ec;
  std::filesystem::create_hard_link(path, copy, ec);
  if (ec) {
    ec.clear();
    std::filesystem::copy_file(path, copy, ec);
    if (ec) return fail(fmt::format("failed to copy '{}' to '{}': {}", path.string(), copy.string(), ec.message()));
  }
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    auto from = companion_path(path, suffix);
    if (!path_exists(from)) continue;
    std::filesystem::rename(from, companion_path(copy, suffix), ec);
    if (ec) return fail(fmt::format("failed to move '{}': {}", from.string(), ec.message()));
  }
  return {};
}

// An empty write-ahead log holds nothing of the damaged file, and the shared-memory index is
// rebuilt from the log by whoever opens the copy: both go once the salvage is in place, so the
// copy is one file. A log with content is part of the damaged data and stays beside the copy.
void drop_empty_companions(const std::filesystem::path& copy) {
  std::error_code ec;
  auto wal = companion_path(copy, "-wal");
  auto size = std::filesystem::file_size(wal, ec);
  if (!ec && size > 0) return;
  std::filesystem::remove(wal, ec);
  std::filesystem::remove(companion_path(copy, "-shm"), ec);
}

}  // namespace

std::uintmax_t wal_size(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(companion_path(path, "-wal"), ec);
  return ec ? 0 : size;
}

bool db_error_is_corruption(const Error& error) { return error.kind == ErrorKind::kCorrupt; }

std::filesystem::path companion_path(const std::filesystem::path& path, std::string_view suffix) {
  return std::filesystem::path(path.native() + std::string(suffix));
}

namespace {

// The byte of the log index that every process holds a read lock on while it has the index open
// (SQLite's own layout: after the eight lock slots that begin at byte 120).
constexpr off_t kIndexInUseByte = 128;
// An index in use holds at least one page of this size; the first opener cuts a new one to 3 bytes.
constexpr off_t kIndexPageBytes = 32768;

// Removes a log index that holds no page, and an empty or absent log beside it, that a failed
// opening made but its close could not remove (a full folder lets SQLite make the files, not size the
// index, so the checkpoint of the close never runs). Only while no connection of this process has the
// file open (closing the descriptor opened here drops every lock this process holds on the index),
// and only when no other process has the index open: its read lock on kIndexInUseByte makes the
// write lock taken here fail. A log with content, or an index with a page, is never touched.
void remove_unused_empty_companions(const std::filesystem::path& path) {
  if (open_connection_count(database_path_key(path)) > 0) return;
  const auto wal = companion_path(path, "-wal");
  const auto shm = companion_path(path, "-shm");
  auto file_below = [](const std::filesystem::path& p, off_t size) {
    struct stat entry {};
    return ::lstat(p.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_size < size;
  };
  auto empty_file = [&](const std::filesystem::path& p) { return file_below(p, 1); };
  auto pageless = [&](const std::filesystem::path& p) { return file_below(p, kIndexPageBytes); };
  auto absent = [](const std::filesystem::path& p) {
    struct stat entry {};
    return ::lstat(p.c_str(), &entry) != 0 && errno == ENOENT;
  };
  if (!pageless(shm) || !(empty_file(wal) || absent(wal))) return;
  const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kIndexInUseByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_SETLK, &lock) == 0 && pageless(shm) && (empty_file(wal) || absent(wal))) {
    std::error_code ec;
    std::filesystem::remove(wal, ec);
    std::filesystem::remove(shm, ec);
  }
  ::close(fd);
}

}  // namespace

void close_leaving_no_empty_log(Connection& connection) {
  if (!connection) return;
  const std::filesystem::path path = connection.path();
  std::error_code ec;
  const auto size = std::filesystem::file_size(companion_path(path, "-wal"), ec);
  if (ec || size == 0) connection.set_checkpoint_on_close(true);
  connection.close();
  remove_unused_empty_companions(path);
}

void try_delete_stale_sidecars(const std::filesystem::path& path) {
  auto log = log::get(kRecoveryLog);
  if (std::size_t open = open_connection_count(database_path_key(path)); open > 0) {
    log->warn("stale_shm_recovery: kept sidecars of '{}': {} connection(s) of this process have it open", path.string(),
              open);
    return;
  }
  for (std::string_view suffix : {"-wal", "-shm"}) {
    auto sidecar = companion_path(path, suffix);
    if (!path_exists(sidecar)) continue;
    std::error_code ec;
    std::filesystem::remove(sidecar, ec);
    if (ec) log->warn("stale_shm_recovery: failed to remove '{}' sidecar: {}", suffix, ec.message());
    else log->info("stale_shm_recovery: removed '{}' sidecar", suffix);
  }
}

void cleanup_database_sidecars(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(companion_path(path, suffix), ec);
}

void log_corruption_diagnostics(const std::filesystem::path& path) {
  auto log = log::get(kRecoveryLog);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  auto size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    log->warn("corruption_diag: could not stat main file: {}", ec.message());
  } else {
    std::string stamp = "unavailable";
    auto mtime = std::filesystem::last_write_time(path, ec);
    if (!ec) {
      auto secs =
          std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(mtime)).time_since_epoch().count();
      if (secs >= 0) stamp = fmt::format("unix={}", secs);
    }
    log->warn("corruption_diag: main file size={} bytes, last_modified={}", size, stamp);
  }
  for (std::string_view suffix : {"-wal", "-shm"}) {
    std::error_code sec;
    auto sidecar_size = std::filesystem::file_size(companion_path(path, suffix), sec);
    if (!sec) log->warn("corruption_diag: sidecar '{}' exists, size={} bytes", suffix, sidecar_size);
    else log->warn("corruption_diag: sidecar '{}' not present", suffix);
  }
  // Reading through a descriptor of our own would, when closed, drop the locks SQLite holds on the
  // file for other connections of this process; read the header only when there are none.
  if (std::size_t open = open_connection_count(database_path_key(path)); open > 0) {
    log->warn("corruption_diag: could not read file header: {} connection(s) of this process have the file open", open);
  } else {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 16> header{};
    if (!in) {
      log->warn("corruption_diag: could not read file header: {}", std::make_error_code(std::errc(errno)).message());
    } else if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
      log->warn("corruption_diag: could not read file header: failed to fill whole buffer");
    } else if (header == kSqliteHeader) {
      log->warn("corruption_diag: file header magic is valid SQLite");
    } else {
      std::string bytes;
      for (std::size_t i = 0; i < header.size(); ++i) bytes += fmt::format("{}{}", i ? ", " : "", header[i]);
      log->warn("corruption_diag: file header magic INVALID: [{}]", bytes);
    }
  }
  // Read and write, but query_only: a read-only connection could not remove the empty log and index
  // its reading leaves beside the file.
  auto c = Connection::open(path, OpenMode::kReadWrite);
  if (!c) return;
  c->set_checkpoint_on_close(false);
  if (c->exec("PRAGMA query_only=ON")) {
    auto check = query_text(*c, "PRAGMA quick_check(1)");
    if (check) log->warn("corruption_diag: quick_check(1)='{}'", *check);
    else log->warn("corruption_diag: quick_check failed: {}", check.error());
  }
  close_leaving_no_empty_log(*c);
}

bool try_recover_via_internal_copy(const FileSchema& schema, const std::filesystem::path& path,
                                   AutomaticRecoveryReport* report) {
  auto log = log::get(kRecoveryLog);
  auto temp = companion_path(path, ".recovered.tmp");
  cleanup_database_sidecars(temp);
  auto salvage = salvage_copy(schema, path, temp);
  if (!salvage) {
    log->warn("internal_recovery: {}", salvage.error());
    cleanup_database_sidecars(temp);
    return false;
  }
  auto copy = damaged_copy_path(path);
  if (auto kept = keep_damaged_original(path, copy); !kept) {
    log->warn("internal_recovery: failed to keep the damaged original: {}", kept.error());
    cleanup_database_sidecars(copy);
    cleanup_database_sidecars(temp);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    log->warn("internal_recovery: failed to replace original with recovered file: {}", ec.message());
    // Put the companions back beside the untouched original; drop the second name.
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      std::error_code back;
      if (path_exists(companion_path(copy, suffix)))
        std::filesystem::rename(companion_path(copy, suffix), companion_path(path, suffix), back);
    }
    std::filesystem::remove(copy, ec);
    cleanup_database_sidecars(temp);
    return false;
  }
  cleanup_database_sidecars(temp);  // the salvage's own companions, if any were left
  drop_empty_companions(copy);
  (void)sync_directory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
  log->warn("internal_recovery: kept the damaged original of '{}' as '{}'", path.string(), copy.string());
  if (report != nullptr) *report = AutomaticRecoveryReport{path, copy, *salvage};
  return true;
}

Result<Connection> open_after_corruption(const FileSchema& schema, const std::filesystem::path& path,
                                         const Error& first_error, const OpenOptions& options) {
  auto log = log::get(kRecoveryLog);
  const std::string p = path.string();
  log->warn("open_portfolio_db: corruption on first open at '{}': {}", p, first_error);

  RecoveryGate gate = RecoveryGate::enter(database_path_key(path), kWaitForOtherConnections);
  if (!gate.acquired()) {
    log->warn("open_portfolio_db: automatic recovery of '{}' not attempted: {} connection(s) of this process have it open",
              p, gate.blocking_connections());
    return fail(corrupted_error(path, first_error, kInUseAdvice));
  }
  if (gate.waited()) {
    // Another thread recovered this file meanwhile.
    if (auto again = schema.open_and_prepare(path, options.busy_wait)) {
      log->info("open_portfolio_db: recovery succeeded for '{}'", p);
      return again;
    }
  }

  const std::uintmax_t wal = wal_size(path);
  if (wal == 0) {
    try_delete_stale_sidecars(path);
    auto retry = schema.open_and_prepare(path, options.busy_wait);
    if (retry) {
      log->info("open_portfolio_db: recovery succeeded for '{}'", p);
      return retry;
    }
    log->warn("open_portfolio_db: recovery retry failed at '{}': {}", p, retry.error());
    AutomaticRecoveryReport report;
    if (try_recover_via_internal_copy(schema, path, &report)) {
      {
        std::lock_guard lock(g_reports_mutex);
        g_reports[database_path_key(path)] = report;
      }
      if (options.recovery_report != nullptr) *options.recovery_report = report;
      auto last = schema.open_and_prepare(path, options.busy_wait);
      if (last) {
        log->info("open_portfolio_db: internal recovery succeeded for '{}'", p);
        return last;
      }
      log->warn("open_portfolio_db: internal recovery retry failed at '{}': {}", p, last.error());
    }
  } else {
    log->warn("open_portfolio_db: WAL contains {} bytes of uncommitted data at '{}', skipping automatic recovery", wal, p);
  }

  if (options.on_unrecoverable) options.on_unrecoverable();
  log_corruption_diagnostics(path);
  log->warn("open_portfolio_db: unrecoverable corruption at '{}', cleared from settings", p);
  return fail(corrupted_error(path, first_error, wal > 0 ? kUncommittedAdvice : kSalvageAdvice));
}

Result<Connection> open_with_recovery(const std::filesystem::path& path, const FileSchema& schema,
                                      const OpenOptions& options) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("failed to create db dir: " + ec.message());
  }
  auto first = schema.open_and_prepare(path, options.busy_wait);
  if (first) return first;
  if (!db_error_is_corruption(first.error())) return first;
  return open_after_corruption(schema, path, first.error(), options);
}

std::optional<AutomaticRecoveryReport> take_automatic_recovery_report(const std::filesystem::path& path) {
  std::lock_guard lock(g_reports_mutex);
  auto it = g_reports.find(database_path_key(path));
  if (it == g_reports.end()) return std::nullopt;
  AutomaticRecoveryReport out = std::move(it->second);
  g_reports.erase(it);
  return out;
}

// ---- repair to a new file ----------------------------------------------------------------------

namespace {

// The stem without one earlier repair suffix ("-recovered", or "-recovered-<n>" with n > 1).
std::string repair_base(const std::string& stem) {
  constexpr std::string_view kSuffix = "-recovered";
  if (stem.ends_with(kSuffix)) return stem.substr(0, stem.size() - kSuffix.size());
  constexpr std::string_view kNumbered = "-recovered-";
  auto pos = stem.rfind(kNumbered);
  if (pos == std::string::npos) return stem;
  std::string_view rest = std::string_view(stem).substr(pos + kNumbered.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return stem;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size() || n <= 1) return stem;
  return stem.substr(0, pos);
}

}  // namespace

Result<std::filesystem::path> next_repaired_portfolio_path(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return fail("failed to derive portfolio file stem from " + path.string());
  const std::string base = repair_base(stem);
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  const bool use_ext = !ext.empty() && is_valid_utf8(ext);
  for (int i = 1; i <= 9999; ++i) {
    std::string name = base + (i == 1 ? std::string("-recovered") : "-recovered-" + std::to_string(i));
    if (use_ext) name += "." + ext;
    std::filesystem::path candidate = path.has_parent_path() ? path.parent_path() / name : std::filesystem::path(name);
    if (!path_exists(candidate)) return candidate;
  }
  return fail("failed to find an available repaired portfolio file name for " + path.string());
}

Result<std::filesystem::path> repair_to_new_file(const FileSchema& schema, const std::filesystem::path& path) {
  std::lock_guard lock(g_repair_mutex);
  if (!path_exists(path)) return fail("portfolio file does not exist: " + path.string());
  auto destination = next_repaired_portfolio_path(path);
  if (!destination) return fail(destination.error());
  auto salvage = salvage_copy(schema, path, *destination);
  if (!salvage) {
    cleanup_database_sidecars(*destination);
    return fail(salvage.error());
  }
  {
    std::lock_guard reports(g_reports_mutex);
    g_reports[database_path_key(*destination)] = AutomaticRecoveryReport{*destination, path, *salvage, false};
  }
  return *destination;
}

}  // namespace zentrova::db
