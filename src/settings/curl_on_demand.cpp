// libcurl is opened on the first request, URL parse or escape, not at program start: with the two
// dozen libraries it depends on (TLS stacks, Kerberos, LDAP, SSH ...) it is most of the cost of
// starting a run that makes no request. Every libcurl function the program calls is defined here and
// forwards to the library's own.
//
// The program's link probe (which names the libraries the open-source notices and the package's
// dependencies are made from) links libcurl itself, ahead of this file, so this file is not linked
// into it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "base/lazy_library.h"

namespace {
constinit zentrova::LazyLibrary g_curl("libcurl.so.4");

// Each option value of the three variadic setters is one long, pointer or curl_off_t, which this
// ABI passes alike: it is read once and handed on as it came.
static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*));
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int) && sizeof(CURLSHoption) == sizeof(int));
}  // namespace

#define FORWARD_ONE_VALUE(result, name, handle_type, key_type) \
  result name(handle_type handle, key_type key, ...) {         \
    ZENTROVA_LAZY_REAL(g_curl, name);                          \
    va_list args;                                              \
    va_start(args, key);                                       \
    void* value = va_arg(args, void*);                         \
    va_end(args);                                              \
    return real(handle, key, value);                           \
  }

extern "C" {

ZENTROVA_FORWARD(g_curl, CURLcode, curl_global_init, (long flags), (flags))
ZENTROVA_FORWARD(g_curl, CURL*, curl_easy_init, (), ())
ZENTROVA_FORWARD(g_curl, void, curl_easy_cleanup, (CURL * curl), (curl))
ZENTROVA_FORWARD(g_curl, void, curl_easy_reset, (CURL * curl), (curl))
ZENTROVA_FORWARD(g_curl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
// The option keys are enumerations, which va_start takes as the int they are passed as on this ABI
// (the signatures must stay libcurl's own).
// NOLINTBEGIN(clang-diagnostic-varargs)
FORWARD_ONE_VALUE(CURLcode, curl_easy_setopt, CURL*, CURLoption)
FORWARD_ONE_VALUE(CURLcode, curl_easy_getinfo, CURL*, CURLINFO)
// NOLINTEND(clang-diagnostic-varargs)
ZENTROVA_FORWARD(g_curl, const char*, curl_easy_strerror, (CURLcode code), (code))
ZENTROVA_FORWARD(g_curl, char*, curl_easy_escape, (CURL * curl, const char* text, int length), (curl, text, length))
ZENTROVA_FORWARD(g_curl, void, curl_free, (void* p), (p))
ZENTROVA_FORWARD(g_curl, CURLSH*, curl_share_init, (), ())
FORWARD_ONE_VALUE(CURLSHcode, curl_share_setopt, CURLSH*, CURLSHoption)  // NOLINT(clang-diagnostic-varargs)
ZENTROVA_FORWARD(g_curl, CURLSHcode, curl_share_cleanup, (CURLSH * share), (share))
ZENTROVA_FORWARD(g_curl, CURLU*, curl_url, (), ())
ZENTROVA_FORWARD(g_curl, void, curl_url_cleanup, (CURLU * url), (url))
ZENTROVA_FORWARD(g_curl, CURLUcode, curl_url_get, (CURLU * url, CURLUPart part, char** out, unsigned int flags),
                 (url, part, out, flags))
ZENTROVA_FORWARD(g_curl, CURLUcode, curl_url_set, (CURLU * url, CURLUPart part, const char* text, unsigned int flags),
                 (url, part, text, flags))
ZENTROVA_FORWARD(g_curl, const char*, curl_url_strerror, (CURLUcode code), (code))

}  // extern "C"
