#pragma once
// The one seam between the core and the desktop: per-application folders, events to the interface,
// file and message dialogs, the menu bar, the main window and opening files or addresses with the
// user's default application.
//
// Every subsystem above this one receives a Platform& ("the application") and never talks to the
// desktop itself. Implementations: HeadlessPlatform (tests, tools, command-line runs) here, and the
// desktop implementation in shell/. Unless a member says otherwise it may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentrova::platform {

// ---------------------------------------------------------------------------------------------------
// Dialogs

struct FileFilter {
  std::string name;                     // shown to the user, e.g. "JSON"
  std::vector<std::string> extensions;  // without the dot, e.g. {"json"}
  bool operator==(const FileFilter&) const = default;
};

struct FileDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::optional<std::string> file_name;  // proposed name (save dialogs mostly)
  std::vector<FileFilter> filters;
  bool operator==(const FileDialogOptions&) const = default;
};

enum class MessageLevel { warning, error };

// Which buttons a message dialog offers.
enum class MessageButtons { yes_no_cancel, ok };

// The button the user chose. Closing a dialog without a choice answers cancel (or ok when ok is the
// only button).
enum class MessageButton { yes, no, cancel, ok };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageLevel level = MessageLevel::warning;
  MessageButtons buttons = MessageButtons::ok;
  bool operator==(const MessageDialogOptions&) const = default;
};

std::string_view to_text(MessageLevel level);      // "warning", "error"
std::string_view to_text(MessageButtons buttons);  // "yes_no_cancel", "ok"
std::string_view to_text(MessageButton button);    // "yes", "no", "cancel", "ok"
std::optional<MessageButton> message_button_from_text(std::string_view text);

// ---------------------------------------------------------------------------------------------------
// Menu and window models: plain data, rendered by the desktop implementation.

struct MenuItem {
  enum class Kind { action, submenu, separator, predefined };
  Kind kind = Kind::action;
  std::string id;                          // event id of an action ("menu_open"), or the predefined
                                           // item's name ("copy", "paste", ...)
  std::string label;
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+O"
  bool enabled = true;
  std::vector<MenuItem> children;          // submenus only
  bool operator==(const MenuItem&) const = default;
};

struct MenuModel {
  std::vector<MenuItem> menus;  // the top-level submenus, left to right
  bool operator==(const MenuModel&) const = default;
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// A monitor's top-left corner and size, in physical pixels (logical size times the scale factor).
struct MonitorInfo {
  WindowPosition position;
  WindowSize size;
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowModel {
  std::string title;
  WindowSize inner_size;
  std::optional<WindowSize> min_size;
  std::optional<WindowPosition> position;
  std::optional<std::string> background_color;  // a CSS colour text, as the page set it
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool operator==(const WindowModel&) const = default;
};

// What the main window and the menu bar report. The desktop implementation delivers each callback as
// a task of the program's main queue (shell/main_queue.h): one at a time, on the main thread, between
// commands. A callback left empty ignores its event.
struct WindowEvents {
  // The close button was pressed. The window is never closed by the press itself: the handler decides
  // (and calls request_exit to end the program).
  std::function<void()> close_requested;
  // The window's inner size changed (physical pixels). Sent for every step of a live resize.
  std::function<void(WindowSize)> resized;
  // An item of the menu bar was chosen; the argument is its id. Predefined items (the Edit menu's
  // editing commands) are handled by the desktop and never reported.
  std::function<void(const std::string& id)> menu_item;
};

// ---------------------------------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Per-application folders. They are resolved, not created; an error is the platform's message.
  virtual Result<std::filesystem::path> config_dir() const = 0;
  virtual Result<std::filesystem::path> data_dir() const = 0;
  virtual Result<std::filesystem::path> log_dir() const = 0;
  virtual Result<std::filesystem::path> home_dir() const = 0;
  virtual Result<std::filesystem::path> documents_dir() const = 0;
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  virtual Result<std::filesystem::path> temp_dir() const = 0;

  // Sends a named event to every window. payload_json is one JSON value as text ("null" when the
  // event carries none). A failure is reported and may be ignored by the caller.
  virtual Status emit(std::string_view name, std::string_view payload_json = "null") = 0;

  // Modal dialogs. They return when the user has answered; nullopt means cancelled.
  virtual std::optional<std::filesystem::path> open_file_dialog(const FileDialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save_file_dialog(const FileDialogOptions& options) = 0;
  virtual MessageButton message_dialog(const MessageDialogOptions& options) = 0;

  // Replaces the menu bar.
  virtual Status set_menu(const MenuModel& menu) = 0;

  // The main window.
  virtual Status set_window_title(std::string_view title) = 0;
  virtual Status set_window_size(WindowSize size) = 0;
  virtual Result<WindowSize> window_inner_size() const = 0;
  virtual Status show_window() = 0;
  virtual Status hide_window() = 0;
  virtual Status unminimize_window() = 0;
  // Gives the window the keyboard focus.
  virtual Status focus_window() = 0;
  virtual Status set_window_min_size(WindowSize size) = 0;
  virtual Status set_window_position(WindowPosition position) = 0;
  // The colour behind the page while it loads or where it is transparent (a CSS colour text).
  virtual Status set_window_background_color(std::string_view css_color) = 0;
  // The primary monitor, and the monitor that shows the main window. Fails when there is none.
  virtual Result<MonitorInfo> primary_monitor() const = 0;
  virtual Result<MonitorInfo> current_monitor() const = 0;
  // Replaces the handlers of window and menu events.
  virtual void set_window_events(WindowEvents events) = 0;

  // Asks the program to end with `status` once the main loop takes the request up: running commands
  // finish, nothing queued after it runs. Only the first request counts.
  virtual void request_exit(int status) = 0;

  // Opens a file path or a web address with the user's default application.
  virtual Status open_with_default_app(std::string_view target) = 0;
};

}  // namespace zentrova::platform
