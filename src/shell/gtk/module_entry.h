#pragma once
// The C entry points of the window module (lib/zentrova/zentrova-gtk.so). The program resolves them
// with dlsym; nothing else of the module is reached by name. Both sides are built from the same
// sources by the same compiler, so C++ types cross this boundary by pointer.
#include <string>

#include "shell/frontend.h"
#include "shell/gtk_loader.h"

// Builds the window's front end: initialises GTK (which must be able to open a display), creates the
// main window (hidden) with its web view, which starts loading the interface at once, and the
// platform behind it. Main thread only. On success returns 0 and stores a new front end in *out (the
// caller owns it); otherwise returns nonzero and stores the cause in *error. Never throws.
extern "C" int zentrova_gtk_create_frontend(const zentrova::shell::GtkFrontendOptions* options,
                                            zentrova::shell::Frontend** out, std::string* error);

// Tests only: the WebKitWebView of a front end built by this module (as a void*, so this header
// needs no GTK), or null for any other front end.
extern "C" void* zentrova_gtk_test_web_view(zentrova::shell::Frontend* frontend);

namespace zentrova::shell::gtk {
inline constexpr const char* kCreateFrontendSymbol = "zentrova_gtk_create_frontend";
inline constexpr const char* kTestWebViewSymbol = "zentrova_gtk_test_web_view";
inline constexpr const char* kModuleFileName = "zentrova-gtk.so";
// The class part of the window's WM_CLASS; the desktop entry names it as its StartupWMClass.
inline constexpr const char* kWindowClass = "Zentrova";
}  // namespace zentrova::shell::gtk
