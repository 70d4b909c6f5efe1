/*
 * Stands in for a desktop by keeping folders, window, menu, dialogs and events as plain data in
 * memory. Tests or tools prepare answers, folders and listeners, the program calls the Platform
 * methods, and the recorded results are read back as copies. m_mutex guards the recorded state and
 * is released before a listener or window handler runs, so that such a callback may call the
 * platform again. m_emit_mutex is a second, outer lock that keeps events in one order, and where
 * both are held it is taken first. Both file dialogs and the message dialog go through
 * answer_dialog.
 */
#include "platform/headless_platform.h"

#include "base/build_tree.h"
#include "platform/desktop_folders.h"
#include "records/json_form.h"

namespace zentrova::platform {

std::string_view to_text(MessageLevel level) { return level == MessageLevel::warning ? "warning" : "error"; }

std::string_view to_text(MessageButtons buttons) { return buttons == MessageButtons::ok ? "ok" : "yes_no_cancel"; }

// The last return covers a value outside the enum, which then reads as a closed dialog.
std::string_view to_text(MessageButton button) {
  switch (button) {
    case MessageButton::yes: return "yes";
    case MessageButton::no: return "no";
    case MessageButton::cancel: return "cancel";
    case MessageButton::ok: return "ok";
  }
  return "cancel";
}

// The inverse of to_text for buttons. The match is exact, so "Yes" or an empty text gives nothing,
// and answer_dialog treats that as cancel.
std::optional<MessageButton> message_button_from_text(std::string_view text) {
  if (text == "yes") return MessageButton::yes;
  if (text == "no") return MessageButton::no;
  if (text == "cancel") return MessageButton::cancel;
  if (text == "ok") return MessageButton::ok;
  return std::nullopt;
}

std::string_view to_text(RecordedDialog::Kind kind) {
  switch (kind) {
    case RecordedDialog::Kind::open_file: return "open_file";
    case RecordedDialog::Kind::save_file: return "save_file";
    case RecordedDialog::Kind::message: return "message";
  }
  return "message";
}

// Both dialog kinds share one record, so the kind decides which half is written; the other half
// holds defaults. Unset options are written as null rather than left out.
std::string dialog_to_json(const RecordedDialog& d) {
  records::JsonWriter w(false);
  w.begin_object();
  w.key("kind");
  w.string_value(to_text(d.kind));
  if (d.kind == RecordedDialog::Kind::message) {
    w.key("title");
    w.string_value(d.message.title);
    w.key("message");
    w.string_value(d.message.message);
    w.key("level");
    w.string_value(to_text(d.message.level));
    w.key("buttons");
    w.string_value(to_text(d.message.buttons));
  } else {
    w.key("title");
    w.string_value(d.file.title);
    w.key("startFolder");
    if (d.file.start_folder) w.string_value(d.file.start_folder->string());
    else w.null_value();
    w.key("fileName");
    if (d.file.file_name) w.string_value(*d.file.file_name);
    else w.null_value();
    w.key("filters");
    w.begin_array();
    for (const auto& f : d.file.filters) {
      w.begin_object();
      w.key("name");
      w.string_value(f.name);
      w.key("extensions");
      w.begin_array();
      for (const auto& e : f.extensions) w.string_value(e);
      w.end_array();
      w.end_object();
    }
    w.end_array();
  }
  w.key("answered");
  // Tells a queued cancel from a dialog that found the queue empty, as both can end with the same
  // answer.
  w.bool_value(d.answered_from_queue);
  w.key("answer");
  if (d.answer) w.string_value(*d.answer);
  else w.null_value();
  w.end_object();
  return w.take();
}

// Gives each Folder either a path or a failure message. folder() relies on this, since it looks
// the path up with at(), which throws for a missing key.
HeadlessPlatform::HeadlessPlatform(std::filesystem::path root) : m_root(std::move(root)) {
  m_folders[Folder::config] = m_root / "config";
  m_folders[Folder::data] = m_root / "data";
  m_folders[Folder::log] = m_root / "logs";
  m_folders[Folder::home] = m_root / "home";
  m_folders[Folder::documents] = m_root / "home" / "Documents";
  m_folders[Folder::temp] = m_root / "tmp";
  // Until the desktop folders name the installed resources: the source tree's in a development
  // build, none otherwise.
  if (auto source = development_source_folder()) m_folders[Folder::resources] = *source / "resources";
  else m_folder_failures[Folder::resources] = "no resource folder (the program's share/zentrova folder is missing)";
  m_primary_monitor = m_current_monitor = MonitorInfo{{0, 0}, {1920, 1080}};
}

// Also clears an earlier failure, so a folder broken by fail_folder, or resources missing since
// construction, resolves again.
void HeadlessPlatform::set_folder(Folder folder, std::filesystem::path path) {
  std::lock_guard lock(m_mutex);
  m_folders[folder] = std::move(path);
  m_folder_failures.erase(folder);
}

// The path stays stored underneath; the failure takes precedence in folder() until set_folder
// removes it.
void HeadlessPlatform::fail_folder(Folder folder, std::string message) {
  std::lock_guard lock(m_mutex);
  m_folder_failures[folder] = std::move(message);
}

void HeadlessPlatform::make_private(Folder folder) {
  std::lock_guard lock(m_mutex);
  m_private_folders.insert(folder);
}

Result<std::filesystem::path> HeadlessPlatform::folder(Folder f) const {
  std::filesystem::path path;
  {
    std::lock_guard lock(m_mutex);
    // Tested before the lookup, because a folder marked as failed may have no path at all.
    if (auto it = m_folder_failures.find(f); it != m_folder_failures.end()) return fail(it->second);
    path = m_folders.at(f);
    if (!m_private_folders.contains(f)) return path;
  }
  // Runs after the lock is released, so slow disk work does not hold up other threads. It is
  // repeated on each call, so a folder deleted or opened to others in between is made again or
  // refused.
  return ensure_private_folder(path);
}

// Takes m_emit_mutex rather than m_mutex because emit reads the listener under that lock. A change
// therefore waits until an emit running on another thread has finished its listener call.
void HeadlessPlatform::set_event_listener(std::function<void(const RecordedEvent&)> listener) {
  std::lock_guard lock(m_emit_mutex);
  m_event_listener = std::move(listener);
}

void HeadlessPlatform::set_dialog_listener(std::function<void(const RecordedDialog&)> listener) {
  std::lock_guard lock(m_mutex);
  m_dialog_listener = std::move(listener);
}

void HeadlessPlatform::queue_answer(DialogAnswer answer) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back(std::move(answer));
}

std::vector<RecordedEvent> HeadlessPlatform::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

// Forgets the events alone; recorded dialogs, opened targets and queued answers stay.
void HeadlessPlatform::clear_events() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

std::vector<RecordedDialog> HeadlessPlatform::dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_dialogs;
}

std::optional<MenuModel> HeadlessPlatform::menu() const {
  std::lock_guard lock(m_mutex);
  return m_menu;
}

WindowModel HeadlessPlatform::window() const {
  std::lock_guard lock(m_mutex);
  return m_window;
}

std::vector<std::string> HeadlessPlatform::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

Status HeadlessPlatform::emit(std::string_view name, std::string_view payload_json) {
  // An empty payload is stored as the JSON text null, so readers need not handle an empty string.
  RecordedEvent ev{std::string(name), payload_json.empty() ? std::string("null") : std::string(payload_json)};
  // Held over both recording and the listener call: without it, two threads could record A then B
  // but deliver B then A. The mutex is recursive, so an event emitted by the listener is recorded
  // and delivered before the outer call returns.
  std::lock_guard order(m_emit_mutex);
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back(ev);
  }
  if (m_event_listener) m_event_listener(ev);
  return {};
}

// Takes the next queued answer, turns it into a valid one for message dialogs, records the
// finished dialog and then tells the listener. The answer is settled before recording, so
// dialogs() does not show a pending entry.
RecordedDialog HeadlessPlatform::answer_dialog(RecordedDialog dialog) {
  std::function<void(const RecordedDialog&)> listener;
  {
    std::lock_guard lock(m_mutex);
    // One entry is used up per dialog of whatever kind, so answers must be queued in the order the
    // dialogs will open. A queued nullopt counts as an answer too.
    if (!m_answers.empty()) {
      dialog.answered_from_queue = true;
      dialog.answer = std::move(m_answers.front());
      m_answers.pop_front();
    }
    // Copied under the lock and called without it, so the listener may call dialogs() or
    // queue_answer, and a replacement made meanwhile does not affect this call.
    listener = m_dialog_listener;
  }
  if (dialog.kind == RecordedDialog::Kind::message) {
    // An OK dialog can only answer ok. Otherwise the queued yes, no or cancel; anything else
    // (nothing queued, null, a text that names no offered button) closes the dialog: cancel.
    MessageButton b = MessageButton::ok;
    if (dialog.message.buttons == MessageButtons::yes_no_cancel) {
      auto queued = dialog.answer ? message_button_from_text(*dialog.answer) : std::nullopt;
      // "ok" is a known text but not a button of this dialog, so it becomes cancel, just as
      // "maybe" does; "no" stays no.
      b = queued && *queued != MessageButton::ok ? *queued : MessageButton::cancel;
    }
    // Overwrites the queued text, so the record shows the button that was really returned.
    dialog.answer = std::string(to_text(b));
  }
  {
    std::lock_guard lock(m_mutex);
    m_dialogs.push_back(dialog);
  }
  if (listener) listener(dialog);
  return dialog;
}

std::optional<std::filesystem::path> HeadlessPlatform::open_file_dialog(const FileDialogOptions& options) {
  RecordedDialog d;
  d.kind = RecordedDialog::Kind::open_file;
  d.file = options;
  d = answer_dialog(std::move(d));
  // For file dialogs an empty queue and a queued nullopt both mean cancelled. A queued text is
  // returned as a path without checking that the file exists.
  if (!d.answer) return std::nullopt;
  return std::filesystem::path(*d.answer);
}

std::optional<std::filesystem::path> HeadlessPlatform::save_file_dialog(const FileDialogOptions& options) {
  RecordedDialog d;
  d.kind = RecordedDialog::Kind::save_file;
  d.file = options;
  d = answer_dialog(std::move(d));
  if (!d.answer) return std::nullopt;
  return std::filesystem::path(*d.answer);
}

MessageButton HeadlessPlatform::message_dialog(const MessageDialogOptions& options) {
  RecordedDialog d;
  d.kind = RecordedDialog::Kind::message;
  d.message = options;
  d = answer_dialog(std::move(d));
  // Both dereferences rely on answer_dialog, which gives each message dialog the text of a known
  // button.
  return *message_button_from_text(*d.answer);
}

Status HeadlessPlatform::set_menu(const MenuModel& menu) {
  std::lock_guard lock(m_mutex);
  m_menu = menu;
  return {};
}

Status HeadlessPlatform::set_window_title(std::string_view title) {
  std::lock_guard lock(m_mutex);
  m_window.title = std::string(title);
  return {};
}

// Changes the model without calling the resized handler; resize_window is the one that does.
Status HeadlessPlatform::set_window_size(WindowSize size) {
  std::lock_guard lock(m_mutex);
  m_window.inner_size = size;
  return {};
}

Result<WindowSize> HeadlessPlatform::window_inner_size() const {
  std::lock_guard lock(m_mutex);
  return m_window.inner_size;
}

Status HeadlessPlatform::show_window() {
  std::lock_guard lock(m_mutex);
  m_window.visible = true;
  return {};
}

// A hidden window cannot keep the focus, so both flags drop together. show_window does not bring
// the focus back; that takes focus_window.
Status HeadlessPlatform::hide_window() {
  std::lock_guard lock(m_mutex);
  m_window.visible = false;
  m_window.focused = false;
  return {};
}

Status HeadlessPlatform::unminimize_window() {
  std::lock_guard lock(m_mutex);
  m_window.minimized = false;
  return {};
}

Status HeadlessPlatform::focus_window() {
  std::lock_guard lock(m_mutex);
  m_window.focused = true;
  return {};
}

// Nothing is launched; the target is noted for opened(), repeats included.
Status HeadlessPlatform::open_with_default_app(std::string_view target) {
  std::lock_guard lock(m_mutex);
  m_opened.emplace_back(target);
  return {};
}

// Recorded as given: the current inner size is not raised to the new minimum.
Status HeadlessPlatform::set_window_min_size(WindowSize size) {
  std::lock_guard lock(m_mutex);
  m_window.min_size = size;
  return {};
}

Status HeadlessPlatform::set_window_position(WindowPosition position) {
  std::lock_guard lock(m_mutex);
  m_window.position = position;
  return {};
}

Status HeadlessPlatform::set_window_background_color(std::string_view css_color) {
  std::lock_guard lock(m_mutex);
  m_window.background_color = std::string(css_color);
  return {};
}

Result<MonitorInfo> HeadlessPlatform::primary_monitor() const {
  std::lock_guard lock(m_mutex);
  if (!m_primary_monitor) return fail("no primary monitor");
  return *m_primary_monitor;
}

Result<MonitorInfo> HeadlessPlatform::current_monitor() const {
  std::lock_guard lock(m_mutex);
  if (!m_current_monitor) return fail("no current monitor");
  return *m_current_monitor;
}

// Sets both monitors at once, so passing nullopt for one makes its getter fail even if it had a
// value before.
void HeadlessPlatform::set_monitors(std::optional<MonitorInfo> primary, std::optional<MonitorInfo> current) {
  std::lock_guard lock(m_mutex);
  m_primary_monitor = primary;
  m_current_monitor = current;
}

// Replaces the whole set of handlers; one left empty in the new set is no longer called.
void HeadlessPlatform::set_window_events(WindowEvents events) {
  std::lock_guard lock(m_mutex);
  m_window_events = std::move(events);
}

// Leaves the window model as it is: whether closing hides the window or ends the program is up to
// the handler.
void HeadlessPlatform::press_close() {
  std::function<void()> handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_window_events.close_requested;
  }
  if (handler) handler();
}

void HeadlessPlatform::resize_window(WindowSize size) {
  std::function<void(WindowSize)> handler;
  {
    std::lock_guard lock(m_mutex);
    // Stored before the handler is called, so window_inner_size already answers the new size
    // inside it.
    m_window.inner_size = size;
    handler = m_window_events.resized;
  }
  if (handler) handler(size);
}

// Passes the id on as given, without looking it up in the recorded menu.
void HeadlessPlatform::choose_menu_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_window_events.menu_item;
  }
  if (handler) handler(id);
}

void HeadlessPlatform::request_exit(int status) {
  std::lock_guard lock(m_mutex);
  // The first request wins: after request_exit(3), a later request_exit(0) leaves 3. Nothing ends
  // here; the caller has to poll exit_requested.
  if (!m_exit_status) m_exit_status = status;
}

std::optional<int> HeadlessPlatform::exit_requested() const {
  std::lock_guard lock(m_mutex);
  return m_exit_status;
}

}  // namespace zentrova::platform
