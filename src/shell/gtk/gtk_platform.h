#pragma once
// The desktop platform of a window run: the desktop folders, and events, dialogs, menu bar and window
// calls carried out on the GTK main thread (posted there, and waited for when the call has an answer).
#include <memory>

#include "platform/desktop_folders.h"
#include "platform/headless_platform.h"
#include "platform/platform.h"
#include "shell/gtk/window_shell.h"

namespace zentrova::shell::gtk {

class GtkPlatform : public platform::Platform {
 public:
  GtkPlatform(std::shared_ptr<WindowShell> shell, const platform::DesktopFolders& folders);

  Result<std::filesystem::path> config_dir() const override { return m_folders.config_dir(); }
  Result<std::filesystem::path> data_dir() const override { return m_folders.data_dir(); }
  Result<std::filesystem::path> log_dir() const override { return m_folders.log_dir(); }
  Result<std::filesystem::path> home_dir() const override { return m_folders.home_dir(); }
  Result<std::filesystem::path> documents_dir() const override { return m_folders.documents_dir(); }
  Result<std::filesystem::path> resource_dir() const override { return m_folders.resource_dir(); }
  Result<std::filesystem::path> temp_dir() const override { return m_folders.temp_dir(); }

  // Error: "invalid event payload for NAME" when payload_json is not one JSON value.
  Status emit(std::string_view name, std::string_view payload_json) override;

  std::optional<std::filesystem::path> open_file_dialog(const platform::FileDialogOptions& options) override;
  std::optional<std::filesystem::path> save_file_dialog(const platform::FileDialogOptions& options) override;
  platform::MessageButton message_dialog(const platform::MessageDialogOptions& options) override;

  Status set_menu(const platform::MenuModel& menu) override;

  Status set_window_title(std::string_view title) override;
  Status set_window_size(platform::WindowSize size) override;
  Result<platform::WindowSize> window_inner_size() const override;
  Status show_window() override;
  Status hide_window() override;
  Status unminimize_window() override;
  Status focus_window() override;
  Status set_window_min_size(platform::WindowSize size) override;
  Status set_window_position(platform::WindowPosition position) override;
  Status set_window_background_color(std::string_view css_color) override;
  Result<platform::MonitorInfo> primary_monitor() const override;
  Result<platform::MonitorInfo> current_monitor() const override;
  void set_window_events(platform::WindowEvents events) override;

  void request_exit(int status) override;

  Status open_with_default_app(std::string_view target) override;

 private:
  std::shared_ptr<WindowShell> m_shell;
  platform::HeadlessPlatform m_folders;
};

// The glob pattern that matches the extension in any letter case: "csv" → "*.[cC][sS][vV]".
std::string extension_pattern(std::string_view extension);

}  // namespace zentrova::shell::gtk
