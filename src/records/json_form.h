#pragma once
// The JSON form of every shared record, described once per record as a field list.
//
// A record type R describes itself by specialising RecordDesc<R> with its name and its fields in
// declaration order (see field()). From that one description the conversions below read it from JSON
// text (with positions and duplicate-key errors) or from a parsed nlohmann::json value (no positions,
// last value of a repeated key wins), in the object form or the positional form, and write it as
// compact text, pretty text (two spaces per level) or a JSON value (keys in byte order).
//
// Reading yields the whole value or one error text; writing cannot fail. All functions are pure and
// thread-safe.
#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/json_text.h"

namespace zentrova::records {

// ---------------------------------------------------------------------------------------------------
// Value types beyond the plain C++ ones.

// An unsigned count whose reading errors name "usize" instead of "u64".
struct Usize {
  std::uint64_t value = 0;
  bool operator==(const Usize&) const = default;
};

// Any JSON object (export rows); read as an object, written with its keys in byte order.
struct JsonObject {
  nlohmann::json value = nlohmann::json::object();
  bool operator==(const JsonObject&) const = default;
};

// Enumerations describe their names in declaration order: EnumDesc<E>::names[i] is the JSON name of
// the value static_cast<E>(i).
template <class E>
struct EnumDesc;

template <class R>
struct RecordDesc;

// ---------------------------------------------------------------------------------------------------
// Shapes: each JSON form in TypeScript notation, for the interface's generated contract
// (tools/contract-gen.cpp). Every codec's shape(decls, form) answers its value's type expression and
// adds the records it names to decls.

enum class Form {
  written,  // as the core writes it: every key of a record present
  read,     // as the core reads it: keys it may be left without are optional
};

// The interfaces named so far, by name; written in byte order of the names.
class Declarations {
 public:
  // The interface name of record `type_name` (its namespace dropped) in `form`, or "" when that form
  // has not been described yet.
  const std::string& named(std::string_view type_name, Form form) const;
  // Records the body ("{ ... }") of the written form of record `type_name`; returns its name.
  const std::string& add_written(std::string_view type_name, std::string body);
  // Records the body of the read form, after the written form: a declaration of its own, "<name>In",
  // only when it differs from the written form. Returns its name.
  const std::string& add_read(std::string_view type_name, std::string body);
  const std::map<std::string, std::string>& interfaces() const { return m_interfaces; }
  // Records the names of enumeration `type_name` (its namespace dropped), whose union the contract
  // declares; returns that union's name.
  const std::string& add_union(std::string_view type_name, const std::vector<std::string_view>& names);
  const std::map<std::string, std::vector<std::string>>& unions() const { return m_unions; }

 private:
  std::map<std::string, std::string> m_interfaces;                     // name -> body
  std::map<std::string, std::vector<std::string>> m_unions;            // name -> its names
  std::map<std::string, std::pair<std::string, std::string>> m_names;  // type name -> written, read names
};

// A TypeScript string literal ('...').
std::string ts_string(std::string_view text);
// An array of `t`: "T[]", or "(A | B)[]" for a union.
std::string ts_array(const std::string& t);

// ---------------------------------------------------------------------------------------------------
// The node being read: a parsed value or a node of a JSON text.

class Node {
 public:
  explicit Node(const nlohmann::json& j) : m_json(&j) {}
  explicit Node(const TextNode& t) : m_text(&t) {}

  bool from_text() const { return m_text != nullptr; }
  Kind kind() const;
  bool boolean() const;
  std::uint64_t u() const;
  std::int64_t i() const;
  double f() const;
  const std::string& s() const;
  std::size_t size() const;                      // array elements or object members
  Node element(std::size_t k) const;             // array element, or value of member k
  const std::string& key(std::size_t k) const;   // object member key (members in visiting order)
  // Text positions (indexes for position_suffix); meaningful only from text.
  std::size_t end_index() const { return m_text ? m_text->end : 0; }
  std::size_t start_index() const { return m_text ? m_text->start : 0; }
  std::size_t key_end_index(std::size_t k) const { return m_text ? m_text->key_ends[k] : 0; }
  // Converts the node to a generic JSON value (a repeated key keeps its last value).
  nlohmann::json to_json() const;

 private:
  const nlohmann::json* m_json = nullptr;
  const TextNode* m_text = nullptr;
  mutable std::vector<const std::string*> m_keys_cache;  // parsed objects: keys in byte order
  mutable std::vector<const nlohmann::json*> m_values_cache;
  void fill_object_cache() const;
};

// A read failure; `index` places it in the text being read (ignored for parsed values).
struct ReadError {
  std::string message;
  std::size_t index = 0;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Node& n);
// The index at which a wrong-kind error about n is reported: after a scalar, before a bracket.
std::size_t type_error_index(const Node& n);
ReadError invalid_type(const Node& n, std::string_view wanted);
// The text form of a float in messages: shortest digits, never an exponent, ".0" on whole values.
std::string display_f64(double v);

// ---------------------------------------------------------------------------------------------------
// Writing

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : m_pretty(pretty) {}
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null_value();
  void bool_value(bool v);
  void f64_value(double v);
  void u64_value(std::uint64_t v);
  void i64_value(std::int64_t v);
  void string_value(std::string_view v);
  void json_value(const nlohmann::json& v);
  std::string take() { return std::move(m_out); }

 private:
  void before_value();
  bool m_pretty;
  std::string m_out;
  std::vector<int> m_counts;  // members written per open container
  bool m_after_key = false;
};

// Shortest decimal text that reads back as the same double; ".0" on whole values; null if non-finite.
void append_f64(std::string& out, double v);
// A JSON string literal with the RFC 8259 escapes (invalid UTF-8 bytes become U+FFFD).
void append_json_string(std::string& out, std::string_view s);

// ---------------------------------------------------------------------------------------------------
// Codecs: how each value type is read, written and converted.

template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr std::string_view wanted = "a string";
  static ReadResult<std::string> read(const Node& n) {
    if (n.kind() != Kind::string) return std::unexpected(invalid_type(n, wanted));
    return n.s();
  }
  static void write(JsonWriter& w, const std::string& v) { w.string_value(v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
  static std::string shape(Declarations&, Form) { return "string"; }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view wanted = "a boolean";
  static ReadResult<bool> read(const Node& n) {
    if (n.kind() != Kind::boolean) return std::unexpected(invalid_type(n, wanted));
    return n.boolean();
  }
  static void write(JsonWriter& w, bool v) { w.bool_value(v); }
  static nlohmann::json to_value(bool v) { return v; }
  static std::string shape(Declarations&, Form) { return "boolean"; }
};

template <>
struct Codec<double> {
  static constexpr std::string_view wanted = "f64";
  static ReadResult<double> read(const Node& n) {
    switch (n.kind()) {
      case Kind::number_unsigned: return static_cast<double>(n.u());
      case Kind::number_integer: return static_cast<double>(n.i());
      case Kind::number_float: return n.f();
      default: return std::unexpected(invalid_type(n, wanted));
    }
  }
  static void write(JsonWriter& w, double v) { w.f64_value(v); }
  static nlohmann::json to_value(double v);
  static std::string shape(Declarations&, Form) { return "number"; }
};

ReadResult<std::uint64_t> read_unsigned(const Node& n, std::string_view wanted, std::uint64_t max);

template <>
struct Codec<std::uint64_t> {
  static constexpr std::string_view wanted = "u64";
  static ReadResult<std::uint64_t> read(const Node& n) { return read_unsigned(n, wanted, UINT64_MAX); }
  static void write(JsonWriter& w, std::uint64_t v) { w.u64_value(v); }
  static nlohmann::json to_value(std::uint64_t v) { return v; }
  static std::string shape(Declarations&, Form) { return "number"; }
};

template <>
struct Codec<std::uint32_t> {
  static constexpr std::string_view wanted = "u32";
  static ReadResult<std::uint32_t> read(const Node& n) {
    auto r = read_unsigned(n, wanted, UINT32_MAX);
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint32_t>(*r);
  }
  static void write(JsonWriter& w, std::uint32_t v) { w.u64_value(v); }
  static nlohmann::json to_value(std::uint32_t v) { return v; }
  static std::string shape(Declarations&, Form) { return "number"; }
};

template <>
struct Codec<Usize> {
  static constexpr std::string_view wanted = "usize";
  static ReadResult<Usize> read(const Node& n) {
    auto r = read_unsigned(n, wanted, UINT64_MAX);
    if (!r) return std::unexpected(r.error());
    return Usize{*r};
  }
  static void write(JsonWriter& w, Usize v) { w.u64_value(v.value); }
  static nlohmann::json to_value(Usize v) { return v.value; }
  static std::string shape(Declarations&, Form) { return "number"; }
};

template <>
struct Codec<JsonObject> {
  static constexpr std::string_view wanted = "a map";
  static ReadResult<JsonObject> read(const Node& n) {
    if (n.kind() != Kind::object) return std::unexpected(invalid_type(n, wanted));
    return JsonObject{n.to_json()};
  }
  static void write(JsonWriter& w, const JsonObject& v) { w.json_value(v.value); }
  static nlohmann::json to_value(const JsonObject& v) { return v.value; }
  static std::string shape(Declarations&, Form) { return "Record<string, unknown>"; }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view wanted = "a sequence";
  static ReadResult<std::vector<T>> read(const Node& n) {
    if (n.kind() != Kind::array) return std::unexpected(invalid_type(n, wanted));
    std::vector<T> out;
    out.reserve(n.size());
    for (std::size_t k = 0; k < n.size(); ++k) {
      auto v = Codec<T>::read(n.element(k));
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static nlohmann::json to_value(const std::vector<T>& v) {
    auto out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(Codec<T>::to_value(e));
    return out;
  }
  static std::string shape(Declarations& d, Form form) { return ts_array(Codec<T>::shape(d, form)); }
};

// A map from text keys, iterated (and written) in byte order of the keys.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view wanted = "a map";
  static ReadResult<std::map<std::string, T>> read(const Node& n) {
    if (n.kind() != Kind::object) return std::unexpected(invalid_type(n, wanted));
    std::map<std::string, T> out;
    for (std::size_t k = 0; k < n.size(); ++k) {
      auto v = Codec<T>::read(n.element(k));
      if (!v) return std::unexpected(std::move(v.error()));
      out[n.key(k)] = std::move(*v);
    }
    return out;
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static nlohmann::json to_value(const std::map<std::string, T>& v) {
    auto out = nlohmann::json::object();
    for (const auto& [k, e] : v) out[k] = Codec<T>::to_value(e);
    return out;
  }
  static std::string shape(Declarations& d, Form form) { return "Record<string, " + Codec<T>::shape(d, form) + ">"; }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view wanted = Codec<T>::wanted;
  static ReadResult<std::optional<T>> read(const Node& n) {
    if (n.kind() == Kind::null) return std::optional<T>{};
    auto v = Codec<T>::read(n);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null_value();
  }
  static nlohmann::json to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : nlohmann::json(); }
  static std::string shape(Declarations& d, Form form) { return Codec<T>::shape(d, form) + " | null"; }
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);
// The enumeration reading of one text against its names; returns the index or the error.
ReadResult<std::size_t> read_enum_index(const Node& n, const std::vector<std::string_view>& names);

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static constexpr std::string_view wanted = "string or map";
  static ReadResult<E> read(const Node& n) {
    auto idx = read_enum_index(n, EnumDesc<E>::names());
    if (!idx) return std::unexpected(std::move(idx.error()));
    return static_cast<E>(*idx);
  }
  static void write(JsonWriter& w, E v) { w.string_value(EnumDesc<E>::names()[static_cast<std::size_t>(v)]); }
  static nlohmann::json to_value(E v) { return std::string(EnumDesc<E>::names()[static_cast<std::size_t>(v)]); }
  static std::string shape(Declarations& d, Form) { return d.add_union(EnumDesc<E>::type_name, EnumDesc<E>::names()); }
};

// The value of enumeration E whose name is `text`, compared exactly (letter case counts); none for
// any other text.
template <class E>
std::optional<E> enum_named(std::string_view text) {
  const auto& names = EnumDesc<E>::names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The JSON name of `value`.
template <class E>
std::string_view name_of(E value) {
  return EnumDesc<E>::names()[static_cast<std::size_t>(value)];
}

// The contract's name of a word no enumeration has.
inline constexpr std::string_view kOtherWordType = "OtherWord";

// A word of enumeration E as a record holds it: one of E's names, or any other text that a stored row
// or a caller carried. Another text is kept as it came and written back unchanged; no rule of a kind
// applies to it (kind() is none). The JSON form is the bare text; reading accepts any string. The
// page's contract types it as E's union or `OtherWord`, which the page narrows with the generated guard.
template <class E>
class Word {
 public:
  Word() : Word(E{}) {}
  Word(E kind) : m_text(EnumDesc<E>::names()[static_cast<std::size_t>(kind)]) {}  // NOLINT(*-explicit-*)
  explicit Word(std::string text) : m_text(std::move(text)) {}

  [[nodiscard]] const std::string& text() const { return m_text; }
  // The kind the text names, compared exactly (letter case counts); none for any other text.
  [[nodiscard]] std::optional<E> kind() const { return enum_named<E>(m_text); }
  friend bool operator==(const Word& a, E b) { return a.m_text == EnumDesc<E>::names()[static_cast<std::size_t>(b)]; }
  friend bool operator==(const Word&, const Word&) = default;

 private:
  std::string m_text;
};

template <class E>
struct Codec<Word<E>> {
  static constexpr std::string_view wanted = Codec<std::string>::wanted;
  static ReadResult<Word<E>> read(const Node& n) {
    auto text = Codec<std::string>::read(n);
    if (!text) return std::unexpected(std::move(text.error()));
    return Word<E>(std::move(*text));
  }
  static void write(JsonWriter& w, const Word<E>& v) { w.string_value(v.text()); }
  static nlohmann::json to_value(const Word<E>& v) { return v.text(); }
  static std::string shape(Declarations& d, Form form) {
    return Codec<E>::shape(d, form) + " | " + std::string(kOtherWordType);
  }
};

// ---------------------------------------------------------------------------------------------------
// Records

enum class Mark {
  required,              // must be present, null refused
  optional,              // may be null; absent in the object form; present in the positional form
  defaulted,             // takes its default when absent (object) or missing at the end (positional)
  optional_default_none  // may be null; absent anywhere means none
};

template <class R>
struct FieldDesc {
  std::string_view key;
  std::vector<std::string_view> aliases;  // further keys read as this field
  Mark mark = Mark::required;
  std::function<std::optional<ReadError>(R&, const Node&)> read;
  std::function<void(R&)> set_default;
  std::function<void(JsonWriter&, const R&)> write;
  std::function<nlohmann::json(const R&)> to_value;
  std::string (*shape)(Declarations&, Form) = nullptr;  // the member's codec's shape
  std::any member;                                       // the member pointer (M R::*)
};

template <class R, class M>
FieldDesc<R> make_field(std::string_view key, M R::*member, Mark mark) {
  FieldDesc<R> f;
  f.key = key;
  f.mark = mark;
  f.read = [member](R& r, const Node& n) -> std::optional<ReadError> {
    auto v = Codec<M>::read(n);
    if (!v) return std::move(v.error());
    r.*member = std::move(*v);
    return std::nullopt;
  };
  f.write = [member](JsonWriter& w, const R& r) { Codec<M>::write(w, r.*member); };
  f.to_value = [member](const R& r) { return Codec<M>::to_value(r.*member); };
  f.shape = &Codec<M>::shape;
  f.member = member;
  return f;
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

// A field whose mark follows its type: std::optional members are optional, the others required.
template <class R, class M>
FieldDesc<R> field(std::string_view key, M R::*member) {
  return make_field(key, member, is_optional<M>::value ? Mark::optional : Mark::required);
}

// A field that takes `value` when absent.
template <class R, class M, class V>
FieldDesc<R> field_default(std::string_view key, M R::*member, V value) {
  auto f = make_field(key, member, is_optional<M>::value ? Mark::optional_default_none : Mark::defaulted);
  f.set_default = [member, value](R& r) { r.*member = M(value); };
  return f;
}

// An optional field that is none when absent, also at the end of the positional form.
template <class R, class M>
FieldDesc<R> field_default_none(std::string_view key, M R::*member) {
  auto f = make_field(key, member, Mark::optional_default_none);
  f.set_default = [member](R& r) { r.*member = M{}; };
  return f;
}

template <class R>
FieldDesc<R> with_aliases(FieldDesc<R> f, std::vector<std::string_view> aliases) {
  f.aliases = std::move(aliases);
  return f;
}

// The key of the field of R that holds `member`; "" when no field holds it.
template <class R, class M>
std::string_view key_of(M R::*member) {
  for (const auto& f : RecordDesc<R>::fields()) {
    if (const auto* held = std::any_cast<M R::*>(&f.member); held && *held == member) return f.key;
  }
  return {};
}

// The error of a positional form with elements left over after `used` fields.
ReadError too_long(const Node& n, std::size_t used);

template <class R>
struct Codec<R, std::void_t<decltype(RecordDesc<R>::name)>> {
  static std::string wanted_name() { return "struct " + std::string(RecordDesc<R>::name); }
  static constexpr std::string_view wanted = "struct";  // unused; messages use wanted_name()

  static ReadResult<R> read(const Node& n) {
    const auto& fields = RecordDesc<R>::fields();
    R r{};
    if (n.kind() == Kind::object) return read_object(n, fields, std::move(r));
    if (n.kind() == Kind::array) return read_positional(n, fields, std::move(r));
    return std::unexpected(invalid_type(n, wanted_name()));
  }

  static ReadResult<R> read_object(const Node& n, const std::vector<FieldDesc<R>>& fields, R r) {
    std::vector<bool> set(fields.size(), false);
    for (std::size_t k = 0; k < n.size(); ++k) {
      const std::string& key = n.key(k);
      std::size_t fi = fields.size();
      for (std::size_t i = 0; i < fields.size() && fi == fields.size(); ++i) {
        if (fields[i].key == key) fi = i;
        for (auto a : fields[i].aliases)
          if (a == key) fi = i;
      }
      if (fi == fields.size()) continue;
      if (set[fi]) {
        return std::unexpected(ReadError{"duplicate field `" + std::string(fields[fi].key) + "`", n.key_end_index(k)});
      }
      if (auto err = fields[fi].read(r, n.element(k))) return std::unexpected(std::move(*err));
      set[fi] = true;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (set[i]) continue;
      switch (fields[i].mark) {
        case Mark::defaulted:
        case Mark::optional_default_none: fields[i].set_default(r); break;
        case Mark::optional: break;  // value-initialised: none
        case Mark::required:
          return std::unexpected(ReadError{"missing field `" + std::string(fields[i].key) + "`", n.end_index()});
      }
    }
    return r;
  }

  static ReadResult<R> read_positional(const Node& n, const std::vector<FieldDesc<R>>& fields, R r) {
    std::size_t count = n.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < count) {
        if (auto err = fields[i].read(r, n.element(i))) return std::unexpected(std::move(*err));
        continue;
      }
      if (fields[i].mark == Mark::defaulted || fields[i].mark == Mark::optional_default_none) {
        fields[i].set_default(r);
        continue;
      }
      return std::unexpected(ReadError{"invalid length " + std::to_string(i) + ", expected " + wanted_name() + " with " +
                                           std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements"),
                                       n.end_index() > 0 ? n.end_index() - 1 : 0});
    }
    if (count > fields.size()) return std::unexpected(too_long(n, fields.size()));
    return r;
  }

  static void write(JsonWriter& w, const R& r) {
    w.begin_object();
    for (const auto& f : RecordDesc<R>::fields()) {
      w.key(f.key);
      f.write(w, r);
    }
    w.end_object();
  }

  static nlohmann::json to_value(const R& r) {
    auto out = nlohmann::json::object();
    for (const auto& f : RecordDesc<R>::fields()) out[std::string(f.key)] = f.to_value(r);
    return out;
  }

  // The interface of each form: written, every key with its value's type; read, a key the reader
  // may go without (an optional or defaulted field) marked `?:`.
  static std::string shape(Declarations& d, Form form) {
    if (const auto& known = d.named(RecordDesc<R>::type_name, form); !known.empty()) return known;
    if (form == Form::read) shape(d, Form::written);
    std::string body = "{\n";
    for (const auto& f : RecordDesc<R>::fields()) {
      const bool may_be_absent = form == Form::read && f.mark != Mark::required;
      body += "  " + std::string(f.key) + (may_be_absent ? "?: " : ": ") + f.shape(d, form) + ";\n";
    }
    body += "}";
    return form == Form::written ? d.add_written(RecordDesc<R>::type_name, std::move(body))
                                 : d.add_read(RecordDesc<R>::type_name, std::move(body));
  }
};

// Declares the JSON names of enumeration E's values, in declaration order:
//   ZENTROVA_ENUM(Frequency, "daily", "weekly");
// The page's contract names the union of those names after E (its namespace dropped).
#define ZENTROVA_ENUM(E, ...)                                    \
  template <>                                                    \
  struct EnumDesc<E> {                                           \
    static constexpr std::string_view type_name = #E;            \
    static const std::vector<std::string_view>& names() {        \
      static const std::vector<std::string_view> n{__VA_ARGS__}; \
      return n;                                                  \
    }                                                            \
  }

// Declares the description of record R; its fields() are defined next to the record.
#define ZENTROVA_RECORD(R) ZENTROVA_RECORD_NAMED(R, #R)

// As ZENTROVA_RECORD for a record whose messages name it `name` rather than its type.
#define ZENTROVA_RECORD_NAMED(R, record_name)             \
  template <>                                             \
  struct RecordDesc<R> {                                  \
    static constexpr std::string_view name = record_name; \
    static constexpr std::string_view type_name = #R;     \
    static const std::vector<FieldDesc<R>>& fields();     \
  }

// ---------------------------------------------------------------------------------------------------
// Entry points

// Reads T from JSON text; errors end in " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  auto tree = parse_json_text(text);
  if (!tree) return fail(tree.error().message + position_suffix(text, tree.error().index));
  auto v = Codec<T>::read(Node(*tree));
  if (!v) return fail(v.error().message + position_suffix(text, v.error().index));
  return std::move(*v);
}

// Reads T from a parsed JSON value; errors carry no position.
template <class T>
Result<T> from_value(const nlohmann::json& value) {
  auto v = Codec<T>::read(Node(value));
  if (!v) return fail(std::move(v.error().message));
  return std::move(*v);
}

template <class T>
std::string to_compact(const T& value) {
  JsonWriter w(false);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string to_pretty(const T& value) {
  JsonWriter w(true);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
nlohmann::json to_value(const T& value) {
  return Codec<T>::to_value(value);
}

// Writes a generic JSON value as compact or pretty text by the same layout and number rules.
std::string json_to_compact(const nlohmann::json& value);
std::string json_to_pretty(const nlohmann::json& value);

}  // namespace zentrova::records
