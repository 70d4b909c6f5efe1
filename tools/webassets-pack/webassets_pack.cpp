// webassets-pack: packs every file of a folder into the program's embedded file table.
//
//   webassets-pack [--quality Q] <input-folder> <blob-out> <source-out>
//
// Writes <blob-out>, all files' Brotli streams one after the other (in path order), and <source-out>,
// a C++ source that defines webassets::packed_table(): each file's path ("/" + its path inside the
// folder, "/" between folders), offset and length of its stream, decompressed size, and the perfect
// hash of the paths (src/webassets/perfect_hash.h). The source pulls the blob into read-only data with
// the assembler's .incbin, naming it by its file name only: compile it with the blob's folder on the
// assembler's include path (-Wa,-I<folder>); the assembly fails when the file it finds under that name
// is not of the blob's size.
//
// The output depends only on the files' relative paths and bytes and on the blob's file name: the
// same input gives the same bytes. Input that cannot be packed (a missing or empty folder, a file that
// cannot be read, anything but files and folders, a name no request could reach, more than 4 GiB) ends
// the tool with one line "webassets-pack: <reason>" on standard error and status 1, and both outputs
// as they were. Both outputs are replaced by rename once complete.
#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webassets/perfect_hash.h"

namespace fs = std::filesystem;
using zentrova::webassets::build_perfect_hash;

namespace {

struct Failure {
  std::string text;
};

struct InputFile {
  std::string path;  // "/" + relative path
  fs::path source;
  std::string bytes;
  std::size_t size = 0;
  std::string stream;
  std::uint32_t offset = 0;
};

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string read_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure{"cannot read " + quoted(p) + ": " + std::strerror(errno)};
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw Failure{"cannot read " + quoted(p) + ": " + std::strerror(e)};
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A request path has its query and fragment removed before lookup, so a name holding '?' or '#' could
// never be served; control characters and bytes that are not UTF-8 never arrive in one either.
void check_name(const std::string& path, const fs::path& source) {
  if (!valid_utf8(path)) throw Failure{"file name is not UTF-8: " + quoted(source)};
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) throw Failure{"file name holds a control character: " + quoted(source)};
    if (c == '?' || c == '#') throw Failure{"file name holds '" + std::string(1, c) + "': " + quoted(source)};
  }
}

std::vector<InputFile> collect(const fs::path& root) {
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  if (ec || !fs::is_directory(root_status)) throw Failure{"input folder not found: " + quoted(root)};

  std::vector<InputFile> files;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) throw Failure{"cannot list " + quoted(root) + ": " + ec.message()};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw Failure{"cannot list " + quoted(root) + ": " + ec.message()};
    const fs::path& p = it->path();
    const auto link_status = it->symlink_status(ec);
    if (ec) throw Failure{"cannot read " + quoted(p) + ": " + ec.message()};
    if (fs::is_directory(link_status)) continue;
    // A link to a file packs the file's bytes; a dangling link fails to read below.
    std::error_code target_ec;
    const auto target_status = fs::status(p, target_ec);
    if (!target_ec && fs::is_directory(target_status)) throw Failure{"link to a folder is not packed: " + quoted(p)};
    if (!target_ec && fs::exists(target_status) && !fs::is_regular_file(target_status))
      throw Failure{"not a regular file: " + quoted(p)};

    InputFile f;
    f.path = "/" + p.lexically_relative(root).generic_string();
    f.source = p;
    check_name(f.path, p);
    f.bytes = read_file(p);
    files.push_back(std::move(f));
  }
  if (ec) throw Failure{"cannot list " + quoted(root) + ": " + ec.message()};
  if (files.empty()) throw Failure{"no files to pack in " + quoted(root)};
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
  return files;
}

std::string compress(const InputFile& f, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(f.bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // the bound answers 0 for inputs too large to bound
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, f.bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(f.bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw Failure{"cannot compress " + quoted(f.source)};
  out.resize(size);
  return out;
}

// A C++ string literal with the same bytes: printable ASCII as itself, everything else octal.
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    }
  }
  return out + "\"";
}

std::string generate_source(const std::vector<InputFile>& files, const zentrova::webassets::PerfectHash& hash,
                            std::uint64_t blob_size, const std::string& blob_name) {
  std::vector<const InputFile*> by_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[hash.slot_of_key[i]] = &files[i];

  std::string s;
  s += "// Generated by webassets-pack; do not edit. The embedded interface files.\n";
  s += "#include <cstdint>\n\n#include \"webassets/packed_table.h\"\n\n";
  s += "__asm__(\n";
  s += "    \".pushsection .rodata.zentrova_webassets,\\\"a\\\",@progbits\\n\"\n";
  s += "    \".balign 16\\n\"\n";
  s += "    \".globl zentrova_webassets_blob\\n\"\n";
  s += "    \".hidden zentrova_webassets_blob\\n\"\n";
  s += "    \".type zentrova_webassets_blob, @object\\n\"\n";
  s += "    \"zentrova_webassets_blob:\\n\"\n";
  s += "    \".incbin \\\"" + blob_name + "\\\"\\n\"\n";
  // The assembler looks for the blob in its working folder before its include path: a stray file of
  // that name must fail the build rather than be embedded. (GNU as only: clang's integrated assembler
  // cannot evaluate a size within the section it is still laying out.)
  s += "#if !defined(__clang__)\n";
  s += "    \".if . - zentrova_webassets_blob - " + std::to_string(blob_size) + "\\n\"\n";
  s += "    \".error \\\"" + blob_name + " is not the blob this table was packed with (" + std::to_string(blob_size) +
       " bytes)\\\"\\n\"\n";
  s += "    \".endif\\n\"\n";
  s += "#endif\n";
  s += "    \".size zentrova_webassets_blob, .-zentrova_webassets_blob\\n\"\n";
  s += "    \".popsection\\n\");\n\n";
  s += "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char zentrova_webassets_blob[];\n\n";
  s += "namespace zentrova::webassets {\nnamespace {\n\n";
  s += "constexpr PackedFile kSlots[] = {\n";
  for (const InputFile* f : by_slot) {
    s += "    {" + cpp_literal(f->path) + ", " + std::to_string(f->offset) + "u, " + std::to_string(f->stream.size()) +
         "u, " + std::to_string(f->size) + "u},\n";
  }
  s += "};\n\n";
  s += "constexpr std::uint32_t kDisplacements[] = {";
  for (std::size_t i = 0; i < hash.displacements.size(); ++i) {
    s += (i % 12 == 0 ? "\n    " : " ") + std::to_string(hash.displacements[i]) + "u,";
  }
  s += "\n};\n\n";
  s += "const PackedTable kTable{zentrova_webassets_blob, " + std::to_string(blob_size) + "u, " + std::to_string(hash.seed) +
       "ull, kSlots, " + std::to_string(files.size()) + "u, kDisplacements, " + std::to_string(hash.displacements.size()) +
       "u};\n\n";
  s += "}  // namespace\n\nconst PackedTable& packed_table() { return kTable; }\n\n}  // namespace zentrova::webassets\n";
  return s;
}

// Writes `bytes` to a temporary file beside `target`, syncs it and renames it over the target.
void write_replacing(const fs::path& target, const std::string& bytes) {
  const fs::path tmp = target.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure{"cannot write " + quoted(tmp) + ": " + std::strerror(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw Failure{"cannot write " + quoted(tmp) + ": " + std::strerror(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw Failure{"cannot write " + quoted(tmp) + ": " + std::strerror(e)};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw Failure{"cannot replace " + quoted(target) + ": " + std::strerror(e)};
  }
}

void pack(const fs::path& input, const fs::path& blob_out, const fs::path& source_out, int quality) {
  std::vector<InputFile> files = collect(input);

  std::string blob;
  for (InputFile& f : files) {
    if (f.bytes.size() > std::numeric_limits<std::uint32_t>::max())
      throw Failure{"file larger than 4 GiB: " + quoted(f.source)};
    f.stream = compress(f, quality);
    if (blob.size() + f.stream.size() > std::numeric_limits<std::uint32_t>::max())
      throw Failure{"packed files exceed 4 GiB in " + quoted(input)};
    f.offset = static_cast<std::uint32_t>(blob.size());
    blob += f.stream;
    f.size = f.bytes.size();
    std::string().swap(f.bytes);
  }

  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const InputFile& f : files) keys.emplace_back(f.path);
  const auto hash = build_perfect_hash(keys);
  if (!hash) throw Failure{"cannot build the perfect hash of the paths in " + quoted(input)};

  const std::string source = generate_source(files, *hash, blob.size(), blob_out.filename().string());
  write_replacing(blob_out, blob);
  write_replacing(source_out, source);
}

int usage() {
  std::fprintf(stderr, "usage: webassets-pack [--quality 0-11] <input-folder> <blob-out> <source-out>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int quality = BROTLI_MAX_QUALITY;
  if (args.size() >= 2 && args[0] == "--quality") {
    const std::string& q = args[1];
    if (q.empty() || q.size() > 2 || !std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return usage();
    quality = std::stoi(q);
    if (quality > BROTLI_MAX_QUALITY) return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) return usage();
  try {
    pack(args[0], args[1], args[2], quality);
  } catch (const Failure& f) {
    std::fprintf(stderr, "webassets-pack: %s\n", f.text.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "webassets-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
