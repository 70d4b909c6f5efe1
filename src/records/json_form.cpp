/*
 * Reads and writes JSON for the records and collects the declaration texts of their types. A Node
 * is one view over two sources, a tree parsed from text and an nlohmann value; readers ask for its
 * kind first and then fetch the matching value, and failures come back as a ReadError with a
 * message and a text index. JsonWriter appends to one string and keeps a stack of member counts
 * that decides commas and indentation. Declarations needs a type's written form before its read
 * form.
 */
#include "records/json_form.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace zentrova::records {

// ---------------------------------------------------------------------------------------------------
// Node

Kind Node::kind() const {
  if (m_text) return m_text->kind;
  switch (m_json->type()) {
    case nlohmann::json::value_t::null: return Kind::null;
    case nlohmann::json::value_t::boolean: return Kind::boolean;
    case nlohmann::json::value_t::number_unsigned: return Kind::number_unsigned;
    case nlohmann::json::value_t::number_integer:
      // A json made from a signed C++ integer keeps the signed type even when it is not negative.
      // Reporting such a 5 as number_unsigned lets read_unsigned accept it like a 5 stored
      // unsigned.
      return m_json->get<std::int64_t>() >= 0 ? Kind::number_unsigned : Kind::number_integer;
    case nlohmann::json::value_t::number_float: return Kind::number_float;
    case nlohmann::json::value_t::string: return Kind::string;
    case nlohmann::json::value_t::array: return Kind::array;
    case nlohmann::json::value_t::object: return Kind::object;
    default: return Kind::null;  // binary and discarded values do not occur in parsed JSON
  }
}

bool Node::boolean() const { return m_text ? m_text->boolean : m_json->get<bool>(); }

// Meant for nodes whose kind is number_unsigned: a 7 stored as signed comes back as 7, while a
// negative number would wrap to a huge one.
std::uint64_t Node::u() const {
  if (m_text) return m_text->u;
  if (m_json->is_number_unsigned()) return m_json->get<std::uint64_t>();
  return static_cast<std::uint64_t>(m_json->get<std::int64_t>());
}

std::int64_t Node::i() const { return m_text ? m_text->i : m_json->get<std::int64_t>(); }

double Node::f() const { return m_text ? m_text->f : m_json->get<double>(); }

const std::string& Node::s() const { return m_text ? m_text->s : m_json->get_ref<const std::string&>(); }

std::size_t Node::size() const { return m_text ? m_text->elements.size() : m_json->size(); }

// A json object has no access by position, so the first call lists pointers to its keys and values
// in iteration order, and later calls return at once. The pointers lead into the json value, which
// must stay alive and unchanged while the node is used. Const methods fill these lists, so threads
// sharing a node need a lock.
void Node::fill_object_cache() const {
  if (!m_keys_cache.empty() || m_json->empty()) return;
  for (auto it = m_json->begin(); it != m_json->end(); ++it) {
    m_keys_cache.push_back(&it.key());
    m_values_cache.push_back(&it.value());
  }
}

// For an object, k counts the members in the same order as key(k), so the two calls with one k
// give a matching pair. k must be below size(); nothing here checks it.
Node Node::element(std::size_t k) const {
  if (m_text) return Node(m_text->elements[k]);
  if (m_json->is_array()) return Node((*m_json)[k]);
  fill_object_cache();
  return Node(*m_values_cache[k]);
}

const std::string& Node::key(std::size_t k) const {
  if (m_text) return m_text->keys[k];
  fill_object_cache();
  return *m_keys_cache[k];
}

nlohmann::json Node::to_json() const {
  if (!m_text) return *m_json;
  switch (m_text->kind) {
    case Kind::null: return nullptr;
    case Kind::boolean: return m_text->boolean;
    case Kind::number_unsigned: return m_text->u;
    case Kind::number_integer: return m_text->i;
    case Kind::number_float: return m_text->f;
    case Kind::string: return m_text->s;
    case Kind::array: {
      auto out = nlohmann::json::array();
      for (std::size_t k = 0; k < size(); ++k) out.push_back(element(k).to_json());
      return out;
    }
    case Kind::object: {
      auto out = nlohmann::json::object();
      // When a key occurs twice, the later value replaces the earlier one.
      for (std::size_t k = 0; k < size(); ++k) out[key(k)] = element(k).to_json();
      return out;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Messages

std::string display_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, then laid out without an exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, point 4, which the last branch
  // lays out as "1234.5".
  int point = 1 + exp;  // position of the decimal point within digits
  std::string out;
  // 0.00012 arrives as "1.2e-04": digits "12", point -3, so three zeros go between "0." and the
  // digits.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point - static_cast<int>(digits.size())), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  // A whole number keeps the look of a floating point value: 5 becomes "5.0", and negative zero
  // becomes "-0.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return neg ? "-" + out : out;
}

namespace {

// A text quoted and escaped the way messages show texts: quotes and backslashes escaped, control
// characters as \u{hex}.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  // Taken as unsigned, the bytes of a multi-byte UTF-8 character are 0x80 or more and pass
  // unchanged; as negative chars they would fall under the control character test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_found(const Node& n) {
  switch (n.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return n.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::number_unsigned: return "integer `" + std::to_string(n.u()) + "`";
    case Kind::number_integer: return "integer `" + std::to_string(n.i()) + "`";
    case Kind::number_float: return "floating point `" + display_f64(n.f()) + "`";
    case Kind::string: return "string " + debug_quoted(n.s());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

// A mismatched array or object is reported where it starts, because its content does not matter to
// the error; a scalar is reported at its end.
std::size_t type_error_index(const Node& n) {
  if (n.kind() == Kind::array || n.kind() == Kind::object) return n.start_index();
  return n.end_index();
}

ReadError invalid_type(const Node& n, std::string_view wanted) {
  return ReadError{"invalid type: " + describe_found(n) + ", expected " + std::string(wanted), type_error_index(n)};
}

// A number outside the range is an "invalid value", another kind an "invalid type". With max 255,
// both 300 and -1 give the first, while 3.0 gives the second because a float is not converted.
ReadResult<std::uint64_t> read_unsigned(const Node& n, std::string_view wanted, std::uint64_t max) {
  switch (n.kind()) {
    case Kind::number_unsigned:
      if (n.u() > max)
        return std::unexpected(
            ReadError{"invalid value: " + describe_found(n) + ", expected " + std::string(wanted), n.end_index()});
      return n.u();
    case Kind::number_integer:
      return std::unexpected(
          ReadError{"invalid value: " + describe_found(n) + ", expected " + std::string(wanted), n.end_index()});
    default: return std::unexpected(invalid_type(n, wanted));
  }
}

// JSON has no NaN or infinity, so they become null, as in append_f64.
nlohmann::json Codec<double>::to_value(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// One name gives "`a`", two give "`a` or `b`", and three give "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names) {
  auto q = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (names.empty()) return "no variants";
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " or " + q(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += q(names[i]);
  }
  return out;
}

namespace {

ReadResult<std::size_t> match_name(const std::string& text, const std::vector<std::string_view>& names, std::size_t index) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return std::unexpected(ReadError{"unknown variant `" + text + "`, expected " + expected_names(names), index});
}

}  // namespace

// Accepts "name" or {"name": null} and returns the position of the name in names, compared
// exactly. The order of the checks decides which error is reported when several apply.
ReadResult<std::size_t> read_enum_index(const Node& n, const std::vector<std::string_view>& names) {
  Kind k = n.kind();
  if (k == Kind::string) return match_name(n.s(), names, n.end_index());
  if (k == Kind::object) {
    // A json value shows its member count at once and is refused here. A text goes on, so {"x":
    // null, "a": null} with an unknown "x" reports the name and not the second member.
    if (!n.from_text() && n.size() != 1) {
      return std::unexpected(ReadError{"invalid value: map, expected map with a single key", 0});
    }
    // Only an empty object from text gets this far; the check keeps key(0) and element(0) within
    // bounds.
    if (n.size() == 0) return std::unexpected(ReadError{"expected value", n.end_index()});
    auto idx = match_name(n.key(0), names, n.key_end_index(0));
    if (!idx) return idx;
    Node value = n.element(0);
    if (value.kind() != Kind::null) return std::unexpected(invalid_type(value, "unit"));
    // The text reader wants the object closed after the one member.
    if (n.size() > 1) return std::unexpected(ReadError{"expected value", value.end_index()});
    return idx;
  }
  // Text: anything but a string or an object is no value the enumeration reader starts on.
  if (n.from_text()) return std::unexpected(ReadError{"expected value", n.start_index() + 1});
  return std::unexpected(invalid_type(n, "string or map"));
}

// `used` is the number of elements already consumed and must be below size(), since the text
// branch looks at element(used).
ReadError too_long(const Node& n, std::size_t used) {
  if (!n.from_text()) {
    return ReadError{"invalid length " + std::to_string(n.size()) + ", expected fewer elements in array", 0};
  }
  // The text reader stops at the first byte of the first element left over.
  return ReadError{"trailing characters", n.element(used).start_index() + 1};
}

// ---------------------------------------------------------------------------------------------------
// Writing

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a format, to_chars picks the shorter of the fixed and the exponent form, fixed on a
  // tie. So 1000.0 gives "1000" and is written 1000.0, while 100000.0 gives "1e+05" and is written
  // 1e5.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  auto e = s.find('e');
  if (e == std::string_view::npos) {
    out += s;
    // The added ".0" keeps a whole number a float when the text is parsed again.
    if (s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // 1e+21 -> 1e21, 1e-07 -> 1e-7
  out += s.substr(0, e + 1);
  std::string_view exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  if (neg) out += '-';
  out += exp;
}

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      // A length of 0 means no valid sequence starts here: that one byte becomes U+FFFD and
      // scanning resumes at the next. Valid sequences are copied unescaped. Both paths move i
      // themselves, so the continue must skip the increment at the loop's end.
      const std::size_t n = decode_utf8(s, i, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// Runs ahead of each key and value to place the comma and the indentation. A value right after its
// key needs neither, because the key's own call has written them. An empty stack means the
// top-level value. In [1,2] the 1 finds count 0 and gets no comma, and the 2 finds count 1 and
// gets one.
void JsonWriter::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_counts.empty()) return;
  if (m_counts.back()++ > 0) m_out += ',';
  if (m_pretty) {
    m_out += '\n';
    m_out.append(m_counts.size() * 2, ' ');
  }
}

void JsonWriter::begin_object() {
  before_value();
  m_out += '{';
  m_counts.push_back(0);
}

// The level is popped before indenting, so the brace lines up with the line that opened it. An
// empty object stays "{}" even in pretty form. Needs an open begin_object, as back() on an empty
// stack is undefined.
void JsonWriter::end_object() {
  int n = m_counts.back();
  m_counts.pop_back();
  if (m_pretty && n > 0) {
    m_out += '\n';
    m_out.append(m_counts.size() * 2, ' ');
  }
  m_out += '}';
}

void JsonWriter::begin_array() {
  before_value();
  m_out += '[';
  m_counts.push_back(0);
}

// Works like end_object; neither checks which bracket was opened, so callers must pair begin and
// end themselves.
void JsonWriter::end_array() {
  int n = m_counts.back();
  m_counts.pop_back();
  if (m_pretty && n > 0) {
    m_out += '\n';
    m_out.append(m_counts.size() * 2, ' ');
  }
  m_out += ']';
}

// The key takes the comma and counts as the member; the flag then makes the next before_value
// write nothing. Exactly one value has to follow.
void JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(m_out, k);
  m_out += m_pretty ? ": " : ":";
  m_after_key = true;
}

void JsonWriter::null_value() {
  before_value();
  m_out += "null";
}

void JsonWriter::bool_value(bool v) {
  before_value();
  m_out += v ? "true" : "false";
}

void JsonWriter::f64_value(double v) {
  before_value();
  append_f64(m_out, v);
}

void JsonWriter::u64_value(std::uint64_t v) {
  before_value();
  m_out += std::to_string(v);
}

void JsonWriter::i64_value(std::int64_t v) {
  before_value();
  m_out += std::to_string(v);
}

void JsonWriter::string_value(std::string_view v) {
  before_value();
  append_json_string(m_out, v);
}

// Recurses once per nesting level and sends each part through the methods above, so commas and
// indentation follow the same rules as for values written by hand.
void JsonWriter::json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: null_value(); break;
    case nlohmann::json::value_t::boolean: bool_value(v.get<bool>()); break;
    case nlohmann::json::value_t::number_unsigned: u64_value(v.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_integer: i64_value(v.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_float: f64_value(v.get<double>()); break;
    case nlohmann::json::value_t::string: string_value(v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& e : v) json_value(e);
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      // nlohmann::json keeps its keys sorted, so members come out in key order and not in the
      // order they were inserted.
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        json_value(it.value());
      }
      end_object();
      break;
    default: null_value(); break;
  }
}

std::string json_to_compact(const nlohmann::json& value) {
  JsonWriter w(false);
  w.json_value(value);
  return w.take();
}

std::string json_to_pretty(const nlohmann::json& value) {
  JsonWriter w(true);
  w.json_value(value);
  return w.take();
}

// ---------------------------------------------------------------------------------------------------
// Shapes

const std::string& Declarations::named(std::string_view type_name, Form form) const {
  // The shared empty string lets an unknown type return a reference too. A type without a read
  // form yet also gives an empty text for that form.
  static const std::string none;
  auto it = m_names.find(std::string(type_name));
  if (it == m_names.end()) return none;
  return form == Form::written ? it->second.first : it->second.second;
}

namespace {

// "a::b::Item" becomes "Item", so types that differ only in their namespace share one declared
// name.
std::string unqualified(std::string_view type_name) {
  const auto colons = type_name.rfind("::");
  return std::string(colons == std::string_view::npos ? type_name : type_name.substr(colons + 2));
}

}  // namespace

const std::string& Declarations::add_union(std::string_view type_name, const std::vector<std::string_view>& names) {
  // The first registration of a name stays: try_emplace ignores the names of a later call.
  auto [it, added] = m_unions.try_emplace(unqualified(type_name), names.begin(), names.end());
  return it->first;
}

const std::string& Declarations::add_written(std::string_view type_name, std::string body) {
  const std::string name = unqualified(type_name);
  // Unlike a union, a type added again has its body replaced. Bodies are stored under the short
  // name, while m_names is keyed by the full one.
  m_interfaces[name] = std::move(body);
  auto& names = m_names[std::string(type_name)];
  names.first = name;
  return names.first;
}

const std::string& Declarations::add_read(std::string_view type_name, std::string body) {
  // at() throws std::out_of_range unless add_written has run for this type.
  auto& names = m_names.at(std::string(type_name));
  // Equal bodies share one declaration. Otherwise the read form of "Item" gets its own entry,
  // "ItemIn".
  if (body == m_interfaces.at(names.first)) {
    names.second = names.first;
  } else {
    names.second = names.first + "In";
    m_interfaces[names.second] = std::move(body);
  }
  return names.second;
}

std::string ts_string(std::string_view text) {
  // The page's formatter's choice: single quotes, unless the text holds more of them than double quotes.
  const auto singles = std::count(text.begin(), text.end(), '\'');
  const auto doubles = std::count(text.begin(), text.end(), '"');
  const char quote = singles > doubles ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    // it's holds one single quote and no double one, so it is wrapped in double quotes and needs
    // no escape. On a tie, as in a'b"c, single quotes are used and the inner one is escaped.
    if (c == quote || c == '\\') out += '\\';
    // A quoted literal cannot run over a line break, so it is written as an escape.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + quote;
}

// "[]" binds tighter than "|", so "A | B" needs the parentheses of "(A | B)[]", while "A" simply
// becomes "A[]".
std::string ts_array(const std::string& t) { return t.find(" | ") == std::string::npos ? t + "[]" : "(" + t + ")[]"; }

}  // namespace zentrova::records
