#pragma once
// Steps inside one database operation, for crash tests: installs in the calling process (a forked
// child, see reporting_child.h) a default SQLite VFS that passes everything to the one it wraps and
// reports every write, truncation and sync of a database file as one step. At a chosen step the
// process stops itself right after reporting, so the test kills it exactly there: after k of the n
// steps an undisturbed run takes, whatever the machine's speed.
//
// Header-only: only suites that link SQLite include it. Connections opened before the installation
// keep the VFS they were opened with.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>

#include "support/reporting_child.h"

namespace zentrova::testing {

namespace sqlite_steps_detail {

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // placed right after this struct, szOsFile of the wrapped VFS
};

inline sqlite3_vfs* g_real = nullptr;
inline int g_report_fd = -1;
inline std::uint64_t g_stop_at = 0;
inline std::uint64_t g_steps = 0;

inline void step() {
  ++g_steps;
  report_step(g_report_fd);
  if (g_steps == g_stop_at) {
    // Frozen here until the test kills it.
    for (;;) ::kill(::getpid(), SIGSTOP);
  }
}

inline sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int x_close(sqlite3_file* f) {
  int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
  return rc;
}
inline int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xRead(real(f), p, n, off);
}
inline int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  int rc = real(f)->pMethods->xWrite(real(f), p, n, off);
  if (rc == SQLITE_OK) step();
  return rc;
}
inline int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  int rc = real(f)->pMethods->xTruncate(real(f), size);
  if (rc == SQLITE_OK) step();
  return rc;
}
inline int x_sync(sqlite3_file* f, int flags) {
  int rc = real(f)->pMethods->xSync(real(f), flags);
  if (rc == SQLITE_OK) step();
  return rc;
}
inline int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
inline int x_lock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
inline int x_unlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
inline int x_check_reserved_lock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
inline int x_file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
inline int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int x_device_characteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
inline int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
inline int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
inline void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
inline int x_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
inline int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
  return real(f)->pMethods->xFetch(real(f), off, n, p);
}
inline int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return real(f)->pMethods->xUnfetch(real(f), off, p); }

inline const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

inline int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->real->pMethods = nullptr;
  int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  // Only a file the wrapped VFS opened gets methods; the wrapped methods must offer shared memory
  // and memory mapping, as the default one does.
  f->pMethods = file->real->pMethods ? &kMethods : nullptr;
  return rc;
}
inline int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_real->xDelete(g_real, name, sync_dir); }
inline int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
inline int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}

inline sqlite3_vfs g_vfs{};

}  // namespace sqlite_steps_detail

// Makes the reporting VFS the default of this process. Each step writes one byte to `report_fd`; at
// step `stop_at` (counted from 1; 0 for never) the process stops itself after reporting it.
inline void install_sqlite_step_reporter(int report_fd, std::uint64_t stop_at) {
  namespace d = sqlite_steps_detail;
  d::g_real = sqlite3_vfs_find(nullptr);
  d::g_report_fd = report_fd;
  d::g_stop_at = stop_at;
  d::g_steps = 0;
  d::g_vfs = *d::g_real;
  d::g_vfs.zName = "zentrova-test-steps";
  d::g_vfs.szOsFile = static_cast<int>(sizeof(d::File)) + d::g_real->szOsFile;
  d::g_vfs.pNext = nullptr;
  d::g_vfs.xOpen = d::x_open;
  d::g_vfs.xDelete = d::x_delete;
  d::g_vfs.xAccess = d::x_access;
  d::g_vfs.xFullPathname = d::x_full_pathname;
  sqlite3_vfs_register(&d::g_vfs, 1);
}

}  // namespace zentrova::testing
