// libarchive (with the XML, ACL, LZ4 and Nettle libraries it depends on) is opened by the first
// archive read, not at program start: only a runtime install or an update unpacks a tar archive.
// Every libarchive function the program calls is defined here and forwards to the library's own.
// The link probe links libarchive itself, so this file is not linked into it.
#include <archive.h>
#include <archive_entry.h>

#include "base/lazy_library.h"

namespace {
constinit zentrova::LazyLibrary g_archive("libarchive.so.13");
}  // namespace

extern "C" {

struct archive* archive_read_new() {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_new);
  return real();
}
int archive_read_free(struct archive* a) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_free);
  return real(a);
}
int archive_read_support_filter_gzip(struct archive* a) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_support_filter_gzip);
  return real(a);
}
int archive_read_support_filter_xz(struct archive* a) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_support_filter_xz);
  return real(a);
}
int archive_read_support_format_tar(struct archive* a) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_support_format_tar);
  return real(a);
}
int archive_read_open_memory(struct archive* a, const void* buffer, size_t size) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_open_memory);
  return real(a, buffer, size);
}
int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_next_header);
  return real(a, entry);
}
la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
  ZENTROVA_LAZY_REAL(g_archive, archive_read_data);
  return real(a, buffer, size);
}
const char* archive_error_string(struct archive* a) {
  ZENTROVA_LAZY_REAL(g_archive, archive_error_string);
  return real(a);
}
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_filetype);
  return real(e);
}
__LA_MODE_T archive_entry_perm(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_perm);
  return real(e);
}
const char* archive_entry_pathname(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_pathname);
  return real(e);
}
const char* archive_entry_hardlink(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_hardlink);
  return real(e);
}
const char* archive_entry_symlink(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_symlink);
  return real(e);
}
time_t archive_entry_mtime(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_mtime);
  return real(e);
}
long archive_entry_mtime_nsec(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_mtime_nsec);
  return real(e);
}
la_int64_t archive_entry_size(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_size);
  return real(e);
}
int archive_entry_size_is_set(struct archive_entry* e) {
  ZENTROVA_LAZY_REAL(g_archive, archive_entry_size_is_set);
  return real(e);
}

}  // extern "C"
