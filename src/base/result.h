#pragma once
// Every operation of the core answers its value or an error text (the texts are part of the contract).
#include <expected>
#include <string>

namespace zentrova {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace zentrova
