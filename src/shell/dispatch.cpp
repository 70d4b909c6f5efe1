/*
 * Finds a command's handler by exact name and turns whatever the handler does, including throwing,
 * into a reply. A handler reads its arguments through the call object, and a failure there becomes
 * an "invalid args" text naming both key and command. The dispatch method picks the thread from
 * how the command was registered, and the blocking path carries a guard that still answers when
 * its task is destroyed unrun. The waiting variant is built on the same method, so both take one
 * path.
 */
#include "shell/dispatch.h"

#include <future>

#include "base/async_runtime.h"

namespace zentrova::shell {
namespace {

// Exceptions stop here, so a throwing handler becomes an error reply instead of unwinding into the
// calling thread or a worker. An exception not derived from std::exception carries no readable
// text, so the command name is used instead.
Reply run_handler(const Handler& handler, session::Context& app, const Call& call) {
  try {
    auto r = handler(app, call);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("command ") + call.name() + " failed");
  }
}

// The reply a task of the blocking pool owes: given by the task, or, when the pool destroys the task
// without running it, by the destruction.
class OwedReply {
 public:
  OwedReply(std::string name, ReplySink sink) : m_name(std::move(name)), m_sink(std::move(sink)) {}
  OwedReply(const OwedReply&) = delete;
  OwedReply& operator=(const OwedReply&) = delete;
  // Still holding a sink here means no answer was given. The catch swallows failures because an
  // exception leaving a destructor would end the process.
  ~OwedReply() {
    if (!m_sink) return;
    try {
      answer(std::unexpected(join_error(kDroppedTaskText)));
    } catch (...) {
    }
  }
  std::string join_error(std::string_view cause) const { return m_name + " task join error: " + std::string(cause); }
  void answer(Reply reply) {
    ReplySink sink = std::move(m_sink);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly; the
    // destructor relies on an empty sink to know the answer was given. Clearing it before the call
    // keeps that true even if the sink throws.
    m_sink = nullptr;
    sink(std::move(reply));
  }

 private:
  std::string m_name;
  ReplySink m_sink;
};

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += cause;
  return out;
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string reply_text(std::string_view text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

std::string reply_bool(bool value) { return value ? "true" : "false"; }

Result<const nlohmann::json*> Call::raw_arg(std::string_view key, bool optional) const {
  // Checked first, and for optional keys too: a byte body has no keys, so asking for one is an
  // error, not an absent value.
  if (m_args.is_bytes()) return fail(invalid_args_text(key, m_name, bytes_payload_cause(m_name, key)));
  const auto& v = m_args.value();
  const nlohmann::json* found = nullptr;
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end()) found = &*it;
  }
  // An optional null counts as absent, while a required null passes on to the reader, which
  // decides whether the type accepts it.
  if (optional) return found && !found->is_null() ? found : nullptr;
  if (!found) return fail(invalid_args_text(key, m_name, missing_key_cause(m_name, key)));
  return found;
}

void Dispatcher::add_sync(std::string name, Handler handler) {
  m_commands[std::move(name)] = Entry{std::move(handler), Where::caller};
}

void Dispatcher::add_async(std::string name, Handler handler) {
  m_commands[std::move(name)] = Entry{std::move(handler), Where::worker};
}

void Dispatcher::add_blocking(std::string name, Handler handler) {
  m_commands[std::move(name)] = Entry{std::move(handler), Where::blocking};
}

bool Dispatcher::contains(std::string_view name) const { return m_commands.find(name) != m_commands.end(); }

bool Dispatcher::is_async(std::string_view name) const {
  auto it = m_commands.find(name);
  return it != m_commands.end() && it->second.where != Where::caller;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : m_commands) out.push_back(name);
  return out;
}

bool Dispatcher::dispatch(session::Context& app, const std::string& name, CommandArgs args, ReplySink sink) const {
  auto it = m_commands.find(name);
  if (it == m_commands.end()) return false;
  const Entry& entry = it->second;
  if (entry.where == Where::caller) {
    sink(run_handler(entry.handler, app, Call(name, std::move(args))));
    return true;
  }
  if (entry.where == Where::blocking) {
    // The task and this function share the guard, so the drop answer goes out when the last holder
    // lets go.
    auto owed = std::make_shared<OwedReply>(name, std::move(sink));
    async::post_blocking([handler = entry.handler, &app, call = Call(name, std::move(args)), owed] {
      Reply reply;
      try {
        // Not done through run_handler, because only exceptions get the "task join error" prefix;
        // an error the handler returns keeps its text unchanged.
        auto r = handler(app, call);
        reply = r ? Reply(std::move(*r)) : Reply(std::unexpected(std::move(r.error())));
      } catch (const std::exception& e) {
        reply = std::unexpected(owed->join_error(e.what()));
      } catch (...) {
        reply = std::unexpected(owed->join_error("unknown failure"));
      }
      owed->answer(std::move(reply));
    });
    return true;
  }
  async::post([handler = entry.handler, &app, call = Call(name, std::move(args)), sink = std::move(sink)] {
    sink(run_handler(handler, app, call));
  });
  return true;
}

Reply Dispatcher::invoke(session::Context& app, const std::string& name, CommandArgs args) const {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  if (!dispatch(app, name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); })) {
    return std::unexpected(not_found_text(name));
  }
  // Blocks the calling thread until the sink has run; for a synchronous command the value is
  // already there.
  return fut.get();
}

}  // namespace zentrova::shell
