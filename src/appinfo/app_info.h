#pragma once
// Fixed facts the program reports about itself, the texts compiled into it (help, release notes,
// end-user agreement, open-source notices) and its 128 x 128 icon. Nothing here touches a portfolio
// or fails; every text is the same on every call.
#include <string>
#include <string_view>

#include "records/payload_records.h"

namespace zentrova::appinfo {

// The platform name answered to the interface.
inline constexpr std::string_view kRuntimePlatform = "linux";
// The desktop framework the window runs on, in lower case.
inline constexpr std::string_view kRuntimeName = "gtk";

// The compiled-in texts, UTF-8. Help and notices have LF line ends; release notes and the
// agreement CR LF, with no line end after the last line.
std::string_view help_text();
std::string_view release_notes_text();
std::string_view license_text();
std::string_view oss_notices_text();
// The application icon: a PNG image of 128 x 128 pixels.
std::string_view icon_png();
// The window's own icon: a PNG image of 32 x 32 pixels, 8-bit RGBA (4096 bytes of pixels).
std::string_view window_icon_png();

// Standard Base64 (RFC 4648 alphabet, "=" padding) of bytes.
std::string base64_encode(std::string_view bytes);

// The About box: product name, version, build number and the icon as a data URL
// ("data:image/png;base64," + Base64 of icon_png()).
records::AboutMenuPayload about_menu_payload();

// Command operations: each answers its fact or text.
std::string get_app_version();
std::string get_build_number();
std::string get_runtime_platform();
records::HealthStatusResult health_status();
std::string get_help_text();
std::string get_release_notes_text();
std::string get_installer_license_text();
std::string get_oss_licenses_text();

// Writes `message` unchanged as one info record with the target app_lib::command_ops (dropped when
// that target's level is above info). Never fails.
Status log_info(std::string_view message);

// Writes a failure the page saw (a console warning or error, an uncaught error or rejection) as one
// record with the target app_lib::page: `level` "warn" gives a warning record, "error" an error record.
// Any other level is refused with "Unknown page log level: <level>" and nothing is written.
Status log_page(std::string_view level, std::string_view message);

}  // namespace zentrova::appinfo
