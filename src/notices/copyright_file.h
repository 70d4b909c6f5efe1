#pragma once
// Licence and holders of a Debian package, read from its /usr/share/doc/<package>/copyright file.
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::notices {

struct CopyrightInfo {
  std::string license;               // a licence expression ("Expat", "LGPL-2.1+ or GPL-2+"), or empty
  std::vector<std::string> holders;  // as written, one entry per holder line, without duplicates
  bool machine_readable = false;     // the file is in the machine-readable (DEP-5) format
};

// Reads a copyright file. A machine-readable file (its first paragraph has a "Format:" field) gives
// the licence and holders of its "Files: *" paragraph, or of its first "Files:" paragraph when none
// covers every file: the licence is the first line of "License:", the holders the lines of
// "Copyright:". Any other file is read on a best effort: the licence names it mentions (GNU licences,
// Apache, MIT, BSD, public domain) joined by " AND ", the holders its lines that begin "Copyright"
// followed by a year or "(C)". Never fails; what cannot be found stays empty.
CopyrightInfo parse_copyright_file(std::string_view text);

}  // namespace zentrova::notices
