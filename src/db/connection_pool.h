#pragma once
// Connections to one database file, lent out whole to one user at a time and taken back for the next,
// so that work spread over many tasks opens at most one connection per task running at once. All are
// closed when the pool ends. Thread-safe; the pool must outlive its leases.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "db/sqlite_db.h"

namespace zentrova::db {

class ConnectionPool {
 public:
  // `open` opens a new connection to the pool's file when no idle one is left; it may be called by
  // several threads at once.
  explicit ConnectionPool(std::function<Result<Connection>()> open) : m_open(std::move(open)) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A lent connection: it goes back to the pool when the lease ends, unless discarded.
  class Lease {
   public:
    Lease(ConnectionPool& pool, Connection connection) : m_pool(&pool), m_connection(std::move(connection)) {}
    Lease(Lease&& other) noexcept
        : m_pool(std::exchange(other.m_pool, nullptr)),
          m_connection(std::move(other.m_connection)),
          m_broken(other.m_broken) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return m_connection; }
    // The connection is closed instead of being lent again (a write on it failed).
    void discard() { m_broken = true; }

   private:
    ConnectionPool* m_pool;
    Connection m_connection;
    bool m_broken = false;
  };

  // An idle connection, or a new one from `open` (whose error is answered unchanged).
  Result<Lease> borrow();

 private:
  void give_back(Connection connection);

  const std::function<Result<Connection>()> m_open;
  std::mutex m_mutex;
  std::vector<Connection> m_idle;
};

}  // namespace zentrova::db
