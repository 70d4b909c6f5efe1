#include "extract/bounded_json.h"

#include <optional>
#include <utility>
#include <vector>

namespace zentrova::extract {
namespace {

using json = nlohmann::json;

// Builds the document from the parser's events. Unlike the parser's own callback form (which looks
// through a container's members after every member that is a container, a square of the container's
// size), every event costs constant time beside the bytes it carries.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(const ParseLimits& limits) : m_limits(limits) {}

  bool null() { return put(json(nullptr), 0); }
  bool boolean(bool v) { return put(json(v), 0); }
  bool number_integer(json::number_integer_t v) { return put(json(v), 0); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v), 0); }
  bool number_float(json::number_float_t v, const std::string&) { return put(json(v), 0); }
  bool string(std::string& v) {
    const std::size_t bytes = v.size();
    return put(json(std::move(v)), bytes);
  }
  bool binary(json::binary_t& v) {
    const std::size_t bytes = v.size();
    return put(json(std::move(v)), bytes);
  }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (!spend(name.size())) return false;
    m_member = &(*m_open.back())[name];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (!m_error) m_error = JsonReadError{JsonReadError::Kind::Invalid, e.what()};
    return false;
  }

  json& document() { return m_document; }
  const std::optional<JsonReadError>& error() const { return m_error; }

 private:
  // Counts one value with `bytes` of text against the budget, and every 1024th looks at the flag
  // and the clock.
  bool spend(std::size_t bytes) {
    m_cost += kJsonValueCost + bytes;
    if (m_cost > m_limits.max_tree_bytes) return stop(JsonReadError::Kind::TooLarge, {});
    if ((++m_events & 1023) == 0) {
      if (const std::string_view reason = stop_reason(m_limits); !reason.empty())
        return stop(JsonReadError::Kind::Stopped, std::string(reason));
    }
    return true;
  }

  bool stop(JsonReadError::Kind kind, std::string message) {
    m_error = JsonReadError{kind, std::move(message)};
    return false;
  }

  // Places a value where the parser is: the top, the next element of an array, or the member whose
  // name came last. Answers where it lies.
  json* place(json&& value) {
    if (m_open.empty()) {
      m_document = std::move(value);
      return &m_document;
    }
    json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.get_ref<json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<json::array_t&>().back();
    }
    *m_member = std::move(value);
    return m_member;
  }

  bool put(json&& value, std::size_t bytes) {
    if (m_open.size() > m_limits.max_depth) return stop(JsonReadError::Kind::TooDeep, {});
    if (!spend(bytes)) return false;
    (void)place(std::move(value));
    return true;
  }

  bool open(json&& container) {
    if (m_open.size() > m_limits.max_depth) return stop(JsonReadError::Kind::TooDeep, {});
    if (!spend(0)) return false;
    m_open.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  const ParseLimits& m_limits;
  json m_document;
  // The containers open at the parser's position, outermost first. A pointer into a parent array
  // stays valid while the container is open: the parent grows only after it is closed.
  std::vector<json*> m_open;
  json* m_member = nullptr;
  std::size_t m_cost = 0;
  std::size_t m_events = 0;
  std::optional<JsonReadError> m_error;
};

}  // namespace

std::expected<nlohmann::json, JsonReadError> read_json_bounded(std::string_view text, const ParseLimits& limits) {
  if (const std::string_view reason = stop_reason(limits); !reason.empty())
    return std::unexpected(JsonReadError{JsonReadError::Kind::Stopped, std::string(reason)});
  BoundedBuilder builder(limits);
  bool done = false;
  try {
    done = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& e) {
    // The parser throws only for what its events cannot carry (such as a number out of range).
    return std::unexpected(JsonReadError{JsonReadError::Kind::Invalid, e.what()});
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonReadError{JsonReadError::Kind::TooLarge, {}});
  }
  if (!done || builder.error()) {
    if (builder.error()) return std::unexpected(*builder.error());
    return std::unexpected(JsonReadError{JsonReadError::Kind::Invalid, "incomplete JSON text"});
  }
  return std::move(builder.document());
}

}  // namespace zentrova::extract
