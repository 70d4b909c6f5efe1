// zentrova-invoke --root DIR
// Runs commands against a headless application whose folders lie under DIR (config/, data/, logs/,
// home/ ...). Reads JSON lines from standard input:
//   {"cmd": NAME, "args": {...}}   runs the command (args default to {}; "bytes": true sends a raw
//                                   byte body instead) and waits for its reply
//   {"answer": VALUE}              queues the answer to the next dialog: a path for a file dialog,
//                                   "yes"/"no"/"cancel"/"ok" for a message dialog, null for cancel
// and prints one JSON line per reply ({"ok": VALUE} or {"err": TEXT}) and one per emitted event
// ({"event": NAME, "payload": VALUE}), in the order they happen. A dialog with no queued answer is
// answered as cancelled and reported as {"event":"dialog","payload":{...}}. Log records go to the
// log file in DIR/logs only. Standard output carries nothing else: what the commands themselves print
// there (the program's console lines) goes to standard error. Exit status 0, 2 for a bad command
// line, or 1 when standard output cannot be set aside.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "base/allocator.h"
#include "base/async_runtime.h"
#include "base/logging.h"
#include "base/version.h"
#include "platform/headless_platform.h"
#include "records/json_form.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace {

std::mutex g_out_mutex;
std::FILE* g_replies = nullptr;  // the original standard output, for replies and events only

// Keeps the original standard output for replies and points descriptor 1 at standard error, so
// that nothing a command prints can land between the JSON lines.
bool set_aside_stdout() {
  std::fflush(stdout);
  int replies = ::dup(STDOUT_FILENO);
  if (replies < 0) return false;
  g_replies = ::fdopen(replies, "w");
  if (g_replies == nullptr) {
    ::close(replies);
    return false;
  }
  return ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
}

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), g_replies);
  std::fputc('\n', g_replies);
  std::fflush(g_replies);
}

std::string json_string(std::string_view s) {
  std::string out;
  zentrova::records::append_json_string(out, s);
  return out;
}

void print_error(std::string_view text) { print_line("{\"err\":" + json_string(text) + "}"); }

void print_event(std::string_view name, std::string_view payload) {
  print_line("{\"event\":" + json_string(name) + ",\"payload\":" + std::string(payload) + "}");
}

int usage() {
  std::fprintf(stderr, "usage: zentrova-invoke --root DIR < commands.jsonl\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zentrova::keep_freed_memory_for_reuse();
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a.rfind("--root=", 0) == 0) root = a.substr(7);
    else return usage();
  }
  if (root.empty()) return usage();
  if (!set_aside_stdout()) {
    std::perror("zentrova-invoke: cannot set standard output aside");
    return 1;
  }

  auto headless = std::make_unique<zentrova::platform::HeadlessPlatform>(std::filesystem::path(root));
  zentrova::platform::HeadlessPlatform& platform = *headless;
  zentrova::shell::App app(std::move(headless));
  zentrova::log::LogConfig log_config;
  log_config.to_stdout = false;
  if (auto dir = platform.log_dir()) log_config.file = *dir / std::string(zentrova::kLogFileName);
  zentrova::log::init_logging(log_config);

  platform.set_event_listener([](const zentrova::platform::RecordedEvent& ev) { print_event(ev.name, ev.payload_json); });
  platform.set_dialog_listener([](const zentrova::platform::RecordedDialog& d) {
    if (!d.answered_from_queue) print_event("dialog", zentrova::platform::dialog_to_json(d));
  });

  zentrova::shell::Dispatcher dispatcher;
  zentrova::shell::register_commands(dispatcher);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json input;
    try {
      input = nlohmann::json::parse(line);
    } catch (const std::exception& e) {
      print_error(std::string("invalid input line: ") + e.what());
      continue;
    }
    if (!input.is_object()) {
      print_error("invalid input line: expected an object with \"cmd\" or \"answer\"");
      continue;
    }
    if (auto a = input.find("answer"); a != input.end()) {
      if (a->is_null()) platform.queue_answer(std::nullopt);
      else if (a->is_string()) platform.queue_answer(a->get<std::string>());
      else print_error("invalid input line: \"answer\" must be a text or null");
      continue;
    }
    auto c = input.find("cmd");
    if (c == input.end() || !c->is_string()) {
      print_error("invalid input line: expected an object with \"cmd\" or \"answer\"");
      continue;
    }
    auto args = zentrova::shell::CommandArgs::json(nlohmann::json::object());
    if (auto b = input.find("bytes"); b != input.end() && *b == true) {
      args = zentrova::shell::CommandArgs::bytes();
    } else if (auto v = input.find("args"); v != input.end()) {
      args = zentrova::shell::CommandArgs::json(*v);
    }
    auto reply = dispatcher.invoke(app, c->get<std::string>(), std::move(args));
    if (reply) print_line("{\"ok\":" + *reply + "}");
    else print_error(reply.error());
  }
  zentrova::async::shutdown_async_runtime();
  return 0;
}
