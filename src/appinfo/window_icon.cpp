#include "appinfo/app_info.h"

// Defined by embedded_texts.S. Kept apart from app_info.cpp, so that the window module, which links
// only this, does not need the open-source notices that the program alone carries.
extern "C" {
extern const char zentrova_window_icon_begin[], zentrova_window_icon_end[];
}

namespace zentrova::appinfo {

std::string_view window_icon_png() {
  return std::string_view(zentrova_window_icon_begin,
                          static_cast<std::size_t>(zentrova_window_icon_end - zentrova_window_icon_begin));
}

}  // namespace zentrova::appinfo
