#pragma once
// A shared library opened on its first use instead of at program start. A run that never needs it
// (help, imports, exports) never maps it, nor the libraries it depends on, nor runs their
// initialisers. The program's package depends on the library like on any other, so a library or a
// function that cannot be found is a broken installation: the program ends with a message naming it.
//
// A LazyLibrary is constant-initialised (declare it at namespace scope, `constinit`); symbol() is
// safe to call from many threads at once.
#include <mutex>

namespace zentrova {

class LazyLibrary {
 public:
  constexpr explicit LazyLibrary(const char* soname) : m_soname(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of the named function of the library, opening the library on the first call.
  void* symbol(const char* name);

 private:
  const char* m_soname;
  std::once_flag m_once;
  void* m_handle = nullptr;
};

}  // namespace zentrova

// Inside a forwarding definition of the library's function `name`: `real`, the library's own
// function of the same type, looked up once.
#define ZENTROVA_LAZY_REAL(library, name) static const auto real = reinterpret_cast<decltype(&name)>((library).symbol(#name))

// Defines the library's (non-variadic) function `name` as a call of the library's own:
// ZENTROVA_FORWARD(lib, int, f, (struct x* a, int b), (a, b)).
#define ZENTROVA_FORWARD(library, result, name, parameters, arguments) \
  result name parameters {                                             \
    ZENTROVA_LAZY_REAL(library, name);                                 \
    return real arguments;                                             \
  }
