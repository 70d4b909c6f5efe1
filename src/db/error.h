#pragma once
// Errors of the db layer.
//
// A db::Error is the error text (byte for byte what the caller sees, SQLite's own message or this
// layer's), read through text(), with the kind of failure and SQLite's extended result code
// attached. Whether a failure means a damaged file or a busy or locked database is decided by the
// kind, never by reading the text: an SQLite failure takes its kind from the result code SQLite
// reported, this layer's refusals say their kind when they are made, and any other text is kOther.
//
// Inside namespace zentrova::db, Result<T> and Status carry a db::Error; everything in this layer
// answers them. Code that only needs the text reads text(), and text_result() turns a db Result
// into the text-only zentrova::Result of the same value. Both of those drop the kind, as does
// building a new text from an error: to add context and keep the kind, use with_prefix (or fail()
// with the db::Error itself). Nothing converts an error or a db Result into text implicitly.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "base/result.h"

namespace zentrova::db {

enum class ErrorKind {
  kOther,         // a failure of none of the kinds below, and every text that is not SQLite's
  kCorrupt,       // SQLITE_CORRUPT: the file's content is damaged
  kNotADatabase,  // SQLITE_NOTADB: the file is not a database SQLite can read
  kUnsupported,   // a readable portfolio of a layout this program refuses (left exactly as it was)
  kBusyOrLocked,  // SQLITE_BUSY, SQLITE_LOCKED: another connection holds a conflicting lock
  kConstraint,    // SQLITE_CONSTRAINT
  kIo,            // SQLITE_IOERR, SQLITE_FULL, SQLITE_CANTOPEN: the storage failed or refused
  kMisuse,        // SQLITE_MISUSE, or an object of this layer used after it ended
  kUnusableValue, // a stored time or number no reader uses (db/stored_values.h)
};

// The kind of an SQLite result code, primary or extended.
ErrorKind error_kind_of_code(int sqlite_code);
// True for SQLITE_READONLY and its extended codes: a write the file, its folder or the connection refused.
bool is_read_only_code(int sqlite_code);

// A failure of this layer: its text, byte for byte what the caller sees (SQLite's own message or this
// layer's), with its kind and SQLite's result code. The text is read through text(); an Error is not
// a string, so nothing turns it into one, or into a text-only Result, without saying so.
class Error {
 public:
  ErrorKind kind = ErrorKind::kOther;
  int code = 0;  // SQLite's extended result code; 0 when SQLite reported none

  Error() = default;
  // A text of this program, of kind kOther.
  explicit Error(std::string text) : m_text(std::move(text)) {}
  Error(ErrorKind error_kind, int error_code, std::string text)
      : kind(error_kind), code(error_code), m_text(std::move(text)) {}

  const std::string& text() const& { return m_text; }
  std::string text() && { return std::move(m_text); }

  // Two errors are equal when their kind, code and text are.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string m_text;
};

// A failure SQLite reported with a result code: the kind follows from the code.
inline Error sqlite_error(int code, std::string text) { return Error(error_kind_of_code(code), code, std::move(text)); }

// Whether SQLite refused a text or blob longer than the connection's length limit (SQLITE_TOOBIG).
bool is_too_big(const Error& error);

// The same failure with a context written before its text.
inline Error with_prefix(std::string_view prefix, const Error& error) {
  std::string text(prefix);
  text += error.text();
  return Error(error.kind, error.code, std::move(text));
}

namespace detail {
template <class X>
inline constexpr bool kIsTextResult = false;
template <class X>
inline constexpr bool kIsTextResult<std::expected<X, std::string>> = true;
template <class X>
inline constexpr bool kIsTextResult<zentrova::Result<X>> = true;
}  // namespace detail

// std::expected<T, Error> under a [[nodiscard]] type, as zentrova::Result. It is made from anything
// the std::expected is made from (a value, std::unexpected<Error>, another db Result), and from
// zentrova::fail's text (kind kOther), but never implicitly from a text-only Result: that conversion
// goes one way, from here to text.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  Result() = default;
  template <class U>
    requires(std::is_constructible_v<Base, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !detail::kIsTextResult<std::remove_cvref_t<U>>)
  Result(U&& from) : Base(std::forward<U>(from)) {}
  template <class... Args>
    requires std::is_constructible_v<Base, std::in_place_t, Args&&...>
  explicit Result(std::in_place_t, Args&&... args) : Base(std::in_place, std::forward<Args>(args)...) {}
  template <class... Args>
    requires std::is_constructible_v<Base, std::unexpect_t, Args&&...>
  explicit Result(std::unexpect_t, Args&&... args) : Base(std::unexpect, std::forward<Args>(args)...) {}

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

// fail(text) makes a kOther error as everywhere else; fail(error) keeps the error's kind and code.
using zentrova::fail;
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The same outcome as a text-only zentrova::Result: the value, or the error's text with its kind
// and code dropped. For callers whose own contract answers texts.
template <class T>
zentrova::Result<T> text_result(Result<T> result) {
  if (!result) return zentrova::fail(std::move(result).error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// An error prints as its text (test messages, streams).
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

}  // namespace zentrova::db

// An error formats as its text.
template <>
struct fmt::formatter<zentrova::db::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const zentrova::db::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
