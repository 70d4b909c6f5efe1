#pragma once
// The platform without a desktop: folders under one root directory, events recorded in order,
// dialogs answered from a queue, menu and window kept as recorded models (one 1920 x 1080 monitor at
// the origin unless set_monitors says otherwise), an exit request recorded. Used by the tests, the
// developer tools and runs without a window. Thread-safe.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace zentrova::platform {

enum class Folder { config, data, log, home, documents, resources, temp };

struct RecordedEvent {
  std::string name;
  std::string payload_json;  // "null" when the event carries none
  bool operator==(const RecordedEvent&) const = default;
};

// An answer queued for the next dialog: a text (a path for a file dialog; "yes", "no", "cancel" or
// "ok" for a message dialog) or nullopt for a cancelled dialog.
using DialogAnswer = std::optional<std::string>;

struct RecordedDialog {
  enum class Kind { open_file, save_file, message };
  Kind kind = Kind::open_file;
  FileDialogOptions file;        // file dialogs
  MessageDialogOptions message;  // message dialogs
  bool answered_from_queue = false;
  DialogAnswer answer;           // what the dialog answered (nullopt: cancelled)
};

std::string_view to_text(RecordedDialog::Kind kind);  // "open_file", "save_file", "message"
// The dialog as one compact JSON object: "kind", "title", then the kind's options, "answered"
// (from the queue or not) and "answer".
std::string dialog_to_json(const RecordedDialog& dialog);

class HeadlessPlatform : public Platform {
 public:
  // Folders: root/config, root/data, root/logs, root/home, root/home/Documents, root/tmp, and the
  // source tree's resources/ folder. Nothing is created.
  explicit HeadlessPlatform(std::filesystem::path root);

  const std::filesystem::path& root() const { return m_root; }

  // Setup (before use or between steps of a test).
  void set_folder(Folder folder, std::filesystem::path path);
  // From now on the folder's getter creates it as a private folder of this user and refuses one that
  // is not (ensure_private_folder, desktop_folders.h). set_folder keeps this.
  void make_private(Folder folder);
  // Makes a folder unresolvable: its getter fails with `message`.
  void fail_folder(Folder folder, std::string message);
  // Called for every emitted event after it is recorded, on the emitting thread, in emission order.
  void set_event_listener(std::function<void(const RecordedEvent&)> listener);
  // Called for every dialog after it is answered (queued answer or not), on the calling thread.
  void set_dialog_listener(std::function<void(const RecordedDialog&)> listener);
  void queue_answer(DialogAnswer answer);

  // What happened so far.
  std::vector<RecordedEvent> events() const;
  void clear_events();
  std::vector<RecordedDialog> dialogs() const;
  std::optional<MenuModel> menu() const;
  WindowModel window() const;
  std::vector<std::string> opened() const;
  // The exit status asked for by request_exit, if any.
  std::optional<int> exit_requested() const;
  // Monitors for primary_monitor / current_monitor; nullopt makes the getter fail.
  void set_monitors(std::optional<MonitorInfo> primary, std::optional<MonitorInfo> current);
  // Delivers window and menu events to the handlers now, on the calling thread.
  void press_close();
  void resize_window(WindowSize size);
  void choose_menu_item(const std::string& id);

  // Platform
  Result<std::filesystem::path> config_dir() const override { return folder(Folder::config); }
  Result<std::filesystem::path> data_dir() const override { return folder(Folder::data); }
  Result<std::filesystem::path> log_dir() const override { return folder(Folder::log); }
  Result<std::filesystem::path> home_dir() const override { return folder(Folder::home); }
  Result<std::filesystem::path> documents_dir() const override { return folder(Folder::documents); }
  Result<std::filesystem::path> resource_dir() const override { return folder(Folder::resources); }
  Result<std::filesystem::path> temp_dir() const override { return folder(Folder::temp); }
  Status emit(std::string_view name, std::string_view payload_json = "null") override;
  std::optional<std::filesystem::path> open_file_dialog(const FileDialogOptions& options) override;
  std::optional<std::filesystem::path> save_file_dialog(const FileDialogOptions& options) override;
  MessageButton message_dialog(const MessageDialogOptions& options) override;
  Status set_menu(const MenuModel& menu) override;
  Status set_window_title(std::string_view title) override;
  Status set_window_size(WindowSize size) override;
  Result<WindowSize> window_inner_size() const override;
  Status show_window() override;
  Status hide_window() override;
  Status unminimize_window() override;
  Status focus_window() override;
  Status open_with_default_app(std::string_view target) override;
  Status set_window_min_size(WindowSize size) override;
  Status set_window_position(WindowPosition position) override;
  Status set_window_background_color(std::string_view css_color) override;
  Result<MonitorInfo> primary_monitor() const override;
  Result<MonitorInfo> current_monitor() const override;
  void set_window_events(WindowEvents events) override;
  void request_exit(int status) override;

 private:
  Result<std::filesystem::path> folder(Folder f) const;
  RecordedDialog answer_dialog(RecordedDialog dialog);

  std::filesystem::path m_root;
  mutable std::mutex m_mutex;
  std::map<Folder, std::filesystem::path> m_folders;
  std::map<Folder, std::string> m_folder_failures;
  std::set<Folder> m_private_folders;
  std::function<void(const RecordedEvent&)> m_event_listener;
  std::function<void(const RecordedDialog&)> m_dialog_listener;
  std::recursive_mutex m_emit_mutex;  // keeps recording and listener calls in one order; a listener may emit
  std::vector<RecordedEvent> m_events;
  std::deque<DialogAnswer> m_answers;
  std::vector<RecordedDialog> m_dialogs;
  std::optional<MenuModel> m_menu;
  WindowModel m_window;
  std::vector<std::string> m_opened;
  std::optional<int> m_exit_status;
  std::optional<MonitorInfo> m_primary_monitor;
  std::optional<MonitorInfo> m_current_monitor;
  WindowEvents m_window_events;
};

}  // namespace zentrova::platform
