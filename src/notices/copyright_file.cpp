#include "notices/copyright_file.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "base/ascii.h"

namespace zentrova::notices {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The views point into `text`, which must outlive them. Blank lines inside the text are kept
// because they separate paragraphs, but a final newline adds no extra line: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One field of a paragraph: its first line (after "Name:") and its continuation lines, trimmed.
struct Field {
  std::string name;  // lower case
  std::vector<std::string> lines;
};
using Paragraph = std::vector<Field>;

// Each field gets one entry from its own line, possibly empty, before continuation lines are
// added. Readers rely on this when they take lines.front() without a check. Runs of blank lines
// produce no empty paragraphs.
std::vector<Paragraph> paragraphs(std::string_view text) {
  std::vector<Paragraph> out;
  Paragraph current;
  for (auto line : split_lines(text)) {
    if (trim(line).empty()) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from vector has unspecified contents, so it is emptied before the next paragraph.
      current.clear();
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      // A continuation line with no field before it has nothing to join and is dropped.
      if (current.empty()) continue;
      auto body = trim(line);
      // A lone full stop stands for an empty line inside a field.
      current.back().lines.emplace_back(body == "." ? std::string_view() : body);
      continue;
    }
    // Only the first colon separates, so "Comment: see a:b" gives the name "comment" and the value
    // "see a:b".
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    Field field{ascii_lower(trim(line.substr(0, colon))), {}};
    field.lines.emplace_back(trim(line.substr(colon + 1)));
    current.push_back(std::move(field));
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Expects `name` in lower case, as stored names are. The first match wins, and the pointer lasts
// only as long as the paragraph is unchanged.
const Field* find_field(const Paragraph& p, std::string_view name) {
  auto it = std::find_if(p.begin(), p.end(), [&](const Field& f) { return f.name == name; });
  return it == p.end() ? nullptr : &*it;
}

void add_holder(std::vector<std::string>& holders, std::string_view holder) {
  holder = trim(holder);
  if (holder.empty()) return;
  if (std::find(holders.begin(), holders.end(), holder) == holders.end()) holders.emplace_back(holder);
}

CopyrightInfo read_machine_readable(const std::vector<Paragraph>& paras) {
  const Paragraph* chosen = nullptr;
  for (const auto& p : paras) {
    const Field* files = find_field(p, "files");
    if (!files) continue;
    if (!chosen) chosen = &p;
    const auto& first = files->lines.front();
    // A first line of "*" or "* debian/x" is taken as covering everything and ends the search;
    // "*.c" is not, and leaves the first "Files:" paragraph chosen.
    if (first == "*" || first.starts_with("* ")) {
      chosen = &p;
      break;
    }
  }
  CopyrightInfo info;
  info.machine_readable = true;
  if (!chosen) return info;
  if (const Field* license = find_field(*chosen, "license")) info.license = license->lines.front();
  if (const Field* copyright = find_field(*chosen, "copyright")) {
    for (const auto& line : copyright->lines) add_holder(info.holders, line);
  }
  return info;
}

bool begins_copyright_line(std::string_view line) {
  line = trim(line);
  // The prefix test also ensures that the line has at least nine characters, without which
  // substr(9) could throw.
  if (!ascii_lower(line.substr(0, 9)).starts_with("copyright")) return false;
  auto rest = trim(line.substr(9));
  if (rest.starts_with(":")) rest = trim(rest.substr(1));
  return rest.starts_with("(C)") || rest.starts_with("(c)") || rest.starts_with("\xC2\xA9") ||
         (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())));
}

CopyrightInfo read_free_form(std::string_view text) {
  CopyrightInfo info;
  // Licence names may be wrapped across lines: match on the text with white space runs as one blank.
  std::string lower;
  for (char c : ascii_lower(text)) {
    const bool blank = std::isspace(static_cast<unsigned char>(c));
    if (blank && !lower.empty() && lower.back() == ' ') continue;
    lower += blank ? ' ' : c;
  }
  struct Mention {
    std::string_view phrase;  // lower case
    std::string_view name;
  };
  // "gnu general public license" does not occur inside the lesser or library phrases, so an LGPL
  // text alone does not also count as GPL. Names come out in table order, not text order: a text
  // naming both gives "LGPL AND GPL".
  static constexpr Mention kMentions[] = {
      {"gnu lesser general public license", "LGPL"},
      {"gnu library general public license", "LGPL"},
      {"gnu general public license", "GPL"},
      {"runtime library exception", "GCC-exception"},
      {"apache license", "Apache-2.0"},
      {"permission is hereby granted, free of charge", "MIT"},
      {"redistribution and use in source and binary forms", "BSD"},
      {"public domain", "public-domain"},
  };
  std::vector<std::string_view> names;
  for (const auto& m : kMentions) {
    if (lower.find(m.phrase) != std::string::npos && std::find(names.begin(), names.end(), m.name) == names.end()) {
      names.push_back(m.name);
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) info.license += " AND ";
    info.license += names[i];
  }
  // Goes back to the original text, since the lowered copy has lost letter case and line breaks.
  for (auto line : split_lines(text)) {
    if (begins_copyright_line(line)) add_holder(info.holders, line);
  }
  return info;
}

}  // namespace

CopyrightInfo parse_copyright_file(std::string_view text) {
  auto paras = paragraphs(text);
  if (!paras.empty() && find_field(paras.front(), "format")) return read_machine_readable(paras);
  return read_free_form(text);
}

}  // namespace zentrova::notices
