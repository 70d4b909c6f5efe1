#pragma once
// The command handler: named commands from the interface, their arguments decoded by key, their
// operations run on the calling thread (synchronous commands), on the worker pool (asynchronous
// ones) or as one task of the blocking pool (asynchronous ones doing long blocking work, so that no
// worker waits for them), and exactly one reply per handled call.
//
// A reply is the operation's value as compact JSON text, or an error text (which the transport sends
// as one JSON string). Names match exactly: no case folding, trimming, prefixes or aliases.
//
// Registration: register_commands (command_table.h) adds one handler per row of the command table
// with add_sync / add_async / add_blocking; a handler receives the application and the call, decodes its arguments
// with Call::arg / Call::optional_arg (which produce the "invalid args ..." texts) and returns the
// reply text (reply_json / reply_null / reply_text / reply_bool) or the operation's error text
// unchanged.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "session/context.h"
#include "records/json_form.h"

namespace zentrova::shell {

// The arguments of one call: a JSON value (normally an object keyed by argument name) or a raw
// byte body.
class CommandArgs {
 public:
  static CommandArgs json(nlohmann::json value) { return CommandArgs(std::move(value), false); }
  static CommandArgs bytes() { return CommandArgs(nullptr, true); }
  bool is_bytes() const { return m_bytes; }
  const nlohmann::json& value() const { return m_value; }

 private:
  CommandArgs(nlohmann::json value, bool bytes) : m_value(std::move(value)), m_bytes(bytes) {}
  nlohmann::json m_value;
  bool m_bytes = false;
};

// "invalid args `K` for command `N`: " + cause.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
// "command N missing required key K".
std::string missing_key_cause(std::string_view command, std::string_view key);
// "command N expected a value for key K but the IPC call used a bytes payload".
std::string bytes_payload_cause(std::string_view command, std::string_view key);
// "Command NAME not found".
std::string not_found_text(std::string_view name);

// One call as a handler sees it.
class Call {
 public:
  Call(std::string name, CommandArgs args) : m_name(std::move(name)), m_args(std::move(args)) {}
  const std::string& name() const { return m_name; }
  const CommandArgs& args() const { return m_args; }

  // A required argument: a text, a list of texts, a record or a list of records, read by its JSON
  // reader. Errors are the full "invalid args ..." texts.
  template <class T>
  Result<T> arg(std::string_view key) const {
    auto raw = raw_arg(key, false);
    if (!raw) return fail(raw.error());
    auto v = records::from_value<T>(**raw);
    if (!v) return fail(invalid_args_text(key, m_name, v.error()));
    return std::move(*v);
  }

  // An optional argument: a missing key or null is absent.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    auto raw = raw_arg(key, true);
    if (!raw) return fail(raw.error());
    if (*raw == nullptr) return std::optional<T>{};
    auto v = records::from_value<T>(**raw);
    if (!v) return fail(invalid_args_text(key, m_name, v.error()));
    return std::optional<T>(std::move(*v));
  }

 private:
  // The value under key; nullptr for an optional argument that is absent (missing or null).
  Result<const nlohmann::json*> raw_arg(std::string_view key, bool optional) const;
  std::string m_name;
  CommandArgs m_args;
};

// Reply texts.
template <class T>
std::string reply_json(const T& value) {
  return records::to_compact(value);
}
inline std::string reply_null() { return "null"; }
std::string reply_text(std::string_view text);  // a JSON string
std::string reply_bool(bool value);

// The value's compact JSON text, or the error text.
using Reply = Result<std::string>;
using ReplySink = std::function<void(Reply)>;
using Handler = std::function<Result<std::string>(session::Context& app, const Call& call)>;

// The failure text of a blocking command whose task the pool dropped before it ran.
inline constexpr std::string_view kDroppedTaskText = "the task was dropped because the application is shutting down";

class Dispatcher {
 public:
  // Registers a command; a second registration of a name replaces the first.
  void add_sync(std::string name, Handler handler);
  void add_async(std::string name, Handler handler);
  // An asynchronous command run as one task of the blocking pool, its reply sent from there. A task
  // that ends by an exception answers "<name> task join error: " + its text; one the pool drops
  // unrun (the runtime shuts down) answers "<name> task join error: " + kDroppedTaskText.
  void add_blocking(std::string name, Handler handler);

  bool contains(std::string_view name) const;
  bool is_async(std::string_view name) const;
  std::vector<std::string> names() const;

  // Handles one call. Unknown name: returns false, runs nothing, never calls the sink (the transport
  // answers not_found_text). Known name: returns true and calls the sink exactly once: before
  // returning for a synchronous command, later from a pool thread for an asynchronous one. A
  // handler that throws answers the exception's text as the error. `app` must outlive the call.
  bool dispatch(session::Context& app, const std::string& name, CommandArgs args, ReplySink sink) const;

  // dispatch, then wait for the reply; an unknown name answers not_found_text(name) as the error.
  Reply invoke(session::Context& app, const std::string& name, CommandArgs args) const;

 private:
  enum class Where { caller, worker, blocking };
  struct Entry {
    Handler handler;
    Where where = Where::caller;
  };
  std::map<std::string, Entry, std::less<>> m_commands;
};

}  // namespace zentrova::shell
