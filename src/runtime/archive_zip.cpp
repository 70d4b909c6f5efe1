// ZIP extraction: a central-directory reader (ZIP64 included) and one decoder per compression method.
#include <bzlib.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/archive.h"
#include "runtime/archive_internal.h"

namespace zentrova::runtime {

namespace fs = std::filesystem;
using namespace archive_detail;

namespace {

// Unpacks a ZIP archive held whole in memory. The central directory is located from the end of the
// bytes and its records are read in order; each record leads, through a local header, to the
// entry's compressed data. decode_entry picks a decoder by method number, and the decoders push
// their output into a common ByteSink, behind which a FileSink counts, checksums and writes it.
// Sizes and the CRC come from the central record, and ranges are checked before the integer
// readers, which check nothing themselves, touch the bytes.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::string_view kUnsupportedMethod = "Compression method not supported";

// Little-endian: the bytes 50 4b read as 0x4b50. The casts to unsigned char keep bytes from 0x80
// up from being sign-extended. The caller must make sure that at + 2 lies within the view.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// One central directory record, with the ZIP64 values already put in place of the 32-bit ones. The
// name is raw, exactly as stored, and must be resolved before use as a path.
struct ZipEntry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_offset = 0;
};

// Offset and size are in bytes from the start of the archive. find_directory hands this out only
// after checking that the range lies inside the bytes.
struct ZipDirectory {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Searches backwards for the end record, which is 22 bytes plus a comment of at most 65535. In a
// file of 100000 bytes, positions 99978 down to 34443 are tried.
Result<ZipDirectory> find_directory(std::string_view b) {
  if (b.size() < 22) return fail("file too small to be a zip archive");
  const std::size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
  std::size_t eocd = std::string_view::npos;
  // Starts one past the last possible position because the body decrements first; that way
  // position 0 can be tested without the unsigned index wrapping.
  for (std::size_t at = b.size() - 22 + 1; at > lowest;) {
    --at;
    // The signature can also turn up inside a comment or in data, so the comment length must fit
    // in the file as well.
    if (u32(b, at) == 0x06054b50 && at + 22 + u16(b, at + 20) <= b.size()) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos) return fail("end of central directory not found");
  // The archive stores the size before the offset, while the struct has them the other way round;
  // hence 16 before 12.
  ZipDirectory dir{u16(b, eocd + 10), u32(b, eocd + 16), u32(b, eocd + 12)};
  if (u16(b, eocd + 4) != 0 || u16(b, eocd + 6) != 0) return fail("multi-disk archives are not supported");
  // A field filled with ones says that the real value is in the ZIP64 record.
  const bool wants64 = dir.count == 0xffff || dir.offset == 0xffffffff || dir.size == 0xffffffff;
  // The ZIP64 locator has 20 bytes and sits directly before the end record. When it is there its
  // record is used, even if no field above asked for it.
  if (eocd >= 20 && u32(b, eocd - 20) == 0x07064b50) {
    const std::uint64_t at = u64(b, eocd - 20 + 8);
    // The order of the tests matters: at must be within the file before it is subtracted, and 56
    // bytes must remain before the record is read.
    if (at > b.size() || b.size() - at < 56 || u32(b, static_cast<std::size_t>(at)) != 0x06064b50)
      return fail("invalid zip64 end of central directory");
    const std::size_t p = static_cast<std::size_t>(at);
    dir = ZipDirectory{u64(b, p + 32), u64(b, p + 48), u64(b, p + 40)};
    // The directory has to end before the ZIP64 record that describes it. Subtracting after the
    // first test avoids an overflowing sum of two 64-bit values.
    if (dir.offset > at || dir.size > at - dir.offset) return fail("central directory out of bounds");
  } else if (wants64) {
    return fail("zip64 end of central directory locator not found");
  } else if (dir.offset > eocd || dir.size > eocd - dir.offset) {
    return fail("central directory out of bounds");
  }
  // Each record takes at least 46 bytes, so the count cannot claim more than the directory holds.
  if (dir.count > dir.size / 46) return fail("central directory entry count out of bounds");
  return dir;
}

// Reads the record at `at` and moves `at` to the next one, on success only. The caller must pass
// at <= end, and the length check below keeps that true for the following call.
Result<ZipEntry> read_central_record(std::string_view b, std::size_t& at, std::size_t end) {
  if (end - at < 46 || u32(b, at) != 0x02014b50) return fail("invalid central directory record");
  ZipEntry e;
  e.made_by = u16(b, at + 4);
  e.flags = u16(b, at + 8);
  e.method = u16(b, at + 10);
  e.crc = u32(b, at + 16);
  e.compressed_size = u32(b, at + 20);
  e.size = u32(b, at + 24);
  const std::size_t name_len = u16(b, at + 28), extra_len = u16(b, at + 30), comment_len = u16(b, at + 32);
  e.external_attributes = u32(b, at + 38);
  e.local_offset = u32(b, at + 42);
  if (end - at - 46 < name_len + extra_len + comment_len) return fail("invalid central directory record");
  e.name.assign(b.substr(at + 46, name_len));
  std::string_view extra = b.substr(at + 46 + name_len, extra_len);
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra, 0), len = u16(extra, 2);
    // A field that claims more than is left ends the scan without an error; the fields read so far
    // still count.
    if (extra.size() - 4 < len) break;
    if (id == 0x0001) {
      std::string_view v = extra.substr(4, len);
      // The ZIP64 field holds values only for those members that are all ones, in the order size,
      // compressed size, offset. If only size and offset are, its first 8 bytes are the size and
      // the next 8 the offset. Too few bytes is an error.
      auto take = [&](std::uint64_t& field) -> bool {
        if (v.size() < 8) return false;
        field = u64(v, 0);
        v.remove_prefix(8);
        return true;
      };
      if ((e.size == 0xffffffff && !take(e.size)) || (e.compressed_size == 0xffffffff && !take(e.compressed_size)) ||
          (e.local_offset == 0xffffffff && !take(e.local_offset)))
        return fail("invalid zip64 extra field");
    }
    extra.remove_prefix(4 + len);
  }
  at += 46 + name_len + extra_len + comment_len;
  return e;
}

// The entry's compressed bytes, located through its local header.
Result<std::string_view> entry_data(std::string_view b, const ZipEntry& e) {
  if (e.local_offset > b.size() || b.size() - e.local_offset < 30) return fail("local header out of bounds");
  const std::size_t at = static_cast<std::size_t>(e.local_offset);
  if (u32(b, at) != 0x04034b50) return fail("invalid local file header");
  // Name and extra lengths are taken from the local header because they may differ from the
  // central ones. With the header at 100, a 5-byte name and no extra field, the data starts at
  // 135.
  const std::uint64_t start = e.local_offset + 30 + u16(b, at + 26) + u16(b, at + 28);
  if (start > b.size() || e.compressed_size > b.size() - start) return fail("entry data out of bounds");
  // The result is a view into the archive bytes, not a copy, so those must outlive it.
  return b.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(e.compressed_size));
}

Status inflate_raw(std::string_view in, const ByteSink& sink) {
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and trailer that a ZIP entry
  // does not have; 15 allows the largest window.
  if (inflateInit2(&z, -15) != Z_OK) return fail("failed to start inflater");
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
  std::vector<char> out(kChunk);
  std::size_t pos = 0;
  while (true) {
    if (z.avail_in == 0 && pos < in.size()) {
      // avail_in is 32 bits wide, so long input is handed over in slices of at most 1 GiB.
      const std::size_t part = std::min<std::size_t>(in.size() - pos, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      z.avail_in = static_cast<uInt>(part);
      pos += part;
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Sent before rc is examined, because the call that reports the end of the stream may also
    // have produced the last bytes.
    if (auto sent = sink(out.data(), out.size() - z.avail_out); !sent) return sent;
    if (rc == Z_STREAM_END) return {};
    // Z_BUF_ERROR alone only means that the call made no progress. It is damage just when no input
    // remains either; otherwise the next round supplies more.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && pos >= in.size()) return fail("truncated deflate stream");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(std::string("invalid deflate stream: ") + (z.msg ? z.msg : "error"));
  }
}

// Follows the same loop as inflate_raw, with libbz2 reading its own header from the data. Input
// after the end of the first bzip2 stream is not looked at.
Status bunzip(std::string_view in, const ByteSink& sink) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return fail("failed to start bzip2 decoder");
  std::unique_ptr<bz_stream, void (*)(bz_stream*)> guard(&s, [](bz_stream* p) { BZ2_bzDecompressEnd(p); });
  std::vector<char> out(kChunk);
  std::size_t pos = 0;
  while (true) {
    if (s.avail_in == 0 && pos < in.size()) {
      const std::size_t part = std::min<std::size_t>(in.size() - pos, 1u << 30);
      s.next_in = const_cast<char*>(in.data() + pos);
      s.avail_in = static_cast<unsigned>(part);
      pos += part;
    }
    s.next_out = out.data();
    s.avail_out = static_cast<unsigned>(out.size());
    const int rc = BZ2_bzDecompress(&s);
    const std::size_t produced = out.size() - s.avail_out;
    if (auto sent = sink(out.data(), produced); !sent) return sent;
    if (rc == BZ_STREAM_END) return {};
    if (rc != BZ_OK) return fail("invalid bzip2 stream");
    // libbz2 returns BZ_OK even when it starves, so a cut stream is recognised by a round that
    // yields nothing with no input left. Without this test the loop would not end.
    if (produced == 0 && s.avail_in == 0 && pos >= in.size()) return fail("truncated bzip2 stream");
  }
}

// Shared by unlzma and unxz, which set up the stream and stay responsible for lzma_end. `what`
// only names the format in error texts.
Status run_lzma(lzma_stream& s, std::string_view in, const ByteSink& sink, std::string_view what) {
  std::vector<char> out(kChunk);
  s.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  s.avail_in = in.size();
  while (true) {
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = out.size();
    // LZMA_FINISH is right from the first call because the whole input was given at once. The
    // output buffer is fresh in each round, so LZMA_BUF_ERROR can only mean that the input ran
    // out.
    const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    if (auto sent = sink(out.data(), out.size() - s.avail_out); !sent) return sent;
    if (rc == LZMA_STREAM_END) return {};
    if (rc == LZMA_BUF_ERROR) return fail("truncated " + std::string(what) + " stream");
    if (rc != LZMA_OK)
      return fail("invalid " + std::string(what) + " stream (code " + std::to_string(static_cast<int>(rc)) + ")");
  }
}

// Method 14: a 4-byte version and size header, 5 bytes of LZMA properties, then raw LZMA data that
// ends at the entry's size or at an end marker.
Status unlzma(std::string_view in, std::uint64_t size, const ByteSink& sink) {
  // Bytes 2 and 3 hold the length of the properties, which must be 5; with the 4 bytes before them
  // that makes 9 to skip. Checking the size first keeps the reads in range.
  if (in.size() < 9 || u16(in, 2) != 5) return fail("invalid LZMA header");
  lzma_filter filters[2]{};
  filters[0].id = LZMA_FILTER_LZMA1;
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(in.data() + 4), 5) != LZMA_OK)
    return fail("invalid LZMA properties");
  // liblzma allocated the options with malloc, since no allocator was passed, so free releases
  // them on each way out.
  std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
  auto* lzma = static_cast<lzma_options_lzma*>(filters[0].options);
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  lzma->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // The size goes in as two halves: 5 GiB, 0x140000000, becomes low 0x40000000 and high 1.
  // Together with ext_flags this lets the data end at that size or at a marker.
  lzma->ext_size_low = static_cast<std::uint32_t>(size);
  lzma->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  // Ends the filter list; liblzma reads the array up to this entry.
  filters[1].id = LZMA_VLI_UNKNOWN;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return fail("failed to start LZMA decoder");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  return run_lzma(s, in.substr(9), sink, "LZMA");
}

// Needs no entry size, unlike unlzma, because the xz format carries its own headers and end.
Status unxz(std::string_view in, const ByteSink& sink) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return fail("failed to start xz decoder");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  return run_lzma(s, in, sink, "xz");
}

// The input is offered whole: its length is a size_t, and zstd advances input.pos as it consumes,
// so there are no slices to refill as in inflate_raw.
Status unzstd(std::string_view in, const ByteSink& sink) {
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> d(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!d) return fail("failed to start zstd decoder");
  std::vector<char> out(kChunk);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::size_t last = 1;
  while (true) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    last = ZSTD_decompressStream(d.get(), &output, &input);
    // Checked before the sink is called, so output from a failing call is not written.
    if (ZSTD_isError(last)) return fail(std::string("invalid zstd stream: ") + ZSTD_getErrorName(last));
    if (auto sent = sink(out.data(), output.pos); !sent) return sent;
    if (input.pos == input.size && output.pos < output.size) break;
  }
  if (last != 0) return fail("truncated zstd stream");
  return {};
}

// Must list the same methods as the switch in decode_entry. It is asked first so that an
// unsupported entry fails before anything is created for it.
bool method_supported(std::uint16_t method) {
  return method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 93 || method == 95;
}

Status decode_entry(const ZipEntry& e, std::string_view data, const ByteSink& sink) {
  switch (e.method) {
    case 0: {
      // Stored data is passed on in pieces: 600 KiB goes out as 256, 256 and 88. Its length is the
      // compressed size, and a disagreement with the declared size is caught by the sink or by the
      // total check after decoding.
      for (std::size_t at = 0; at < data.size(); at += kChunk)
        if (auto sent = sink(data.data() + at, std::min(kChunk, data.size() - at)); !sent) return sent;
      return {};
    }
    case 8: return inflate_raw(data, sink);
    case 9: return inflate64(data, sink);
    case 12: return bunzip(data, sink);
    case 14: return unlzma(data, e.size, sink);
    case 93: return unzstd(data, sink);
    case 95: return unxz(data, sink);
    default: return fail(std::string(kUnsupportedMethod));
  }
}

// Permission bits the entry carries, without write for group and others: a Unix mode from the high
// 16 bits, 0644 or 0444 (read-only attribute) for DOS and Windows; nothing for other hosts.
std::optional<mode_t> entry_mode(const ZipEntry& e) {
  const unsigned host = e.made_by >> 8;
  if (host == 3 || host == 19) {
    const mode_t mode = e.external_attributes >> 16;
    // A zero mode means that none was recorded, so the file keeps the permissions it was created
    // with.
    if (mode == 0) return std::nullopt;
    // 0100666 becomes 0644 and 0777 becomes 0755. The mask also removes the file type and the
    // set-user-ID bits, so an entry marked as a link is written as an ordinary file holding its
    // data.
    return mode & kExtractedModeMask;
  }
  if (host == 0 || host == 10 || host == 11 || host == 14) return (e.external_attributes & 1) ? 0444 : 0644;
  return std::nullopt;
}

}  // namespace

// Extracts in directory order and stops at the first error, leaving in place what was written so
// far. The budget belongs to the caller and keeps its count from one call to the next.
Status extract_zip_bytes(std::string_view bytes, const fs::path& destination, ExtractionBudget& budget) {
  auto dir = find_directory(bytes);
  if (!dir) return fail("failed to open runtime archive as zip: " + dir.error());
  // Tested before the destination is created, so an archive with too many entries leaves no trace
  // on disk.
  if (auto within = budget.check_entry_count(dir->count); !within) return within;
  auto writer = TreeWriter::open(destination);
  if (!writer) return fail("failed to create directory from zip '" + destination.string() + "': " + writer.error());

  std::size_t at = static_cast<std::size_t>(dir->offset);
  const std::size_t end = static_cast<std::size_t>(dir->offset + dir->size);
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    const std::string entry_label = "failed to read zip entry #" + std::to_string(i) + ": ";
    auto entry = read_central_record(bytes, at, end);
    if (!entry) return fail(entry_label + entry.error());
    if (entry->flags & 1) return fail(entry_label + "encrypted entry, no password given");
    if (!method_supported(entry->method)) return fail(entry_label + std::string(kUnsupportedMethod));
    auto data = entry_data(bytes, *entry);
    if (!data) return fail(entry_label + data.error());

    const std::string& name = entry->name;
    // Absolute names and names with a NUL are skipped without an error, as are those that climb
    // above the start. Their record and data range have already been checked by then.
    if (name.find('\0') != std::string::npos || name.starts_with('/')) continue;
    auto parts = resolve_components(name);
    if (!parts) continue;
    const fs::path target = destination / join_components(*parts, parts->size());

    // A trailing slash marks a folder. Its stored mode is not applied, so no folder mode is
    // deferred here and finish() is not needed.
    if (name.ends_with('/')) {
      if (auto made = writer->folder(join_components(*parts, parts->size())); !made)
        return fail("failed to create directory from zip '" + target.string() + "': " + made.error());
      continue;
    }
    // Names such as "." or "a/.." resolve to the destination itself, which cannot be a file.
    if (parts->empty()) continue;
    const std::string parent_rel = join_components(*parts, parts->size() - 1);
    const std::string rel = join_components(*parts, parts->size());
    auto parent = writer->folder(parent_rel);
    if (!parent) return fail("failed to create parent dir '" + (destination / parent_rel).string() + "': " + parent.error());
    // Refuses on the declared size alone, before create_file would remove an existing file. The
    // sink still charges the bytes really produced.
    if (entry->size > budget.max_bytes() - budget.written_bytes())
      return fail("archive expands beyond " + std::to_string(budget.max_bytes()) + " bytes");
    // The parent descriptor is still good because folder() has not been called since. If two
    // entries share a name, the later replaces the earlier, and both count against the budget.
    auto file = writer->create_file(*parent, parts->back());
    if (!file) return fail("failed to create extracted file '" + target.string() + "': " + file.error());
    FileSink out(file->get(), budget, entry->size, true);
    Status copied = decode_entry(*entry, *data, [&](const char* p, std::size_t n) { return out.write(p, n); });
    // The sink stops data that runs too long; data that ends early shows only here, after the
    // decoder has reported success.
    if (copied && out.total() != entry->size) copied = fail("entry data shorter than its declared size");
    if (copied && out.crc() != entry->crc) copied = fail("CRC-32 mismatch");
    if (!copied) {
      // Recognises the budget's message by its opening words and passes it on unchanged, so it
      // reads the same here as from the early test above. Rewording it means changing both places.
      if (copied.error().starts_with("archive expands beyond")) return copied;
      return fail("failed to extract file '" + target.string() + "': " + copied.error());
    }
    writer->note_file(rel);
    // Set last and through the open descriptor, so a read-only mode such as 0444 does not get in
    // the way of writing. The umask does not apply, and a failure here does not fail the
    // extraction.
    if (auto mode = entry_mode(*entry)) (void)fchmod(file->get(), *mode);
  }
  return {};
}

}  // namespace zentrova::runtime
