/*
 * Lends idle connections newest first and opens one when none is left; a lease's destructor
 * returns its connection.
 */
#include "db/connection_pool.h"

namespace zentrova::db {

ConnectionPool::Lease::~Lease() {
  if (m_pool && !m_broken && m_connection) m_pool->give_back(std::move(m_connection));
}

Result<ConnectionPool::Lease> ConnectionPool::borrow() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
      Lease lease(*this, std::move(m_idle.back()));
      m_idle.pop_back();
      return lease;
    }
  }
  // Runs after the lock is released, so a slow open holds up no other borrow or return.
  auto opened = m_open();
  if (!opened) return fail(opened.error());
  return Lease(*this, std::move(*opened));
}

void ConnectionPool::give_back(Connection connection) {
  std::lock_guard lock(m_mutex);
  m_idle.push_back(std::move(connection));
}

}  // namespace zentrova::db
