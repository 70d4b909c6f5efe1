#include "base/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace zentrova {
namespace {

[[noreturn]] void missing(const char* what, const char* soname, const char* why) {
  std::fprintf(stderr, "Zentrova: %s %s could not be loaded: %s\n", what, soname, why ? why : "unknown error");
  std::abort();
}

}  // namespace

void* LazyLibrary::symbol(const char* name) {
  std::call_once(m_once, [this] {
    m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) missing("the library", m_soname, ::dlerror());
  });
  // The library's own definition, also when the program itself defines the name (as it does for
  // the functions it forwards here).
  void* address = ::dlsym(m_handle, name);
  if (address == nullptr) missing(name, m_soname, ::dlerror());
  return address;
}

}  // namespace zentrova
