#pragma once
// Every operation of the core answers its value or an error text (the texts are part of the contract).
//
// Result<T> is std::expected<T, std::string> under a [[nodiscard]] type: any call whose Result is
// dropped warns (-Wunused-result, an error for this project's sources), so a failure is either
// handled or visibly ignored with `(void)call();`. Everything std::expected offers works unchanged;
// a plain std::expected<T, std::string> converts to the Result of the same type.
#include <expected>
#include <string>
#include <utility>

namespace zentrova {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // Two results of one type are equal when both hold equal values or equal errors. (Spelled out:
  // std::expected's comparison with a plain value would otherwise take the other result for one.)
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace zentrova
