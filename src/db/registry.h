#pragma once
// Process-wide bookkeeping per database file: the write lock, the change generation, the number of
// open connections and the recovery gate. A file is identified by its path key (see database_path_key), so two spellings
// of the same path share one entry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova::db {

// The identity of a file path: absolute, symbolic links and "." / ".." resolved as far as the path
// exists. Never fails: falls back to the lexically normal absolute path.
std::string database_path_key(const std::filesystem::path& path);

// The write lock of a file: one recursive mutex per path key for the life of the process. Every write
// transaction and every checkpoint of the file takes it, so that two connections of this process
// never write or checkpoint the same file at the same moment, and "largest id + 1" allocation inside a
// write transaction is safe. Recursive: a thread that already holds it may take it again.
std::shared_ptr<std::recursive_mutex> write_mutex_for_key(const std::string& key);

// The change generation of a file: a counter that every commit of a connection of this process
// to the file advances (SQLite's commit hook, so statements outside explicit transactions count
// too). It starts at 0 and never goes back. Changes by other processes do not count: readers that
// cache what a file holds compare the file's stamp as well.
std::shared_ptr<std::atomic<std::uint64_t>> change_generation_for_key(const std::string& key);
std::uint64_t change_generation(const std::filesystem::path& path);

// What this process knows of another program holding a file locked. A read that found the file busy
// marks it held (the time of the steady clock); any statement that then finds the file readable
// clears the mark. While the mark is younger than kHeldFileSpan, reads of the file try once instead
// of waiting out the busy timeout (connection.h, BusyWait). The counters tell, for the log and the
// tests, how often connections of the file slept on it and how often a read failed at once.
struct BusyState {
  std::atomic<std::int64_t> held_at_ns{0};  // steady clock; 0: not known to be held
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> fast_failures{0};
};
inline constexpr std::chrono::seconds kHeldFileSpan{30};
std::shared_ptr<BusyState> busy_state_for_key(const std::string& key);

struct BusyCounts {
  std::uint64_t waits = 0;          // sleeps of a busy handler while the file was busy
  std::uint64_t fast_failures = 0;  // reads that failed at once because the file was known held
  bool held = false;                // a read found the file busy and none succeeded since
};
BusyCounts busy_counts(const std::filesystem::path& path);

// The text with which writes to a file opened read only fail, in place of SQLite's own ("attempt to
// write a readonly database"): set by the owner of the file's kind when it opens the file read only,
// cleared (nullopt) when it opens it for writing. set_read_only_text answers true when the text changed.
bool set_read_only_text(const std::string& key, std::optional<std::string> text);
std::optional<std::string> read_only_text(const std::string& key);

// Counts an open connection of the path key. Blocks while another thread runs the automatic recovery
// of that path (the recovering thread itself passes). Paired with unregister_connection.
void register_connection(const std::string& key);
void unregister_connection(const std::string& key);

// Connections of this process currently open on the path key.
std::size_t open_connection_count(const std::string& key);

// Exclusive right to repair a file in place (delete its companions, swap the file). Entering waits
// until no other thread holds the gate of that path; it is granted only when no connection of this
// process has the path open, and while it is held every other thread's open of the path waits.
class RecoveryGate {
 public:
  // Waits for another recovery of the key to end, and up to `connections_wait` for the path's open
  // connections to close, then takes the gate if it can.
  static RecoveryGate enter(const std::string& key, std::chrono::milliseconds connections_wait);

  RecoveryGate(RecoveryGate&& other) noexcept;
  RecoveryGate& operator=(RecoveryGate&&) = delete;
  RecoveryGate(const RecoveryGate&) = delete;
  ~RecoveryGate();

  // True when the gate is held by this object.
  bool acquired() const { return m_acquired; }
  // True when entering had to wait for another thread's recovery of the same path.
  bool waited() const { return m_waited; }
  // Open connections of the path that kept the gate from being granted (0 when acquired).
  std::size_t blocking_connections() const { return m_blocking; }

 private:
  RecoveryGate(std::string key, bool acquired, bool waited, std::size_t blocking)
      : m_key(std::move(key)), m_acquired(acquired), m_waited(waited), m_blocking(blocking) {}
  std::string m_key;
  bool m_acquired = false;
  bool m_waited = false;
  std::size_t m_blocking = 0;
};

}  // namespace zentrova::db
