#pragma once
// A fast HTML parser for the common, well-formed shape of quote pages. It builds the same tree the
// HTML5 tree builder (gumbo) builds, in gumbo's own structs, but only for inputs whose tree it can
// build with certainty; for anything else it declines and the caller parses with gumbo.
//
// Accepted (everything else declines):
// - valid UTF-8 without NUL, CR, other C0/C1 controls, noncharacters or a byte order mark;
// - an optional "<!DOCTYPE html>" (any letter case) at the start, after white space and comments
//   only; without it the document is in quirks mode;
// - start tags with names of ASCII letters, digits and '-', attributes (double-, single- or unquoted
//   values, or none), no duplicate attribute, "/>" only on void elements; end tags without
//   attributes; comments "<!--...-->" without the odd forms ("<!-->", "<!--->", "--!>", "<!"
//   inside, "--" not followed by '>');
// - character references: decimal and hexadecimal with ';' (U+0021 and above, no DEL, C1,
//   surrogate or noncharacter), a small set of named ones with ';', and '&' that starts no reference;
// - <script> (without "<!--"), <style> and <title> contents, closed by their plain end tag;
// - html/head/body (each once, explicit or implied), link, meta, the block elements, headings,
//   p, li, dd, dt, void elements, formatting elements properly nested, phrasing and unknown
//   elements, and tables made of table, tbody/thead/tfoot, tr, td, th (tbody implied before tr);
// - implied end tags of p, li, dd, dt, tr, td, th, tbody where the algorithm is a plain pop;
//   white space and comments before <html>, around <head>, after </body> and </html>;
// - at most 400 open elements.
//
// Attribute and node source positions carry the byte offset only (line and column are 0).
#include <gumbo.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace zentrova::extract {

// Memory for the tree: returns `size` bytes aligned for any struct; never fails (or throws). The
// memory must live as long as the tree; nothing is freed one by one.
using ArenaAllocate = void* (*)(void* arena, std::size_t size);

struct FastTree {
  GumboNode* document = nullptr;
  GumboNode* root = nullptr;  // the <html> element
};

// The tree of `text`, or nothing when the input lies outside the accepted subset. The tree points
// into `text` (original tags and texts), which must outlive it. Memory taken before a refusal stays
// in the arena unused.
[[nodiscard]] std::optional<FastTree> fast_parse_html(std::string_view text, ArenaAllocate allocate, void* arena);

}  // namespace zentrova::extract
