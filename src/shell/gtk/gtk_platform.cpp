/*
 * Carries out the platform's window, dialog and monitor requests with GTK. Operations that touch
 * widgets are handed to the shell's main-thread caller as a closure together with a fallback, the
 * answer given when the window is gone. The closures capture the arguments and this object by
 * reference, so they depend on the caller being held until they finish. Sizes and positions are
 * physical pixels on the platform's side and logical ones on GTK's, with the window's or monitor's
 * scale converting between them.
 */
#include "shell/gtk/gtk_platform.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace zentrova::shell::gtk {
namespace {

constexpr std::string_view kWindowGoneText = "the window is closed";

Status window_gone() { return fail(std::string(kWindowGoneText)); }

// GDK reports geometry in logical pixels, so position and size are both multiplied by the scale: a
// 1920x1080 monitor at x 1920 with scale 2 becomes 3840x2160 at x 3840. Negative sizes are raised
// to 0 before the cast, which would otherwise turn them into huge unsigned values.
platform::MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return {{geometry.x * scale, geometry.y * scale},
          {static_cast<std::uint32_t>(std::max(0, geometry.width * scale)),
           static_cast<std::uint32_t>(std::max(0, geometry.height * scale))}};
}

// Integer division rounds down, so 1001 at scale 2 gives 500. The floor of 1 matters for small
// inputs: 1 at scale 2 would give 0, and GTK accepts only positive window sizes.
int logical(std::uint32_t physical, int scale) { return std::max(1, static_cast<int>(physical) / scale); }

std::optional<std::filesystem::path> run_file_dialog(WindowShell& shell, const platform::FileDialogOptions& options,
                                                     bool save) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), shell.window(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.start_folder) gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
  // Saving takes a bare suggested name, since the file need not exist. Opening selects a file by
  // its full path, so without a start folder the name is ignored.
  if (options.file_name) {
    if (save) {
      gtk_file_chooser_set_current_name(chooser, options.file_name->c_str());
    } else if (options.start_folder) {
      gtk_file_chooser_set_filename(chooser, (*options.start_folder / *options.file_name).c_str());
    }
  }
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // GTK returns null when the choice has no local path; the result then stays empty, just as for
    // a cancelled dialog. The returned name belongs to the caller and is freed after copying.
    if (char* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  // A native chooser is a plain object and not a widget, so dropping the reference from its
  // creation is what releases it.
  g_object_unref(dialog);
  return chosen;
}

platform::MessageButton run_message_dialog(WindowShell& shell, const platform::MessageDialogOptions& options) {
  using platform::MessageButton;
  const bool ok_only = options.buttons == platform::MessageButtons::ok;
  // The message is passed as an argument to "%s" so that percent signs in it are shown and not
  // read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(
      shell.window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      options.level == platform::MessageLevel::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
      ok_only ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", options.message.c_str());
  // GTK has no ready-made set of these three buttons, so the dialog starts with none and they are
  // added here. Yes is the default, so Enter chooses it.
  if (!ok_only) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "No", GTK_RESPONSE_NO, "Yes", GTK_RESPONSE_YES,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // A dialog with only an OK button has one possible answer, so closing it by other means also
  // counts as ok. With three buttons, any response other than Yes or No, such as closing the
  // dialog, falls to cancel.
  if (ok_only) return MessageButton::ok;
  switch (response) {
    case GTK_RESPONSE_YES: return MessageButton::yes;
    case GTK_RESPONSE_NO: return MessageButton::no;
    default: return MessageButton::cancel;
  }
}

}  // namespace

// GTK file patterns are case-sensitive globs, so each letter becomes a two-case set: "csv" gives
// "*.[cC][sS][vV]" and "7z" gives "*.7[zZ]". Characters special to globs are wrapped in brackets
// to match literally.
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = ascii_lower(c);
    const char upper = ascii_upper(c);
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkPlatform::GtkPlatform(std::shared_ptr<WindowShell> shell, const platform::DesktopFolders& folders)
    : m_shell(std::move(shell)), m_folders(folders.data) {
  platform::apply_desktop_folders(m_folders, folders);
}

Status GtkPlatform::emit(std::string_view name, std::string_view payload_json) {
  // The payload is passed on as raw JSON text, so it is validated before the shell sees it; a
  // malformed one fails the call and nothing is emitted.
  if (!nlohmann::json::accept(payload_json)) return fail("invalid event payload for " + std::string(name));
  // The replace handler substitutes invalid UTF-8 in the name; the default handler would throw.
  const auto name_json = nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  m_shell->emit(name_json, std::string(payload_json));
  return {};
}

std::optional<std::filesystem::path> GtkPlatform::open_file_dialog(const platform::FileDialogOptions& options) {
  // The fallback is an empty optional, so a caller can't tell a closed window from a cancelled
  // dialog.
  return m_shell->main().call([&] { return run_file_dialog(*m_shell, options, false); },
                              std::optional<std::filesystem::path>{});
}

std::optional<std::filesystem::path> GtkPlatform::save_file_dialog(const platform::FileDialogOptions& options) {
  return m_shell->main().call([&] { return run_file_dialog(*m_shell, options, true); },
                              std::optional<std::filesystem::path>{});
}

platform::MessageButton GtkPlatform::message_dialog(const platform::MessageDialogOptions& options) {
  // The fallback matches what dismissing the same dialog would answer: ok for the single-button
  // form, cancel for the other.
  const auto closed = options.buttons == platform::MessageButtons::ok ? platform::MessageButton::ok
                                                                      : platform::MessageButton::cancel;
  return m_shell->main().call([&] { return run_message_dialog(*m_shell, options); }, closed);
}

Status GtkPlatform::set_menu(const platform::MenuModel& menu) {
  return m_shell->main().call(
      [&]() -> Status {
        m_shell->set_menu(menu);
        return {};
      },
      window_gone());
}

Status GtkPlatform::set_window_title(std::string_view title) {
  return m_shell->main().call([&] { return m_shell->set_title(std::string(title)); }, window_gone());
}

Status GtkPlatform::set_window_size(platform::WindowSize size) {
  return m_shell->main().call(
      [&]() -> Status {
        // The scale is read inside the closure, next to its use on the main thread. At scale 2, a
        // request for 1600x900 resizes the window to 800x450.
        const int s = m_shell->scale();
        gtk_window_resize(m_shell->window(), logical(size.width, s), logical(size.height, s));
        return {};
      },
      window_gone());
}

Result<platform::WindowSize> GtkPlatform::window_inner_size() const {
  return m_shell->main().call([&]() -> Result<platform::WindowSize> { return m_shell->inner_size(); },
                              Result<platform::WindowSize>(fail(std::string(kWindowGoneText))));
}

Status GtkPlatform::show_window() {
  return m_shell->main().call(
      [&]() -> Status {
        gtk_widget_show(GTK_WIDGET(m_shell->window()));
        return {};
      },
      window_gone());
}

Status GtkPlatform::hide_window() {
  return m_shell->main().call(
      [&]() -> Status {
        gtk_widget_hide(GTK_WIDGET(m_shell->window()));
        return {};
      },
      window_gone());
}

Status GtkPlatform::unminimize_window() {
  return m_shell->main().call(
      [&]() -> Status {
        gtk_window_deiconify(m_shell->window());
        return {};
      },
      window_gone());
}

Status GtkPlatform::focus_window() {
  return m_shell->main().call(
      [&]() -> Status {
        gtk_window_present(m_shell->window());
        return {};
      },
      window_gone());
}

Status GtkPlatform::set_window_min_size(platform::WindowSize size) {
  return m_shell->main().call(
      [&]() -> Status {
        const int s = m_shell->scale();
        GdkGeometry hints{};
        hints.min_width = logical(size.width, s);
        hints.min_height = logical(size.height, s);
        // The flag tells GTK that only the minimum fields are filled in; the zeros in the rest of
        // the structure are ignored.
        gtk_window_set_geometry_hints(m_shell->window(), nullptr, &hints, GDK_HINT_MIN_SIZE);
        return {};
      },
      window_gone());
}

Status GtkPlatform::set_window_position(platform::WindowPosition position) {
  return m_shell->main().call(
      [&]() -> Status {
        const int s = m_shell->scale();
        // Division truncates toward zero, so at scale 2 both 101 and -101 lose their odd pixel,
        // giving 50 and -50.
        gtk_window_move(m_shell->window(), position.x / s, position.y / s);
        return {};
      },
      window_gone());
}

Status GtkPlatform::set_window_background_color(std::string_view css_color) {
  return m_shell->main().call([&] { return m_shell->set_background_color(std::string(css_color)); }, window_gone());
}

Result<platform::MonitorInfo> GtkPlatform::primary_monitor() const {
  return m_shell->main().call(
      [&]() -> Result<platform::MonitorInfo> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return fail("no display");
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // A display may name no primary monitor, as is usual on Wayland, so the first one listed
        // stands in.
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return fail("no monitor");
        return monitor_info(monitor);
      },
      Result<platform::MonitorInfo>(fail(std::string(kWindowGoneText))));
}

Result<platform::MonitorInfo> GtkPlatform::current_monitor() const {
  return m_shell->main().call(
      [&]() -> Result<platform::MonitorInfo> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return fail("no display");
        GtkWidget* window = GTK_WIDGET(m_shell->window());
        // A window that was never shown has no GDK window yet. Realizing it creates one without
        // showing it; otherwise the lookup below would have nothing to work with and report "no
        // monitor".
        gtk_widget_realize(window);
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
        if (!monitor) return fail("no monitor");
        return monitor_info(monitor);
      },
      Result<platform::MonitorInfo>(fail(std::string(kWindowGoneText))));
}

void GtkPlatform::set_window_events(platform::WindowEvents events) {
  // The bool exists only to give the call a result and a fallback; it is discarded, so nothing
  // reports that the window was already gone.
  m_shell->main().call(
      [&]() -> bool {
        m_shell->set_window_events(std::move(events));
        return true;
      },
      false);
}

void GtkPlatform::request_exit(int status) { m_shell->request_exit(status); }

Status GtkPlatform::open_with_default_app(std::string_view target) {
  std::string uri;
  // Only whether a scheme exists matters here, so the pointer is compared with null and not kept
  // past the temporary string.
  const bool has_scheme = g_uri_peek_scheme(std::string(target).c_str()) != nullptr;
  if (has_scheme) {
    uri = target;
  } else {
    std::error_code ec;
    // The URI conversion accepts absolute paths only, so a relative target is first resolved
    // against the current directory.
    auto path = std::filesystem::absolute(std::filesystem::path(target), ec);
    if (ec) return fail("cannot open " + std::string(target) + ": " + ec.message());
    GError* error = nullptr;
    // Conversion also escapes characters a URI can't hold, such as a space, which becomes %20.
    char* converted = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!converted) {
      std::string cause = error ? error->message : "not a file path";
      if (error) g_error_free(error);
      return fail("cannot open " + std::string(target) + ": " + cause);
    }
    uri = converted;
    g_free(converted);
  }
  GError* error = nullptr;
  // On failure GLib hands over an error object that the caller must free, so its message is copied
  // first.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string cause = error ? error->message : "no application";
    if (error) g_error_free(error);
    return fail("cannot open " + std::string(target) + ": " + cause);
  }
  return {};
}

}  // namespace zentrova::shell::gtk
