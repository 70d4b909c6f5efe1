#pragma once
// A text form of an HTML tree in gumbo's structs, for comparing the trees of two parsers: everything
// the selector matcher and element_text can see. Header-only: the fuzz targets use it too.
#include <gumbo.h>

#include <string>
#include <string_view>

namespace zentrova::extract::testing {

inline const GumboVector* child_list(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT) return &n->v.element.children;
  return nullptr;
}

// Everything the selector matcher and element_text can see of a tree, one node per line: node
// kinds, tags, namespaces, the written names of unknown elements, attributes in order, texts, child
// order and the document's doctype and quirks mode. Also checks that every child points back at
// its parent and knows its index.
inline void describe(const GumboNode* n, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  switch (n->type) {
    case GUMBO_NODE_DOCUMENT: {
      const GumboDocument& d = n->v.document;
      out += "#document doctype=" + std::to_string(d.has_doctype) + " name=" + d.name + " public=" + d.public_identifier +
             " system=" + d.system_identifier + " quirks=" + std::to_string(static_cast<int>(d.doc_type_quirks_mode));
      break;
    }
    case GUMBO_NODE_ELEMENT: {
      const GumboElement& e = n->v.element;
      out += "<" + std::to_string(static_cast<int>(e.tag_namespace)) + ":" + gumbo_normalized_tagname(e.tag);
      if (e.tag == GUMBO_TAG_UNKNOWN) {
        std::string written(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
        std::size_t end = 1;
        while (end < written.size() && written[end] != ' ' && written[end] != '/' && written[end] != '>' &&
               written[end] != '\t' && written[end] != '\n' && written[end] != '\f') {
          ++end;
        }
        std::string name = written.substr(1, end - 1);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out += "?" + name;
      }
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        out += " " + std::to_string(static_cast<int>(a->attr_namespace)) + ":" + a->name + "=\"" + a->value + "\"";
      }
      out += ">";
      break;
    }
    case GUMBO_NODE_TEXT: out += "text \"" + std::string(n->v.text.text) + "\""; break;
    case GUMBO_NODE_WHITESPACE: out += "white \"" + std::string(n->v.text.text) + "\""; break;
    case GUMBO_NODE_COMMENT: out += "comment \"" + std::string(n->v.text.text) + "\""; break;
    default: out += "node type " + std::to_string(static_cast<int>(n->type)); break;
  }
  out += "\n";
  if (const GumboVector* children = child_list(n)) {
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->parent != n || child->index_within_parent != i) out += "!! broken parent link\n";
      describe(child, depth + 1, out);
    }
  }
}

inline std::string describe(const GumboNode* document) {
  std::string out;
  describe(document, 0, out);
  return out;
}

// Gumbo's tree, parsed with the options HtmlDocument uses.
inline std::string gumbo_tree(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string out = describe(output->document);
  gumbo_destroy_output(&options, output);
  return out;
}

}  // namespace zentrova::extract::testing
