/*
 * Builds a gumbo-style tree in one pass over a restricted subset of HTML, and gives up with no
 * result as soon as the input leaves that subset. The text is checked as a whole first, then split
 * into text runs and markup; each token is handled by the current insertion mode, which may open
 * implied elements, push or pop the stack of open elements, and offer the token again to the next
 * mode. Text is gathered in a pending buffer that has to be flushed before a sibling is appended.
 * Nodes live in the caller's arena and point into the source text.
 */
#include "extract/html_fast_parse.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace zentrova::extract {
namespace {

// Thrown inside the parser when the input leaves the accepted subset; caught in fast_parse_html.
struct Decline {};

// Unwinds from any depth to fast_parse_html. It never returns, so code after a guard such as "if
// (x) decline();" may rely on the guarded condition being false.
[[noreturn]] void decline() { throw Decline{}; }

// Carriage return is left out because clean_input has already refused it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || ascii_digit(c); }

// Masking with 0xFFFE drops the lowest bit and the plane number, so the last two code points of
// every plane match: 0xFFFE, 0xFFFF, 0x1FFFE and so on up to 0x10FFFF.
bool is_noncharacter(std::uint32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE; }

// True when the input is well-formed UTF-8 free of NUL, CR, controls, noncharacters and a leading
// byte order mark: the input then reads the same in every tokenizer and raises no stream error.
bool clean_input(std::string_view s) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin;
  const auto* end = p + s.size();
  if (s.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return false;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (p < end) {
    // Eight plain printable ASCII bytes at a time (no high bit, nothing below 0x20, no DEL).
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Subtracting 0x20 from each byte sets the high bit of a byte below 0x20: 0x09 becomes 0xE9.
      // A borrow can also flag the byte above it wrongly, but that only sends the word to the
      // single-byte path; a byte that has to be refused never slips through.
      const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
      const std::uint64_t del = ((w ^ (kOnes * 0x7F)) - kOnes) & ~(w ^ (kOnes * 0x7F)) & kHigh;
      if (((w & kHigh) | below_space | del) == 0) {
        p += 8;
        continue;
      }
    }
    // Tab, line feed and form feed fail the eight-byte test although they are allowed. They are
    // taken here one byte at a time, and the wide test is tried again from the next byte.
    const unsigned char c = *p;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F) return false;
      ++p;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(s, static_cast<std::size_t>(p - begin), cp);
    if (len == 0 || (cp >= 0x80 && cp <= 0x9F) || is_noncharacter(cp)) return false;
    p += len;
  }
  return true;
}

// Named references understood when written with their semicolon.
struct NamedReference {
  // Compared with case, so "auml" and "Auml" are separate entries.
  std::string_view name;
  std::uint32_t code_point;
};
// The shortest reference here, "&lt;", takes four bytes, and no code point in the table needs more
// than three in UTF-8, so decoding fits a buffer of the source's size. A new entry has to keep to
// this.
constexpr NamedReference kNamedReferences[] = {
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},     {"nbsp", 0xA0},
    {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122}, {"euro", 0x20AC},  {"pound", 0xA3},    {"yen", 0xA5},
    {"cent", 0xA2},    {"sect", 0xA7},     {"deg", 0xB0},     {"plusmn", 0xB1},  {"micro", 0xB5},    {"para", 0xB6},
    {"middot", 0xB7},  {"times", 0xD7},    {"divide", 0xF7},  {"laquo", 0xAB},   {"raquo", 0xBB},    {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"bdquo", 0x201E}, {"hellip", 0x2026}, {"bull", 0x2022},  {"minus", 0x2212}, {"shy", 0xAD},      {"auml", 0xE4},
    {"ouml", 0xF6},    {"uuml", 0xFC},     {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"szlig", 0xDF},
    {"eacute", 0xE9},  {"egrave", 0xE8},   {"aacute", 0xE1},  {"frac12", 0xBD},  {"thinsp", 0x2009}, {"ensp", 0x2002},
    {"emsp", 0x2003},
};

// The references a tokenizer also recognises without a semicolon.
constexpr std::string_view kLegacyNames[] = {
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",  "Ccedil", "ETH",    "Eacute",
    "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",  "Igrave", "Iuml",   "LT",    "Ntilde", "Oacute", "Ocirc",
    "Ograve", "Oslash", "Otilde", "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc", "Ugrave", "Uuml",   "Yacute",
    "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde", "auml",  "brvbar", "ccedil", "cedil",
    "cent",   "copy",   "curren", "deg",    "divide", "eacute", "ecirc",  "egrave", "eth",   "euml",   "frac12", "frac14",
    "frac34", "gt",     "iacute", "icirc",  "iexcl",  "igrave", "iquest", "iuml",   "laquo", "lt",     "macr",   "micro",
    "middot", "nbsp",   "not",    "ntilde", "oacute", "ocirc",  "ograve", "ordf",   "ordm",  "oslash", "otilde", "ouml",
    "para",   "plusmn", "pound",  "quot",   "raquo",  "reg",    "sect",   "shy",    "sup1",  "sup2",   "sup3",   "szlig",
    "thorn",  "times",  "uacute", "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",   "yuml",
};

// Writes one to four bytes and returns the position after them; 0x20AC becomes E2 82 AC. It checks
// neither the range nor surrogates, so the caller has to rule those out.
char* put_utf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Decodes the character references of [b, e), a run of text (in_attribute false) or an attribute
// value, into `out`, which has room for e - b bytes (a decoded reference is never longer than its
// source). Returns the end of the output. Declines every reference form outside the subset.
char* decode_references(const char* b, const char* e, char* out, bool in_attribute) {
  while (b < e) {
    const char* amp = static_cast<const char*>(std::memchr(b, '&', static_cast<std::size_t>(e - b)));
    if (amp == nullptr) amp = e;
    // Copies the literal stretch up to the next '&', or up to the end when there is none.
    std::memcpy(out, b, static_cast<std::size_t>(amp - b));
    out += amp - b;
    if (amp == e) break;
    const char* q = amp + 1;
    if (q < e && *q == '#') {
      ++q;
      const bool hex = q < e && (*q == 'x' || *q == 'X');
      if (hex) ++q;
      std::uint32_t cp = 0;
      const char* digits = q;
      while (q < e && (hex ? std::isxdigit(static_cast<unsigned char>(*q)) != 0 : ascii_digit(*q))) {
        // Seven hex digits fill at most 28 bits, so cp cannot overflow before the range check
        // below. Leading zeros count too: a number written with eight digits declines whatever its
        // value.
        if (q - digits >= 7) decline();
        const char c = ascii_lower(*q);
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(ascii_digit(c) ? c - '0' : c - 'a' + 10);
        ++q;
      }
      if (q == digits || q == e || *q != ';') decline();
      // The lower bound of 0x21 keeps white space from being produced by a reference, which
      // characters() relies on. References to 0x80 to 0x9F are remapped to other characters by the
      // HTML standard, so they are not decoded here.
      if (cp < 0x21 || (cp >= 0x7F && cp <= 0x9F) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
          is_noncharacter(cp)) {
        decline();
      }
      out = put_utf8(out, cp);
      b = q + 1;
      continue;
    }
    if (q < e && is_alnum(*q)) {
      const char* name_end = q;
      while (name_end < e && is_alnum(*name_end)) ++name_end;
      const std::string_view name(q, static_cast<std::size_t>(name_end - q));
      const char next = name_end < e ? *name_end : '\0';  // '\0': the run's delimiter, not a reference character
      if (next == ';') {
        bool found = false;
        for (const NamedReference& r : kNamedReferences) {
          if (r.name == name) {
            out = put_utf8(out, r.code_point);
            found = true;
            break;
          }
        }
        // A name ended by a semicolon but absent from the table may still be a real reference, so
        // it is not passed on as literal text.
        if (!found) decline();
        b = name_end + 1;
        continue;
      }
      // No semicolon: the text stays literal unless a legacy name applies.
      for (std::string_view legacy : kLegacyNames) {
        if (in_attribute ? (name == legacy && next != '=') : name.starts_with(legacy)) decline();
      }
      *out++ = '&';
      // Only the '&' has been written; the name itself is copied by the next round as ordinary
      // text.
      b = q;
      continue;
    }
    *out++ = '&';  // '&' followed by something that starts no reference
    b = q;
  }
  return out;
}

// How the tree builder treats an element, by tag.
enum class Kind : std::uint8_t {
  kUnsupported,  // the parser declines
  kOrdinary,     // phrasing and unknown elements: "any other" start and end tag
  // At most three open at once per tag, and an a never inside another a; closed by a matching end
  // tag or the end of the input.
  kFormatting,
  kBlock,  // closes a p in button scope, its end tag generates implied end tags
  kParagraph,
  // Closes a p as a block does, but declines directly inside another heading.
  kHeading,
  kListItem,  // li
  kDefinition,  // dd, dt
  // Never stays on the stack of open elements; may be written with "/>".
  kVoid,
  kRule,  // hr
  kHeadVoid,  // link, meta
  // Like style and title, read by raw_text up to its end tag instead of being tokenized.
  kScript,
  kStyle,
  kTitle,
  kTable,
  kSection,  // tbody, thead, tfoot
  kRow,
  kCell,
  kHtml,
  kHead,
  kBody,
};

// Maps a gumbo tag to its kind, indexed by the enum value. Tags that gumbo knows but the
// constructor does not name, such as form or select, stay kUnsupported and end in a decline.
struct KindTable {
  std::array<Kind, GUMBO_TAG_LAST + 1> kinds{};
  KindTable() {
    kinds.fill(Kind::kUnsupported);
    kinds[GUMBO_TAG_UNKNOWN] = Kind::kOrdinary;
    // gumbo_tag_enum answers GUMBO_TAG_UNKNOWN for a name gumbo does not know. Listing such a name
    // here would overwrite that slot and so change the kind of every unknown element.
    const auto set = [this](std::initializer_list<const char*> names, Kind kind) {
      for (const char* name : names) kinds[gumbo_tag_enum(name)] = kind;
    };
    set({"span", "label", "abbr", "cite", "q",   "dfn",   "data",  "time",   "var", "samp",   "kbd",      "sub",   "sup",
         "mark", "bdi",   "bdo",  "ins",  "del", "video", "audio", "canvas", "map", "output", "progress", "meter", "ruby"},
        Kind::kOrdinary);
    set({"a", "b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"}, Kind::kFormatting);
    set({"address", "article",  "aside",      "blockquote", "center",  "details", "dir",    "div",
         "dl",      "fieldset", "figcaption", "figure",     "footer",  "header",  "hgroup", "main",
         "menu",    "nav",      "ol",         "section",    "summary", "ul"},
        Kind::kBlock);
    set({"p"}, Kind::kParagraph);
    set({"h1", "h2", "h3", "h4", "h5", "h6"}, Kind::kHeading);
    set({"li"}, Kind::kListItem);
    set({"dd", "dt"}, Kind::kDefinition);
    set({"area", "br", "embed", "img", "wbr", "input", "param", "source", "track"}, Kind::kVoid);
    set({"hr"}, Kind::kRule);
    set({"link", "meta"}, Kind::kHeadVoid);
    set({"script"}, Kind::kScript);
    set({"style"}, Kind::kStyle);
    set({"title"}, Kind::kTitle);
    set({"table"}, Kind::kTable);
    set({"tbody", "thead", "tfoot"}, Kind::kSection);
    set({"tr"}, Kind::kRow);
    set({"td", "th"}, Kind::kCell);
    set({"html"}, Kind::kHtml);
    set({"head"}, Kind::kHead);
    set({"body"}, Kind::kBody);
  }
};

// Built on first use, once even when several threads arrive together, and constant afterwards, so
// parsers share it without locking.
const KindTable& kind_table() {
  static const KindTable table;
  return table;
}

// Decides what a tag, a comment or a run of text does next. The first five modes are passed
// through in order, once each; the table modes are entered and left as tables open and close.
enum class Mode {
  kInitial,
  kBeforeHtml,
  kBeforeHead,
  kInHead,
  kAfterHead,
  kInBody,
  kInTable,
  kInTableBody,
  kInRow,
  kInCell,
  kAfterBody,
  kAfterAfterBody,
};

// One start or end tag, with views into the input. The attributes of a start tag are not held here
// but in m_attributes, where new_element picks them up.
struct Tag {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  Kind kind = Kind::kUnsupported;
  std::string_view name;    // as written
  std::string_view source;  // '<' to '>'
  std::size_t offset = 0;
  bool self_closing = false;
};

// Counts html and body as well: the 401st element open at once declines.
constexpr std::size_t kMaxDepth = 400;

// The state of a single parse. Nothing resets the members, so an object serves one call of run.
class FastParser {
 public:
  FastParser(std::string_view text, ArenaAllocate allocate_fn, void* arena)
      : m_s(text.data()), m_n(text.size()), m_allocate(allocate_fn), m_arena(arena), m_kinds(kind_table()) {}

  FastTree run() {
    // Runs over the whole text before any node is made. Later code depends on it: without NUL
    // bytes a copied string cannot end early, and without carriage returns line ends need no
    // folding.
    if (!clean_input({m_s, m_n})) decline();
    m_document = new_node(GUMBO_NODE_DOCUMENT);
    GumboDocument& doc = m_document->v.document;
    // These point at string literals, as the value of an attribute without '=' does, so the tree
    // must not be freed string by string.
    doc.name = "";
    doc.public_identifier = "";
    doc.system_identifier = "";
    doc.doc_type_quirks_mode = GUMBO_DOCTYPE_NO_QUIRKS;
    m_document->parse_flags = GUMBO_INSERTION_BY_PARSER;
    m_stack.reserve(64);
    m_attributes.reserve(16);
    // Each pass starts at a token boundary and moves on: markup either steps past a closing '>' or
    // declines, and a text run stops at the next '<' or the end.
    while (m_pos < m_n) {
      if (m_s[m_pos] == '<') {
        markup();
      } else {
        const char* lt = static_cast<const char*>(std::memchr(m_s + m_pos, '<', m_n - m_pos));
        const std::size_t end = lt ? static_cast<std::size_t>(lt - m_s) : m_n;
        text_run(m_pos, end);
        m_pos = end;
      }
    }
    // Even an empty text gets its html, head and body elements here.
    end_of_file();
    flush_text();
    return {m_document, m_html};
  }

 private:
  // ---- memory and nodes ---------------------------------------------------------------------------

  void* allocate(std::size_t size) { return m_allocate(m_arena, size); }

  // Adds the closing NUL that gumbo's C strings need.
  char* copy_text(const char* data, std::size_t size) {
    auto* out = static_cast<char*>(allocate(size + 1));
    std::memcpy(out, data, size);
    out[size] = '\0';
    return out;
  }

  // Zeroing leaves child and attribute vectors empty, which append_child needs for its first
  // growth. Positions carry byte offsets only; line and column stay 0. The memory is written
  // without a check, so the allocator must not return null.
  GumboNode* new_node(GumboNodeType type) {
    auto* node = static_cast<GumboNode*>(allocate(sizeof(GumboNode)));
    std::memset(node, 0, sizeof(GumboNode));
    node->type = type;
    return node;
  }

  // For document and element nodes only; for other types this would read the wrong member of the
  // union.
  static GumboVector& children(GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
  }

  // The pointer array grows 4, 8, 16 and so on. An outgrown array is simply left in the arena,
  // which offers this class no way to give memory back.
  void append_child(GumboNode* parent, GumboNode* child) {
    GumboVector& v = children(parent);
    if (v.length == v.capacity) {
      const unsigned capacity = v.capacity ? v.capacity * 2 : 4;
      auto** data = static_cast<void**>(allocate(sizeof(void*) * capacity));
      if (v.length) std::memcpy(data, v.data, sizeof(void*) * v.length);
      v.data = data;
      v.capacity = capacity;
    }
    child->parent = parent;
    child->index_within_parent = v.length;
    v.data[v.length++] = child;
  }

  // A null tag makes an implied element of type `implied`, without source text or attributes.
  GumboNode* new_element(const Tag* tag, GumboTag implied) {
    GumboNode* node = new_node(GUMBO_NODE_ELEMENT);
    GumboElement& e = node->v.element;
    e.tag_namespace = GUMBO_NAMESPACE_HTML;
    if (tag == nullptr) {
      e.tag = implied;
      node->parse_flags = static_cast<GumboParseFlags>(GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED);
      // When a tag implies the element, m_pos is already past that tag: for a text starting with
      // "<p>", the implied html, head and body get offset 3. When text implies it, m_pos is the
      // start of the run.
      e.start_pos.offset = static_cast<unsigned>(m_pos);
      return node;
    }
    e.tag = tag->tag;
    e.original_tag = {tag->source.data(), tag->source.size()};
    e.start_pos.offset = static_cast<unsigned>(tag->offset);
    // The pointer list is copied because m_attributes is cleared for the next start tag; the
    // attributes themselves are already in the arena.
    if (!m_attributes.empty()) {
      auto** data = static_cast<void**>(allocate(sizeof(void*) * m_attributes.size()));
      std::memcpy(data, m_attributes.data(), sizeof(void*) * m_attributes.size());
      e.attributes = {data, static_cast<unsigned>(m_attributes.size()), static_cast<unsigned>(m_attributes.size())};
    }
    return node;
  }

  // ---- the stack of open elements -----------------------------------------------------------------

  GumboNode* current() const { return m_stack.back(); }
  // Valid for element nodes only, which is all the stack ever holds.
  static GumboTag tag_of(const GumboNode* n) { return n->v.element.tag; }
  Kind kind_of(const GumboNode* n) const { return m_kinds.kinds[tag_of(n)]; }

  GumboNode* insert(const Tag* tag, GumboTag implied = GUMBO_TAG_UNKNOWN) {
    GumboNode* node = new_element(tag, implied);
    // Pending text goes into the tree before the new node is attached, so that it stays an earlier
    // sibling. The stack is empty only for the html element, which therefore hangs under the
    // document.
    flush_text();
    append_child(m_stack.empty() ? m_document : current(), node);
    m_stack.push_back(node);
    if (m_stack.size() > kMaxDepth) decline();
    return node;
  }

  // Pushing and popping at once gives the element the same flush and depth check as any other.
  void insert_void(const Tag& tag) {
    insert(&tag);
    m_stack.pop_back();
  }

  // Pops the current node, closed by an implied end tag.
  void pop_implied() {
    // Text still being gathered for this node is not lost by the pop: m_text_parent holds on to
    // the node until the next flush.
    GumboNode* n = m_stack.back();
    n->parse_flags = static_cast<GumboParseFlags>(n->parse_flags | GUMBO_INSERTION_IMPLICIT_END_TAG);
    n->v.element.end_pos.offset = static_cast<unsigned>(m_pos);
    m_stack.pop_back();
  }

  // Pops the current node, closed by the end tag `tag`.
  void pop_by(const Tag& tag) {
    GumboNode* n = m_stack.back();
    n->v.element.original_end_tag = {tag.source.data(), tag.source.size()};
    n->v.element.end_pos.offset = static_cast<unsigned>(tag.offset);
    m_stack.pop_back();
  }

  // The size test leaves out the html element at the bottom and keeps an empty stack from being
  // read.
  bool current_is(Kind kind) const { return m_stack.size() > 1 && kind_of(current()) == kind; }

  // True when the current node has the tag's name (unknown elements by their written name).
  bool current_matches(const Tag& tag) const {
    if (m_stack.size() < 2) return false;
    const GumboElement& e = current()->v.element;
    if (e.tag != tag.tag) return false;
    if (tag.tag != GUMBO_TAG_UNKNOWN) return true;
    // An unknown element has no enum value of its own, so the name is read back from its source
    // tag after the '<'. The character after the match has to end the name; otherwise "</my>"
    // would close "<my-tag>".
    std::string_view written(e.original_tag.data, e.original_tag.length);
    written.remove_prefix(1);
    return written.size() >= tag.name.size() && ascii_iequals(written.substr(0, tag.name.size()), tag.name) &&
           (written.size() == tag.name.size() || is_space(written[tag.name.size()]) || written[tag.name.size()] == '/' ||
            written[tag.name.size()] == '>');
  }

  // Whether an element of `tag` is open above the first scope boundary (html, table, td, th; also
  // ol and ul for list items; only html and table for table scope).
  bool in_scope(GumboTag tag, bool list_item, bool table_scope) const {
    for (std::size_t i = m_stack.size(); i-- > 0;) {
      const GumboTag t = tag_of(m_stack[i]);
      // The wanted tag is tested before the boundaries, so a table or td can itself be found.
      if (t == tag) return true;
      if (t == GUMBO_TAG_HTML || t == GUMBO_TAG_TABLE) return false;
      if (!table_scope && (t == GUMBO_TAG_TD || t == GUMBO_TAG_TH)) return false;
      if (list_item && (t == GUMBO_TAG_OL || t == GUMBO_TAG_UL)) return false;
    }
    return false;
  }

  // The kinds that may be closed without an end tag of their own when something around them
  // closes.
  static bool ends_implied(Kind kind) {
    return kind == Kind::kParagraph || kind == Kind::kListItem || kind == Kind::kDefinition;
  }

  // Pops the elements that "generate implied end tags" closes (p, li, dd, dt; `except` excluded)
  // when the node below them is an element of `tag`, which then becomes the current node.
  // Declines when the node below them is anything else.
  void close_implied_down_to(GumboTag tag, GumboTag except = GUMBO_TAG_LAST) {
    // Counts first and pops only once the target is found. With html, body, div, p open and `tag`
    // div, i goes from 4 to 3 and then the p is popped. GUMBO_TAG_LAST, the default of `except`,
    // matches no element.
    std::size_t i = m_stack.size();
    while (i > 1 && tag_of(m_stack[i - 1]) != tag && tag_of(m_stack[i - 1]) != except &&
           ends_implied(kind_of(m_stack[i - 1]))) {
      --i;
    }
    if (i <= 1 || tag_of(m_stack[i - 1]) != tag) decline();
    while (m_stack.size() > i) pop_implied();
  }

  // "Close a p element" when one is in button scope. Only the plain case: the p is the current node.
  void close_p_in_button_scope() {
    if (!in_scope(GUMBO_TAG_P, false, false)) return;
    // With a b open inside the p, the standard would close the p and reopen the b for later text.
    // That needs the list of active formatting elements, which this parser does not keep.
    if (!current_is(Kind::kParagraph)) decline();
    pop_implied();
  }

  // ---- text ---------------------------------------------------------------------------------------

  // Characters for the current node. Consecutive characters for the same node make one text node;
  // characters for a node whose last child is an earlier, finished text node decline (the tree
  // builders differ there).
  void insert_text(const char* data, std::size_t size, std::size_t src_begin, std::size_t src_end) {
    // Keeps empty text nodes out of the tree and means that pending text, once begun, is never
    // empty.
    if (size == 0) return;
    GumboNode* parent = current();
    if (m_text_parent != parent) {
      flush_text();
      const GumboVector& siblings = children(parent);
      if (siblings.length) {
        const auto* last = static_cast<const GumboNode*>(siblings.data[siblings.length - 1]);
        if (last->type == GUMBO_NODE_TEXT || last->type == GUMBO_NODE_WHITESPACE) decline();
      }
      m_text_parent = parent;
      m_text_begin = src_begin;
    }
    m_text.append(data, size);
    // The source range spans from the first piece to the last and may take in a tag between them:
    // "x</body>\n" gives the text "x\n", with a range that includes the end tag.
    m_text_end = src_end;
  }

  void flush_text() {
    // A null m_text_parent is the sign that no text is pending, so flushing twice does nothing.
    if (m_text_parent == nullptr) return;
    bool white = true;
    for (char c : m_text) {
      if (!is_space(c)) {
        white = false;
        break;
      }
    }
    GumboNode* node = new_node(white ? GUMBO_NODE_WHITESPACE : GUMBO_NODE_TEXT);
    node->v.text.text = copy_text(m_text.data(), m_text.size());
    node->v.text.original_text = {m_s + m_text_begin, m_text_end - m_text_begin};
    node->v.text.start_pos.offset = static_cast<unsigned>(m_text_begin);
    append_child(m_text_parent, node);
    m_text_parent = nullptr;
    m_text.clear();
  }

  void text_run(std::size_t begin, std::size_t end) {
    const char* b = m_s + begin;
    const char* e = m_s + end;
    // Without a reference the source bytes are passed on directly. Otherwise the run is decoded
    // into m_decoded, sized to the source because decoding never lengthens it.
    if (std::memchr(b, '&', end - begin) == nullptr) {
      characters(b, end - begin, begin, end);
      return;
    }
    m_decoded.resize(end - begin);
    char* out = decode_references(b, e, m_decoded.data(), false);
    characters(m_decoded.data(), static_cast<std::size_t>(out - m_decoded.data()), begin, end);
  }

  static std::size_t leading_space(const char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && is_space(data[i])) ++i;
    return i;
  }

  // A run of characters (decoded) from the source range [begin, src_end). White space splits off
  // where the mode treats it apart; references never decode to white space, so leading white space
  // has the same length in the source.
  void characters(const char* data, std::size_t size, std::size_t begin, std::size_t src_end) {
    // Each round strips leading white space and moves one mode on. "  hi" at the very start loses
    // its two spaces in kInitial, then runs through the modes that create html, head and body
    // until kInBody takes "hi".
    for (;;) {
      const std::size_t ws = leading_space(data, size);
      switch (m_mode) {
        case Mode::kInitial:
        case Mode::kBeforeHtml:
        case Mode::kBeforeHead:
        case Mode::kInHead:
        case Mode::kAfterHead:
          // Leading white space is dropped before <head> and kept in and after it.
          if (m_mode == Mode::kInHead || m_mode == Mode::kAfterHead) insert_text(data, ws, begin, begin + ws);
          data += ws;
          size -= ws;
          begin += ws;
          if (size == 0) return;
          anything_else_before_body();
          continue;
        case Mode::kInBody:
        case Mode::kInCell: insert_text(data, size, begin, src_end); return;
        case Mode::kInTable:
        case Mode::kInTableBody:
        case Mode::kInRow:
        case Mode::kAfterBody:
        case Mode::kAfterAfterBody:
          // The standard would move other text out in front of the table, or return to the body
          // when it follows the body's end tag. White space after the body still goes into the
          // body, which remains the current node.
          if (ws != size) decline();
          insert_text(data, size, begin, src_end);
          return;
      }
    }
  }

  // "Anything else" in the modes before <body>: the implied html, head and body elements.
  void anything_else_before_body() {
    // Moves exactly one mode on and does not consume the token, so callers have to loop and offer
    // the token again.
    switch (m_mode) {
      case Mode::kInitial:
        // Text, a tag or the end of input came before any doctype. The quirks flag set here later
        // decides whether a table closes an open p.
        set_quirks();
        m_mode = Mode::kBeforeHtml;
        return;
      case Mode::kBeforeHtml:
        m_html = insert(nullptr, GUMBO_TAG_HTML);
        m_mode = Mode::kBeforeHead;
        return;
      case Mode::kBeforeHead:
        insert(nullptr, GUMBO_TAG_HEAD);
        m_mode = Mode::kInHead;
        return;
      case Mode::kInHead:
        // The current node is the head itself: void elements, script, style and title are popped
        // again before the next token is read.
        pop_implied();
        m_mode = Mode::kAfterHead;
        return;
      case Mode::kAfterHead:
        insert(nullptr, GUMBO_TAG_BODY);
        m_mode = Mode::kInBody;
        return;
      default: decline();
    }
  }

  void set_quirks() { m_document->v.document.doc_type_quirks_mode = GUMBO_DOCTYPE_QUIRKS; }

  // ---- markup -------------------------------------------------------------------------------------

  void markup() {
    const std::size_t at = m_pos;
    if (at + 1 >= m_n) decline();
    const char c = m_s[at + 1];
    if (is_alpha(c)) return start_tag();
    if (c == '/') return end_tag();
    if (c == '!') {
      if (at + 3 < m_n && m_s[at + 2] == '-' && m_s[at + 3] == '-') return comment();
      return doctype();
    }
    // A '<' before a digit, a space or '?' declines instead of being read as text or as a
    // malformed comment.
    decline();
  }

  void comment() {
    const std::size_t begin = m_pos;
    const std::size_t content = begin + 4;
    const std::string_view rest(m_s + content, m_n - content);
    // The first double dash has to be the one that closes the comment, so data with a double dash
    // inside declines at the check below.
    const std::size_t dashes = rest.find("--");
    if (dashes == std::string_view::npos || content + dashes + 2 >= m_n || m_s[content + dashes + 2] != '>') {
      decline();
    }
    const std::string_view data = rest.substr(0, dashes);
    // In the standard a '>' or "->" right after the opening dashes ends the comment at once,
    // whereas the search above would have read on to a later end.
    if (data.starts_with('>') || data.starts_with("->") || data.find("<!") != std::string_view::npos) decline();
    m_pos = content + dashes + 3;
    GumboNode* node = new_node(GUMBO_NODE_COMMENT);
    node->v.text.text = copy_text(data.data(), data.size());
    node->v.text.original_text = {m_s + begin, m_pos - begin};
    node->v.text.start_pos.offset = static_cast<unsigned>(begin);
    GumboNode* parent = nullptr;
    // Before the html element and after its end tag a comment hangs under the document; after the
    // body's end tag it belongs to html, the bottom of the stack.
    switch (m_mode) {
      case Mode::kInitial:
      case Mode::kBeforeHtml:
      case Mode::kAfterAfterBody: parent = m_document; break;
      case Mode::kAfterBody: parent = m_stack.front(); break;
      default: parent = current(); break;
    }
    // Without this flush, text read before the comment would be attached after it.
    flush_text();
    append_child(parent, node);
  }

  void doctype() {
    // Accepts the bare html doctype in any letter case, with white space around the name. Public
    // or system identifiers decline, so a document with a doctype keeps the no-quirks mode set by
    // run.
    if (m_mode != Mode::kInitial) decline();
    std::size_t p = m_pos + 2;
    if (m_n - p < 7 || !ascii_iequals({m_s + p, 7}, "doctype")) decline();
    p += 7;
    if (p >= m_n || !is_space(m_s[p])) decline();
    while (p < m_n && is_space(m_s[p])) ++p;
    if (m_n - p < 4 || !ascii_iequals({m_s + p, 4}, "html")) decline();
    p += 4;
    while (p < m_n && is_space(m_s[p])) ++p;
    if (p >= m_n || m_s[p] != '>') decline();
    m_pos = p + 1;
    GumboDocument& doc = m_document->v.document;
    doc.has_doctype = true;
    doc.name = "html";
    m_mode = Mode::kBeforeHtml;
  }

  // Reads a tag name at m_pos (its first letter already checked) and classifies it.
  void tag_name(Tag& tag) {
    const std::size_t begin = m_pos;
    while (m_pos < m_n && !is_space(m_s[m_pos]) && m_s[m_pos] != '/' && m_s[m_pos] != '>') {
      // Other characters in a name decline; letters, digits and '-' also cover custom element
      // names.
      if (!is_alnum(m_s[m_pos]) && m_s[m_pos] != '-') decline();
      ++m_pos;
    }
    if (m_pos >= m_n) decline();
    tag.name = {m_s + begin, m_pos - begin};
    tag.tag = GUMBO_TAG_UNKNOWN;
    const std::size_t size = tag.name.size();
    // Leaves room for at least one zero byte, since lower is passed on as a C string. Names of 16
    // characters or more stay unknown and so count as ordinary; the longest name in the kind table
    // has 10.
    if (size < sizeof(TagMemo::name)) {
      char lower[sizeof(TagMemo::name)] = {};
      for (std::size_t i = 0; i < size; ++i) lower[i] = ascii_lower(tag.name[i]);
      // The slot follows from length, first and last letter: "div" gives 3*31 + 100*7 + 118 = 911,
      // slot 15 of 64. Names sharing a slot replace each other, and the full comparison below
      // keeps a replaced entry from answering for another name.
      TagMemo& memo =
          m_tag_memo[(size * 31 + static_cast<unsigned char>(lower[0]) * 7 + static_cast<unsigned char>(lower[size - 1])) %
                     m_tag_memo.size()];
      if (memo.size != size || std::memcmp(memo.name, lower, sizeof lower) != 0) {
        std::memcpy(memo.name, lower, sizeof lower);
        memo.size = size;
        memo.tag = gumbo_tagn_enum(lower, static_cast<unsigned>(size));
      }
      tag.tag = memo.tag;
    }
    tag.kind = m_kinds.kinds[tag.tag];
  }

  void skip_space() {
    while (m_pos < m_n && is_space(m_s[m_pos])) ++m_pos;
  }

  void start_tag() {
    Tag tag;
    tag.offset = m_pos;
    ++m_pos;
    tag_name(tag);
    // Emptied for every start tag; otherwise new_element would attach the attributes of the tag
    // before.
    m_attributes.clear();
    for (;;) {
      skip_space();
      if (m_pos >= m_n) decline();
      if (m_s[m_pos] == '>') {
        ++m_pos;
        break;
      }
      if (m_s[m_pos] == '/') {
        // A slash is accepted only directly before '>', never between attributes.
        if (m_pos + 1 >= m_n || m_s[m_pos + 1] != '>') decline();
        tag.self_closing = true;
        m_pos += 2;
        break;
      }
      attribute();
    }
    tag.source = {m_s + tag.offset, m_pos - tag.offset};
    // HTML ignores the slash on other elements and leaves them open, so "<div/>" declines instead
    // of being taken as closed.
    if (tag.self_closing && tag.kind != Kind::kVoid && tag.kind != Kind::kRule && tag.kind != Kind::kHeadVoid) {
      decline();
    }
    start(tag);
  }

  void attribute() {
    const std::size_t name_begin = m_pos;
    while (m_pos < m_n && !is_space(m_s[m_pos]) && m_s[m_pos] != '/' && m_s[m_pos] != '>' && m_s[m_pos] != '=') {
      const char c = m_s[m_pos];
      if (c == '"' || c == '\'' || c == '<' || static_cast<unsigned char>(c) >= 0x80) decline();
      ++m_pos;
    }
    // An empty name arises when '=' stands where a name should start.
    if (m_pos >= m_n || m_pos == name_begin) decline();
    const std::size_t name_end = m_pos;
    auto* attribute = static_cast<GumboAttribute*>(allocate(sizeof(GumboAttribute)));
    std::memset(attribute, 0, sizeof(GumboAttribute));
    attribute->attr_namespace = GUMBO_ATTR_NAMESPACE_NONE;
    char* name = copy_text(m_s + name_begin, name_end - name_begin);
    for (char* c = name; *c; ++c) *c = ascii_lower(*c);
    attribute->name = name;
    attribute->original_name = {m_s + name_begin, name_end - name_begin};
    attribute->name_start.offset = static_cast<unsigned>(name_begin);
    attribute->name_end.offset = static_cast<unsigned>(name_end);
    for (const GumboAttribute* other : m_attributes) {
      // Names are already in lower case here, so ID and id collide. The standard would drop the
      // later one; this parser declines.
      if (std::strcmp(other->name, name) == 0) decline();
    }
    skip_space();
    if (m_pos >= m_n) decline();
    std::size_t value_begin = m_pos;
    std::size_t value_end = m_pos;
    std::size_t raw_begin = m_pos;
    if (m_s[m_pos] != '=') {
      attribute->value = "";
      attribute->original_value = {m_s + m_pos, 0};
    } else {
      ++m_pos;
      skip_space();
      if (m_pos >= m_n) decline();
      raw_begin = m_pos;
      const char c = m_s[m_pos];
      if (c == '"' || c == '\'') {
        const char* close = static_cast<const char*>(std::memchr(m_s + m_pos + 1, c, m_n - m_pos - 1));
        if (close == nullptr) decline();
        value_begin = m_pos + 1;
        value_end = static_cast<std::size_t>(close - m_s);
        m_pos = value_end + 1;
        // Something has to separate a quoted value from what follows: a="1"b="2" declines.
        if (m_pos >= m_n || (!is_space(m_s[m_pos]) && m_s[m_pos] != '/' && m_s[m_pos] != '>')) decline();
      } else if (c == '>') {
        decline();
      } else {
        value_begin = m_pos;
        // A slash belongs to an unquoted value: in <a href=/x/> the value is "/x/" and the tag is
        // not self-closing.
        while (m_pos < m_n && !is_space(m_s[m_pos]) && m_s[m_pos] != '>') {
          const char u = m_s[m_pos];
          if (u == '"' || u == '\'' || u == '<' || u == '=' || u == '`') decline();
          ++m_pos;
        }
        if (m_pos >= m_n) decline();
        value_end = m_pos;
      }
      // The raw length plus one for the NUL is enough, because a decoded reference is never longer
      // than its source.
      auto* value = static_cast<char*>(allocate(value_end - value_begin + 1));
      char* end = decode_references(m_s + value_begin, m_s + value_end, value, true);
      *end = '\0';
      attribute->value = value;
      // Includes the quotes, while value_start and value_end below mark the text between them.
      attribute->original_value = {m_s + raw_begin, m_pos - raw_begin};
    }
    attribute->value_start.offset = static_cast<unsigned>(value_begin);
    attribute->value_end.offset = static_cast<unsigned>(value_end);
    m_attributes.push_back(attribute);
  }

  void end_tag() {
    Tag tag;
    tag.offset = m_pos;
    m_pos += 2;
    if (m_pos >= m_n || !is_alpha(m_s[m_pos])) decline();
    tag_name(tag);
    skip_space();
    // An end tag may hold white space after its name but no attributes and no slash.
    if (m_pos >= m_n || m_s[m_pos] != '>') decline();
    ++m_pos;
    tag.source = {m_s + tag.offset, m_pos - tag.offset};
    end(tag);
  }

  // The contents of script, style and title up to their end tag, which is consumed. Title contents
  // have their references decoded.
  void raw_text(const Tag& tag) {
    // The element has to be the current node already. It is popped again before this returns, so
    // the stack is then as it was before the element was inserted.
    const std::string_view name = tag.kind == Kind::kScript ? "script" : tag.kind == Kind::kStyle ? "style" : "title";
    const std::size_t begin = m_pos;
    std::size_t at = begin;
    for (;;) {
      const char* lt = static_cast<const char*>(std::memchr(m_s + at, '<', m_n - at));
      if (lt == nullptr) decline();
      at = static_cast<std::size_t>(lt - m_s);
      if (at + 2 + name.size() < m_n && m_s[at + 1] == '/' && ascii_iequals({m_s + at + 2, name.size()}, name)) {
        const char after = m_s[at + 2 + name.size()];
        if (after == '>') break;
        // "</script >" and "</script/" would also end the contents in a browser but are not
        // handled here. A longer name such as "</scripts>" is plain content.
        if (is_space(after) || after == '/') decline();
      }
      ++at;
    }
    const std::string_view content(m_s + begin, at - begin);
    // This opener switches a browser's script tokenizer into states where a "</script>" need not
    // end the element, so the end found above could be the wrong one.
    if (tag.kind == Kind::kScript && content.find("<!--") != std::string_view::npos) decline();
    if (tag.kind == Kind::kTitle && content.find('&') != std::string_view::npos) {
      m_decoded.resize(content.size());
      char* out = decode_references(content.data(), content.data() + content.size(), m_decoded.data(), false);
      insert_text(m_decoded.data(), static_cast<std::size_t>(out - m_decoded.data()), begin, at);
    } else {
      insert_text(content.data(), content.size(), begin, at);
    }
    flush_text();
    Tag close;
    close.offset = at;
    // Past "</", the name and '>': for title that is 3 + 5 = 8 bytes.
    m_pos = at + 3 + name.size();
    close.source = {m_s + at, m_pos - at};
    pop_by(close);
  }

  // ---- tree construction --------------------------------------------------------------------------

  void start(const Tag& tag) {
    // `return` means the tag was used; `continue` restarts the loop and offers it to the mode just
    // entered. A "<p>" that opens the text passes five modes before start_in_body inserts it.
    for (;;) {
      switch (m_mode) {
        case Mode::kInitial:
        case Mode::kBeforeHtml:
          // An html tag without a doctype first goes through kInitial, which sets quirks mode, and
          // matches here on the next round.
          if (m_mode == Mode::kBeforeHtml && tag.kind == Kind::kHtml) {
            m_html = insert(&tag);
            m_mode = Mode::kBeforeHead;
            return;
          }
          anything_else_before_body();
          continue;
        case Mode::kBeforeHead:
          if (tag.kind == Kind::kHtml) decline();
          if (tag.kind == Kind::kHead) {
            insert(&tag);
            m_mode = Mode::kInHead;
            return;
          }
          anything_else_before_body();
          continue;
        case Mode::kInHead:
          switch (tag.kind) {
            case Kind::kHeadVoid: insert_void(tag); return;
            case Kind::kScript:
            case Kind::kStyle:
            case Kind::kTitle:
              insert(&tag);
              raw_text(tag);
              return;
            // An unsupported tag such as noscript could belong to the head, so it must not be
            // taken for the start of the body.
            case Kind::kHtml:
            case Kind::kHead:
            case Kind::kUnsupported: decline();
            default: anything_else_before_body(); continue;
          }
        case Mode::kAfterHead:
          switch (tag.kind) {
            case Kind::kBody:
              insert(&tag);
              m_mode = Mode::kInBody;
              return;
            // The standard puts link, script and the like back into the head when they follow its
            // end tag; that reopening is not reproduced.
            case Kind::kHtml:
            case Kind::kHead:
            case Kind::kHeadVoid:
            case Kind::kScript:
            case Kind::kStyle:
            case Kind::kTitle:
            case Kind::kUnsupported: decline();
            default: anything_else_before_body(); continue;
          }
        case Mode::kInBody: return start_in_body(tag);
        case Mode::kInTable:
          if (open_table_child(tag, Kind::kTable, Kind::kSection, Mode::kInTableBody)) return;
          if (tag.kind != Kind::kRow || !current_is(Kind::kTable)) decline();
          // A tr directly in a table gets the tbody that HTML implies; the next round then opens
          // the row inside it.
          insert(nullptr, GUMBO_TAG_TBODY);
          m_mode = Mode::kInTableBody;
          continue;
        case Mode::kInTableBody:
          if (open_table_child(tag, Kind::kSection, Kind::kRow, Mode::kInRow)) return;
          if (tag.kind != Kind::kSection) decline();
          close_table_level(Kind::kSection, Mode::kInTable);
          continue;
        case Mode::kInRow:
          if (open_table_child(tag, Kind::kRow, Kind::kCell, Mode::kInCell)) return;
          // A new tr closes the open one. A new section closes the row here, the old section on
          // the next round, and opens in kInTable after that.
          if (tag.kind != Kind::kRow && tag.kind != Kind::kSection) decline();
          close_table_level(Kind::kRow, Mode::kInTableBody);
          continue;
        case Mode::kInCell:
          if (tag.kind == Kind::kCell || tag.kind == Kind::kRow || tag.kind == Kind::kSection) {
            // In "<td>a<td>b" the first cell is closed here and the second opened on the next
            // round, in kInRow.
            close_cell();
            continue;
          }
          return start_in_body(tag);
        case Mode::kAfterBody:
        case Mode::kAfterAfterBody: decline();
      }
    }
  }

  // A start tag of kind `child` in a table mode whose current node must be of kind `parent`: opens
  // the element and enters `inner`. False when the tag is of another kind.
  bool open_table_child(const Tag& tag, Kind parent, Kind child, Mode inner) {
    if (tag.kind != child) return false;
    if (!current_is(parent)) decline();
    insert(&tag);
    m_mode = inner;
    return true;
  }

  // Closes the current node, which must be of kind `parent`, by an implied end tag and returns to
  // the enclosing table mode `outer`.
  void close_table_level(Kind parent, Mode outer) {
    if (!current_is(parent)) decline();
    pop_implied();
    m_mode = outer;
  }

  // Closes the open td or th (the plain case: only p, li, dd, dt above it).
  void close_cell() {
    GumboTag cell = GUMBO_TAG_LAST;
    // Finds out whether a td or a th is open, as close_implied_down_to has to be told which tag to
    // look for.
    for (std::size_t i = m_stack.size(); i-- > 0;) {
      const Kind kind = kind_of(m_stack[i]);
      if (kind == Kind::kCell) {
        cell = tag_of(m_stack[i]);
        break;
      }
      if (!ends_implied(kind)) break;
    }
    if (cell == GUMBO_TAG_LAST) decline();
    close_implied_down_to(cell);
    pop_implied();
    m_mode = Mode::kInRow;
  }

  // Looks through the whole stack, table and cell boundaries included. start_in_body uses it to
  // decline where the standard's list of active formatting elements would start to alter the tree.
  std::size_t open_count(GumboTag tag) const {
    std::size_t count = 0;
    for (const GumboNode* n : m_stack) count += tag_of(n) == tag;
    return count;
  }

  // Serves kInBody and kInCell alike. The mode changes only for a table; other elements leave it
  // as it is.
  void start_in_body(const Tag& tag) {
    switch (tag.kind) {
      case Kind::kOrdinary: insert(&tag); return;
      case Kind::kFormatting:
        // Formatting elements stay nested, so the list of active formatting elements is always the
        // open ones and reconstructing it never inserts anything.
        if ((tag.tag == GUMBO_TAG_A && open_count(GUMBO_TAG_A) > 0) || open_count(tag.tag) >= 3) decline();
        insert(&tag);
        return;
      case Kind::kBlock:
      case Kind::kParagraph:
        close_p_in_button_scope();
        insert(&tag);
        return;
      case Kind::kHeading:
        close_p_in_button_scope();
        // The standard would close the outer heading first. A heading deeper inside another one,
        // as in a span, is let through.
        if (current_is(Kind::kHeading)) decline();
        insert(&tag);
        return;
      case Kind::kListItem:
      case Kind::kDefinition:
        // The order matters: for "<li><p>x<li>" this pops the p together with its item, so the
        // next call looks only at what remains open around them.
        close_list_item(tag);
        close_p_in_button_scope();
        insert(&tag);
        return;
      case Kind::kVoid:
      case Kind::kHeadVoid: insert_void(tag); return;
      case Kind::kRule:
        close_p_in_button_scope();
        insert_void(tag);
        return;
      case Kind::kScript:
      case Kind::kStyle:
      case Kind::kTitle:
        insert(&tag);
        raw_text(tag);
        return;
      case Kind::kTable:
        // In quirks mode the table stays inside the open p.
        if (m_document->v.document.doc_type_quirks_mode != GUMBO_DOCTYPE_QUIRKS) close_p_in_button_scope();
        insert(&tag);
        m_mode = Mode::kInTable;
        return;
      default: decline();
    }
  }

  // The li / dd / dt loop of the in-body start tag: closes an open item of the same family when
  // the way down to it passes only p, address and div elements and elements that are not special.
  void close_list_item(const Tag& tag) {
    for (std::size_t i = m_stack.size(); i-- > 0;) {
      const GumboNode* node = m_stack[i];
      const Kind kind = kind_of(node);
      // li closes only li, while dd and dt close each other.
      const bool same = tag.kind == Kind::kListItem ? kind == Kind::kListItem : kind == Kind::kDefinition;
      if (same) {
        close_implied_down_to(tag_of(node), tag_of(node));
        // Only the item itself may be left above; anything else was a misnested element.
        if (current() != node) decline();
        pop_implied();
        return;
      }
      const GumboTag t = tag_of(node);
      // gumbo's "special" elements are those of its time: <main> is not among them, so an item
      // inside a <main> reaches the item around it (and declines below, as a misnesting).
      const bool special = kind != Kind::kOrdinary && kind != Kind::kFormatting && t != GUMBO_TAG_MAIN;
      // The walk ends at a list or other container, so for an li in a nested ul it stops at that
      // ul and the outer li stays open.
      if (special && t != GUMBO_TAG_ADDRESS && t != GUMBO_TAG_DIV && t != GUMBO_TAG_P) return;
    }
  }

  void end(const Tag& tag) {
    for (;;) {
      switch (m_mode) {
        case Mode::kInHead:
          // The end tags of script, style and title never arrive here, since raw_text consumes
          // them together with the contents.
          if (tag.kind != Kind::kHead) decline();
          pop_by(tag);
          m_mode = Mode::kAfterHead;
          return;
        case Mode::kInBody: return end_in_body(tag);
        case Mode::kInTable:
          if (tag.kind != Kind::kTable || !current_is(Kind::kTable)) decline();
          pop_by(tag);
          // Has to follow the pop: the new mode is read from the elements still open around the
          // table.
          reset_mode();
          return;
        case Mode::kInTableBody:
          if (tag.kind == Kind::kSection && current_matches(tag)) {
            pop_by(tag);
            m_mode = Mode::kInTable;
            return;
          }
          if (tag.kind != Kind::kTable) decline();
          close_table_level(Kind::kSection, Mode::kInTable);
          continue;
        case Mode::kInRow:
          if (!current_is(Kind::kRow)) decline();
          if (tag.kind == Kind::kRow) {
            pop_by(tag);
            m_mode = Mode::kInTableBody;
            return;
          }
          // The element below the row is its section. In a row of a tbody, an end tag for thead
          // declines; one for table closes the row here and the section on the next round.
          if (tag.kind != Kind::kTable && (tag.kind != Kind::kSection || tag_of(m_stack[m_stack.size() - 2]) != tag.tag)) {
            decline();
          }
          close_table_level(Kind::kRow, Mode::kInTableBody);
          continue;
        case Mode::kInCell:
          if (tag.kind == Kind::kCell) {
            // With a th open, an end tag for td finds no td directly below the implied ones and
            // declines.
            close_implied_down_to(tag.tag);
            pop_by(tag);
            m_mode = Mode::kInRow;
            return;
          }
          if (tag.kind == Kind::kTable || tag.kind == Kind::kSection || tag.kind == Kind::kRow) {
            // Checked before anything is closed. A table's end tag inside a cell then closes the
            // cell, the row, the section and the table, one level per round.
            if (!in_scope(tag.tag, false, true)) decline();
            close_cell();
            continue;
          }
          return end_in_body(tag);
        case Mode::kAfterBody:
          if (tag.kind != Kind::kHtml) decline();
          m_mode = Mode::kAfterAfterBody;
          return;
        default: decline();
      }
    }
  }

  void end_in_body(const Tag& tag) {
    switch (tag.kind) {
      case Kind::kBody:
      case Kind::kHtml:
        // Only a body without open elements inside it.
        if (m_stack.size() != 2 || tag_of(current()) != GUMBO_TAG_BODY) decline();
        // Neither element is popped. Trailing white space still finds the body as current node,
        // and end_of_file closes both, so they carry the implicit end tag flag even when their end
        // tags are written.
        m_mode = tag.kind == Kind::kBody ? Mode::kAfterBody : Mode::kAfterAfterBody;
        return;
      case Kind::kBlock:
      case Kind::kHeading:
        // The end tag has to name the open element itself: one for h2 does not close an h1, though
        // the standard would let it.
        close_implied_down_to(tag.tag);
        pop_by(tag);
        return;
      case Kind::kParagraph:
        // With no p open this declines; the standard would create an empty p.
        close_implied_down_to(GUMBO_TAG_P, GUMBO_TAG_P);
        pop_by(tag);
        return;
      case Kind::kListItem:
        // The scope check stops at the nearest ul or ol, so an end tag inside a nested list cannot
        // reach an item of the list around it.
        if (!in_scope(GUMBO_TAG_LI, true, false)) decline();
        close_implied_down_to(GUMBO_TAG_LI, GUMBO_TAG_LI);
        pop_by(tag);
        return;
      case Kind::kDefinition:
        if (!in_scope(tag.tag, false, false)) decline();
        close_implied_down_to(tag.tag, tag.tag);
        pop_by(tag);
        return;
      case Kind::kFormatting:
      case Kind::kOrdinary:
        // Overlapping elements decline: with an i open inside a b, the end tag for b does not
        // match the current node.
        if (!current_matches(tag)) decline();
        pop_by(tag);
        return;
      default: decline();
    }
  }

  // The insertion mode after a table closed, from the open elements.
  void reset_mode() {
    static constexpr std::pair<Kind, Mode> kModeOf[] = {{Kind::kCell, Mode::kInCell},
                                                        {Kind::kRow, Mode::kInRow},
                                                        {Kind::kSection, Mode::kInTableBody},
                                                        {Kind::kTable, Mode::kInTable},
                                                        {Kind::kBody, Mode::kInBody}};
    // Searches from the innermost element outwards and passes over kinds that are not in the
    // table. For a table in a div in a td, the div is skipped and the td gives kInCell.
    for (std::size_t i = m_stack.size(); i-- > 0;) {
      const Kind kind = kind_of(m_stack[i]);
      if (kind == Kind::kHtml || kind == Kind::kHead) decline();
      for (const auto& [k, mode] : kModeOf) {
        if (k == kind) {
          m_mode = mode;
          return;
        }
      }
    }
    decline();
  }

  void end_of_file() {
    for (;;) {
      switch (m_mode) {
        case Mode::kInitial:
        case Mode::kBeforeHtml:
        case Mode::kBeforeHead:
        case Mode::kInHead:
        case Mode::kAfterHead: anything_else_before_body(); continue;
        default:
          // The input may end with elements still open, even inside a table. They are closed from
          // the innermost outwards, each with the end of the text as its end position.
          flush_text();
          while (!m_stack.empty()) pop_implied();
          return;
      }
    }
  }

  // The input, not owned; tree nodes keep pointers into it.
  const char* m_s;
  std::size_t m_n;
  // The next unread byte. While a tag is being handled it is already past the tag's '>'; while a
  // text run is being handled it is still at the run's start.
  std::size_t m_pos = 0;
  ArenaAllocate m_allocate;
  void* m_arena;
  const KindTable& m_kinds;
  Mode m_mode = Mode::kInitial;
  GumboNode* m_document = nullptr;
  GumboNode* m_html = nullptr;
  // The open elements, html at the bottom and the current node last. Empty before html is inserted
  // and again once end_of_file has run.
  std::vector<GumboNode*> m_stack;
  // The attributes of the start tag being read, in source order. The vector is reused; what it
  // points to lives in the arena.
  std::vector<GumboAttribute*> m_attributes;
  // The text node being gathered: its parent, characters and source range.
  GumboNode* m_text_parent = nullptr;
  std::string m_text;
  std::size_t m_text_begin = 0;
  std::size_t m_text_end = 0;
  std::string m_decoded;  // scratch for a run of text with references
  // Recently looked-up tag names (lower case, zero-padded) and their tags.
  struct TagMemo {
    char name[16] = {};
    std::size_t size = 0;  // 0: empty slot (a tag name is never empty)
    GumboTag tag = GUMBO_TAG_UNKNOWN;
  };
  std::array<TagMemo, 64> m_tag_memo{};
};

}  // namespace

// Only Decline turns into an empty result; other exceptions, such as a failed allocation in the
// parser's own vectors, reach the caller. After a decline, the nodes built so far remain in the
// arena for its owner to release. A returned tree is valid only while both `text` and the arena's
// memory are.
std::optional<FastTree> fast_parse_html(std::string_view text, ArenaAllocate allocate, void* arena) {
  try {
    FastParser parser(text, allocate, arena);
    return parser.run();
  } catch (const Decline&) {
    return std::nullopt;
  }
}

}  // namespace zentrova::extract
