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
}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  ZENTROVA_LAZY_REAL(g_curl, curl_global_init);
  return real(flags);
}
CURL* curl_easy_init() {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_init);
  return real();
}
void curl_easy_cleanup(CURL* curl) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_cleanup);
  real(curl);
}
void curl_easy_reset(CURL* curl) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_reset);
  real(curl);
}
CURLcode curl_easy_perform(CURL* curl) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_perform);
  return real(curl);
}
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_setopt);
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  return real(curl, option, value);
}
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return real(curl, info, out);
}
const char* curl_easy_strerror(CURLcode code) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_strerror);
  return real(code);
}
char* curl_easy_escape(CURL* curl, const char* text, int length) {
  ZENTROVA_LAZY_REAL(g_curl, curl_easy_escape);
  return real(curl, text, length);
}
void curl_free(void* p) {
  ZENTROVA_LAZY_REAL(g_curl, curl_free);
  real(p);
}
CURLSH* curl_share_init() {
  ZENTROVA_LAZY_REAL(g_curl, curl_share_init);
  return real();
}
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  ZENTROVA_LAZY_REAL(g_curl, curl_share_setopt);
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  return real(share, option, value);
}
CURLSHcode curl_share_cleanup(CURLSH* share) {
  ZENTROVA_LAZY_REAL(g_curl, curl_share_cleanup);
  return real(share);
}
CURLU* curl_url() {
  ZENTROVA_LAZY_REAL(g_curl, curl_url);
  return real();
}
void curl_url_cleanup(CURLU* url) {
  ZENTROVA_LAZY_REAL(g_curl, curl_url_cleanup);
  real(url);
}
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  ZENTROVA_LAZY_REAL(g_curl, curl_url_get);
  return real(url, part, out, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  ZENTROVA_LAZY_REAL(g_curl, curl_url_set);
  return real(url, part, text, flags);
}
const char* curl_url_strerror(CURLUcode code) {
  ZENTROVA_LAZY_REAL(g_curl, curl_url_strerror);
  return real(code);
}

}  // extern "C"
