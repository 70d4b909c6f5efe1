// The compression libraries the ZIP reader decodes entries with (zlib, bzip2, xz, zstd) are opened on
// the first entry that needs one, not at program start. Every function of theirs the program calls
// is defined here and forwards to the library's own.
//
// The program's link probe (which names the libraries the open-source notices and the package's
// dependencies are made from) links these libraries itself, ahead of this file, so this file is not
// linked into it.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "base/lazy_library.h"

namespace {
constinit zentrova::LazyLibrary g_zlib("libz.so.1");
constinit zentrova::LazyLibrary g_bzip2("libbz2.so.1.0");
constinit zentrova::LazyLibrary g_xz("liblzma.so.5");
constinit zentrova::LazyLibrary g_zstd("libzstd.so.1");
}  // namespace

extern "C" {

ZENTROVA_FORWARD(g_zlib, uLong, crc32, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len))
ZENTROVA_FORWARD(g_zlib, int, inflateInit2_, (z_streamp strm, int window_bits, const char* version, int stream_size),
                 (strm, window_bits, version, stream_size))
ZENTROVA_FORWARD(g_zlib, int, inflate, (z_streamp strm, int flush), (strm, flush))
ZENTROVA_FORWARD(g_zlib, int, inflateEnd, (z_streamp strm), (strm))

ZENTROVA_FORWARD(g_bzip2, int, BZ2_bzDecompressInit, (bz_stream * strm, int verbosity, int small), (strm, verbosity, small))
ZENTROVA_FORWARD(g_bzip2, int, BZ2_bzDecompress, (bz_stream * strm), (strm))
ZENTROVA_FORWARD(g_bzip2, int, BZ2_bzDecompressEnd, (bz_stream * strm), (strm))

ZENTROVA_FORWARD(g_xz, lzma_ret, lzma_code, (lzma_stream * strm, lzma_action action) noexcept, (strm, action))
ZENTROVA_FORWARD(g_xz, void, lzma_end, (lzma_stream * strm) noexcept, (strm))
ZENTROVA_FORWARD(g_xz, lzma_ret, lzma_properties_decode,
                 (lzma_filter * filter, const lzma_allocator* allocator, const uint8_t* props, size_t props_size) noexcept,
                 (filter, allocator, props, props_size))
ZENTROVA_FORWARD(g_xz, lzma_ret, lzma_raw_decoder, (lzma_stream * strm, const lzma_filter* filters) noexcept,
                 (strm, filters))
ZENTROVA_FORWARD(g_xz, lzma_ret, lzma_stream_decoder, (lzma_stream * strm, uint64_t memlimit, uint32_t flags) noexcept,
                 (strm, memlimit, flags))

ZENTROVA_FORWARD(g_zstd, ZSTD_DStream*, ZSTD_createDStream, (void), ())
ZENTROVA_FORWARD(g_zstd, size_t, ZSTD_freeDStream, (ZSTD_DStream * zds), (zds))
ZENTROVA_FORWARD(g_zstd, size_t, ZSTD_decompressStream, (ZSTD_DStream * zds, ZSTD_outBuffer* output, ZSTD_inBuffer* input),
                 (zds, output, input))
ZENTROVA_FORWARD(g_zstd, unsigned, ZSTD_isError, (size_t code), (code))
ZENTROVA_FORWARD(g_zstd, const char*, ZSTD_getErrorName, (size_t code), (code))

}  // extern "C"
