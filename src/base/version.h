#pragma once
#include <string_view>

namespace zentrova {

inline constexpr std::string_view kAppVersion = "5.0.1";
inline constexpr std::string_view kBuildNumber = "2609251002";
inline constexpr std::string_view kProductName = "Brantheon";
// Reverse-domain identifier naming the per-application config, data and log folders.
inline constexpr std::string_view kAppIdentifier = "org.zentrova.app";
inline constexpr std::string_view kLogFileName = "Brantheon.log";

}  // namespace zentrova
