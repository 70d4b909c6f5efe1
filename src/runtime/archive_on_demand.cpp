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

ZENTROVA_FORWARD(g_archive, struct archive*, archive_read_new, (), ())
ZENTROVA_FORWARD(g_archive, int, archive_read_free, (struct archive * a), (a))
ZENTROVA_FORWARD(g_archive, int, archive_read_support_filter_gzip, (struct archive * a), (a))
ZENTROVA_FORWARD(g_archive, int, archive_read_support_filter_xz, (struct archive * a), (a))
ZENTROVA_FORWARD(g_archive, int, archive_read_support_format_tar, (struct archive * a), (a))
ZENTROVA_FORWARD(g_archive, int, archive_read_open_memory, (struct archive * a, const void* buffer, size_t size),
                 (a, buffer, size))
ZENTROVA_FORWARD(g_archive, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry), (a, entry))
ZENTROVA_FORWARD(g_archive, la_ssize_t, archive_read_data, (struct archive * a, void* buffer, size_t size),
                 (a, buffer, size))
ZENTROVA_FORWARD(g_archive, const char*, archive_error_string, (struct archive * a), (a))
ZENTROVA_FORWARD(g_archive, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, __LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, const char*, archive_entry_pathname, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, const char*, archive_entry_hardlink, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, const char*, archive_entry_symlink, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, time_t, archive_entry_mtime, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, long, archive_entry_mtime_nsec, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, la_int64_t, archive_entry_size, (struct archive_entry * e), (e))
ZENTROVA_FORWARD(g_archive, int, archive_entry_size_is_set, (struct archive_entry * e), (e))

}  // extern "C"
