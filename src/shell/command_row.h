#pragma once
// Typed rows of the command table: a row is an operation (a function pointer) with one argument key
// per parameter; its adapter decodes each keyed argument into the parameter's type and writes the
// operation's result as the reply.
//
//   sync_row<&portfolio::delete_item>("delete_item", "id")
//
// The operation's first parameter may be a reference to the application's context (any layer's:
// settings, portfolio, quotes or session); it receives the application and takes no key. Every other
// parameter takes the key at its position and is decoded by Call's rules:
//   std::string_view, const std::string&    a text (Call::arg<std::string>)
//   std::optional<T>                        an optional argument: missing or null is absent (Call::optional_arg<T>)
//   anything else, by value or const&       Call::arg of its plain type
// The result is written by these rules, applied to the value inside a Result:
//   Status                                  null, or the error text
//   Result<T>                               T's reply, or the error text unchanged
//   bool                                    true or false (reply_bool)
//   std::string                             a JSON string (reply_text)
//   std::optional<T>                        T's reply, or null when absent
//   std::unordered_map<std::string, T>      an object with the map's keys in the map's order
//   anything else                           its JSON form (reply_json)
// An operation with defaulted parameters, or one whose result needs another form, is wrapped in a
// small named function whose parameters follow these rules.
//
// Each row also describes itself (Command::shape) by the same rules: its arguments and its reply in
// TypeScript notation, for the page's generated contract (tools/contract-gen.cpp).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "records/json_form.h"
#include "shell/command_table.h"

namespace zentrova::shell::row {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, std::string>> : std::true_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
struct IsUnorderedTextMap : std::false_type {};
template <class T>
struct IsUnorderedTextMap<std::unordered_map<std::string, T>> : std::true_type {};

// How a parameter of type P is decoded, and the argument's shape as the core reads it (`key?:` when
// the argument may be left out).
template <class P>
struct Decode {
  using Value = std::remove_cvref_t<P>;
  static Result<Value> read(const Call& call, std::string_view key) { return call.arg<Value>(key); }
  static std::string shape(records::Declarations& d, std::string_view key) {
    return std::string(key) + ": " + records::Codec<Value>::shape(d, records::Form::read);
  }
};
template <class P>
  requires std::is_same_v<std::remove_cvref_t<P>, std::string_view>
struct Decode<P> {
  using Value = std::string;
  static Result<Value> read(const Call& call, std::string_view key) { return call.arg<std::string>(key); }
  static std::string shape(records::Declarations&, std::string_view key) { return std::string(key) + ": string"; }
};
template <class P>
  requires IsOptional<std::remove_cvref_t<P>>::value
struct Decode<P> {
  using Value = std::remove_cvref_t<P>;
  static Result<Value> read(const Call& call, std::string_view key) {
    return call.optional_arg<typename Value::value_type>(key);
  }
  static std::string shape(records::Declarations& d, std::string_view key) {
    return std::string(key) + "?: " + records::Codec<Value>::shape(d, records::Form::read);
  }
};

// The reply text of a successful value.
template <class T>
std::string encode(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return reply_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return reply_text(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? encode(*value) : reply_null();
  } else if constexpr (IsUnorderedTextMap<T>::value) {
    records::JsonWriter w(false);
    w.begin_object();
    for (const auto& [key, element] : value) {
      w.key(key);
      records::Codec<typename T::mapped_type>::write(w, element);
    }
    w.end_object();
    return w.take();
  } else {
    return reply_json(value);
  }
}

// The reply of an operation's result: a value, a Result or a Status.
template <class R>
Result<std::string> reply(const R& result) {
  if constexpr (std::is_same_v<R, Status>) {
    if (!result) return fail(result.error());
    return reply_null();
  } else if constexpr (IsResult<R>::value) {
    if (!result) return fail(result.error());
    return encode(*result);
  } else {
    return encode(result);
  }
}

// The shape of encode(T)'s reply, by the same rules.
template <class T>
std::string encoded_shape(records::Declarations& d) {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (IsOptional<T>::value) {
    return encoded_shape<typename T::value_type>(d) + " | null";
  } else if constexpr (IsUnorderedTextMap<T>::value) {
    return "Record<string, " + records::Codec<typename T::mapped_type>::shape(d, records::Form::written) + ">";
  } else {
    return records::Codec<T>::shape(d, records::Form::written);
  }
}

// The shape of reply(R)'s successful reply.
template <class R>
std::string reply_shape(records::Declarations& d) {
  if constexpr (std::is_same_v<R, Status>) {
    return "null";
  } else if constexpr (IsResult<R>::value) {
    return encoded_shape<typename R::value_type>(d);
  } else {
    return encoded_shape<R>(d);
  }
}

// Whether a parameter of type P receives the application.
template <class P>
inline constexpr bool kTakesApp = std::is_lvalue_reference_v<P> &&
                                  std::is_base_of_v<std::remove_cvref_t<P>, session::Context>;

template <class F>
struct Operation;

template <class R, class... P>
struct Operation<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct Operation<R (*)(P...) noexcept> : Operation<R (*)(P...)> {};

// The adapter of operation Op, whose keyed parameters are Args... and which receives the application
// first when WithApp.
template <auto Op, bool WithApp, class... Args>
struct Adapter {
  static constexpr std::size_t kArity = sizeof...(Args);

  static Result<std::string> run(session::Context& app, const Call& call, std::span<const std::string_view> keys) {
    return run_with(app, call, keys, std::index_sequence_for<Args...>{});
  }

  static CommandShape shape(records::Declarations& d, std::span<const std::string_view> keys) {
    return shape_with(d, keys, std::index_sequence_for<Args...>{});
  }

 private:
  template <std::size_t... I>
  static CommandShape shape_with(records::Declarations& d, [[maybe_unused]] std::span<const std::string_view> keys,
                                 std::index_sequence<I...>) {
    CommandShape out;
    (out.args.push_back(Decode<Args>::shape(d, keys[I])), ...);
    out.reply = reply_shape<typename Operation<decltype(Op)>::Return>(d);
    return out;
  }

  template <std::size_t... I>
  static Result<std::string> run_with([[maybe_unused]] session::Context& app, [[maybe_unused]] const Call& call,
                                      [[maybe_unused]] std::span<const std::string_view> keys, std::index_sequence<I...>) {
    std::tuple<std::optional<typename Decode<Args>::Value>...> values;
    std::string error;
    // Left to right, stopping at the first argument that fails.
    const bool decoded = ([&] {
      auto v = Decode<Args>::read(call, keys[I]);
      if (!v) {
        error = std::move(v.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*v));
      return true;
    }() && ...);
    if (!decoded) return fail(std::move(error));
    if constexpr (WithApp) {
      return reply(Op(app, std::move(*std::get<I>(values))...));
    } else {
      return reply(Op(std::move(*std::get<I>(values))...));
    }
  }
};

template <auto Op, class Params>
struct AdapterOf;
template <auto Op, class First, class... Rest>
  requires kTakesApp<First>
struct AdapterOf<Op, std::tuple<First, Rest...>> {
  using type = Adapter<Op, true, Rest...>;
};
template <auto Op, class... Args>
struct AdapterOf<Op, std::tuple<Args...>> {
  using type = Adapter<Op, false, Args...>;
};

template <auto Op, class... Keys>
Command make(std::string_view name, Runs runs, Keys... keys) {
  using A = typename AdapterOf<Op, typename Operation<decltype(Op)>::Params>::type;
  static_assert((std::is_convertible_v<Keys, std::string_view> && ...), "argument keys are texts");
  static_assert(sizeof...(Keys) == A::kArity, "one key per argument of the operation");
  return Command{name, runs, {std::string_view(keys)...}, &A::run, &A::shape};
}

}  // namespace zentrova::shell::row

namespace zentrova::shell {

// A row that runs on the caller / on a worker / on the blocking pool; `keys` name the operation's
// arguments in order.
template <auto Op, class... Keys>
Command sync_row(std::string_view name, Keys... keys) {
  return row::make<Op>(name, Runs::sync, keys...);
}
template <auto Op, class... Keys>
Command async_row(std::string_view name, Keys... keys) {
  return row::make<Op>(name, Runs::async, keys...);
}
template <auto Op, class... Keys>
Command blocking_row(std::string_view name, Keys... keys) {
  return row::make<Op>(name, Runs::blocking, keys...);
}

}  // namespace zentrova::shell
