/*
 * Turns a zip entry's compressed bytes into its plain bytes. decompress picks a decoder by method
 * code. Each decoder pulls chunks from the ChunkSource, where an empty chunk marks the end of
 * input, and pushes output to the ChunkSink. The first error from the source, the sink or the
 * library ends the decode. Stored, Deflate, bzip2, LZMA, XZ and Zstandard stream through one
 * output buffer, while Deflate64 gathers the whole entry first. method_supported and method_name
 * cover the same codes; method_name also names AES encryption, which decompress rejects.
 */
#include "backup/zip/codecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "backup/zip/deflate64.h"
#include "backup/zip/zip_format.h"

namespace brevora::zip {

namespace {

// 256 KiB: the output buffer for bzip2, LZMA, XZ and Zstandard, and the ceiling for Deflate's
// buffer.
constexpr std::size_t kOut = 1 << 18;

// An output buffer for an entry of `size` bytes: most entries are small, and
// a buffer of the full chunk size would cost more to clear than to fill.
std::size_t out_size(uint64_t size) { return static_cast<std::size_t>(std::clamp<uint64_t>(size, 4096, kOut)); }

std::string early_end(std::string_view codec) { return std::string(codec) + " data ended early"; }

// Chunks pass through unchanged, and an empty chunk ends the copy, so a Stored entry never reports
// an early end.
Result<void> copy_stored(const ChunkSource& next, const ChunkSink& sink) {
  while (true) {
    Result<std::string_view> in = next();
    if (!in) return Err(in.error());
    if (in->empty()) return {};
    if (Result<void> r = sink(*in); !r) return r;
  }
}

Result<void> inflate_deflate(uint64_t size, const ChunkSource& next, const ChunkSink& sink) {
  z_stream z{};
  // Window bits of -15 select raw Deflate with a 32 KiB window and no zlib header, which is how
  // zip entries store it.
  if (inflateInit2(&z, -15) != Z_OK) return Err("cannot start the Deflate decoder");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  // For example, a 100-byte entry gets a 4096-byte buffer and a 1 MiB entry gets 262144 bytes.
  std::vector<char> out(out_size(size));
  while (true) {
    Result<std::string_view> in = next();
    if (!in) return Err(in.error());
    // The input ran out before Z_STREAM_END, so the stream is cut short.
    if (in->empty()) return Err(early_end("Deflate"));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in->data()));
    z.avail_in = static_cast<uInt>(in->size());
    while (z.avail_in > 0) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t produced = out.size() - z.avail_out;
      if (produced > 0)
        if (Result<void> r = sink(std::string_view(out.data(), produced)); !r) return r;
      if (rc == Z_STREAM_END) return {};
      // No progress with input still left means zlib needs more input, so this leaves the loop to
      // fetch the next chunk.
      if (rc == Z_BUF_ERROR && produced == 0) break;
      if (rc != Z_OK) return Err(std::string("invalid Deflate data: ") + (z.msg ? z.msg : "error"));
    }
  }
}

// The whole compressed entry is held in memory before inflate64 runs.
Result<void> inflate_deflate64(const ChunkSource& next, const ChunkSink& sink) {
  std::string all;
  while (true) {
    Result<std::string_view> in = next();
    if (!in) return Err(in.error());
    if (in->empty()) break;
    all.append(*in);
  }
  return inflate64(all, sink);
}

Result<void> decode_bzip2(const ChunkSource& next, const ChunkSink& sink) {
  bz_stream b{};
  // Verbosity 0, and 0 for small, which chooses the faster decoder that uses more memory.
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return Err("cannot start the bzip2 decoder");
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&b, BZ2_bzDecompressEnd);
  std::vector<char> out(kOut);
  while (true) {
    Result<std::string_view> in = next();
    if (!in) return Err(in.error());
    if (in->empty()) return Err(early_end("bzip2"));
    b.next_in = const_cast<char*>(in->data());
    b.avail_in = static_cast<unsigned>(in->size());
    while (b.avail_in > 0) {
      b.next_out = out.data();
      b.avail_out = static_cast<unsigned>(out.size());
      int rc = BZ2_bzDecompress(&b);
      std::size_t produced = out.size() - b.avail_out;
      if (produced > 0)
        if (Result<void> r = sink(std::string_view(out.data(), produced)); !r) return r;
      if (rc == BZ_STREAM_END) return {};
      if (rc != BZ_OK) return Err("invalid bzip2 data (error " + std::to_string(rc) + ")");
    }
  }
}

std::string lzma_reason(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_FORMAT_ERROR: return "not in the expected format";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "data ended early";
    default: return "error " + std::to_string(static_cast<int>(rc));
  }
}

// Runs a prepared liblzma decoder over the source, `head` first.
Result<void> run_lzma(lzma_stream& s, std::string_view codec, std::string_view head, const ChunkSource& next,
                      const ChunkSink& sink) {
  // head is fed before any chunk from the source. Once the source returns an empty chunk,
  // LZMA_FINISH tells liblzma that no more input comes.
  std::vector<uint8_t> out(kOut);
  bool source_done = false;
  std::string_view pending = head;
  while (true) {
    if (pending.empty() && !source_done) {
      Result<std::string_view> in = next();
      if (!in) return Err(in.error());
      if (in->empty()) source_done = true;
      pending = *in;
    }
    s.next_in = reinterpret_cast<const uint8_t*>(pending.data());
    s.avail_in = pending.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret rc = lzma_code(&s, source_done ? LZMA_FINISH : LZMA_RUN);
    // Keeps only the bytes the decoder did not consume; they are fed again before the next chunk
    // is read.
    pending.remove_prefix(pending.size() - s.avail_in);
    std::size_t produced = out.size() - s.avail_out;
    if (produced > 0)
      if (Result<void> r = sink(std::string_view(reinterpret_cast<char*>(out.data()), produced)); !r) return r;
    if (rc == LZMA_STREAM_END) return {};
    if (rc != LZMA_OK) return Err("invalid " + std::string(codec) + " data: " + lzma_reason(rc));
    // The input is finished, nothing is left to feed and nothing came out without a stream end:
    // the data is truncated, and this also stops an endless loop.
    if (source_done && produced == 0 && pending.empty()) return Err(early_end(codec));
  }
}

Result<void> decode_lzma(uint16_t flags, uint64_t size, const ChunkSource& next, const ChunkSink& sink) {
  // The entry starts with a version (2 bytes), the properties' size (2
  // bytes) and the 5-byte properties; a .lzma header is made from them.
  std::string head;
  // Reads until at least 9 bytes are held; any extra bytes from the same chunk are compressed
  // data.
  while (head.size() < 9) {
    Result<std::string_view> in = next();
    if (!in) return Err(in.error());
    if (in->empty()) return Err(early_end("LZMA"));
    head.append(*in);
  }
  auto* p = reinterpret_cast<const unsigned char*>(head.data());
  uint16_t props_size = get16(p + 2);
  if (props_size != 5) return Err("invalid LZMA data: unexpected properties size");
  // The .lzma header is the 5 property bytes followed by an 8-byte uncompressed size, which put64
  // writes after them.
  std::string alone(head.substr(4, 5));
  // With the end-marker flag the size is all ones, meaning unknown, and decoding stops at the
  // marker; otherwise it is the entry's size.
  uint64_t declared = (flags & kFlagLzmaEos) ? UINT64_MAX : size;
  put64(alone, declared);
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX sets no memory limit.
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return Err("cannot start the LZMA decoder");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  // Example: a first chunk of 20 bytes gives properties from bytes 4–8, and its bytes 9–19 follow
  // the 13-byte header in alone.
  alone.append(head.substr(9));
  return run_lzma(s, "LZMA", alone, next, sink);
}

Result<void> decode_xz(const ChunkSource& next, const ChunkSink& sink) {
  lzma_stream s = LZMA_STREAM_INIT;
  // No memory limit and no decoder flags.
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return Err("cannot start the XZ decoder");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  return run_lzma(s, "XZ", {}, next, sink);
}

Result<void> decode_zstd(const ChunkSource& next, const ChunkSink& sink) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (!d) return Err("cannot start the Zstandard decoder");
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> guard(d, ZSTD_freeDStream);
  std::vector<char> out(kOut);
  // ZSTD_decompressStream returns 0 once a frame is fully decoded and flushed. Starting at 1 makes
  // an entry with no input count as ending early.
  std::size_t hint = 1;
  while (true) {
    Result<std::string_view> in = next();
    if (!in) return Err(in.error());
    if (in->empty()) {
      if (hint == 0) return {};
      return Err(early_end("Zstandard"));
    }
    ZSTD_inBuffer ib{in->data(), in->size(), 0};
    // Starting true makes each chunk run at least once, and the loop goes on while the last call
    // filled the buffer, since more output may be waiting.
    bool full = true;
    // A frame may hold more output than one buffer: go on while it fills.
    while (ib.pos < ib.size || full) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      hint = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(hint)) return Err(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(hint));
      if (ob.pos > 0)
        if (Result<void> r = sink(std::string_view(out.data(), ob.pos)); !r) return r;
      full = ob.pos == ob.size;
    }
  }
}

}  // namespace

bool method_supported(uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflate:
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
      return true;
    default:
      return false;
  }
}

std::string method_name(uint16_t method) {
  switch (method) {
    case kMethodStored: return "Stored";
    case kMethodDeflate: return "Deflate";
    case kMethodDeflate64: return "Deflate64";
    case kMethodBzip2: return "bzip2";
    case kMethodLzma: return "LZMA";
    case kMethodZstd: return "Zstandard";
    case kMethodXz: return "XZ";
    // Named even though it is unsupported, so the rejection message can say why the entry fails.
    case kMethodAes: return "AES encryption";
    default: return "method " + std::to_string(method);
  }
}

// size is used only by Deflate, for its buffer, and by LZMA, for the declared size; flags is used
// only by LZMA.
Result<void> decompress(uint16_t method, uint16_t flags, uint64_t size, const ChunkSource& next,
                        const ChunkSink& sink) {
  switch (method) {
    case kMethodStored: return copy_stored(next, sink);
    case kMethodDeflate: return inflate_deflate(size, next, sink);
    case kMethodDeflate64: return inflate_deflate64(next, sink);
    case kMethodBzip2: return decode_bzip2(next, sink);
    case kMethodLzma: return decode_lzma(flags, size, next, sink);
    case kMethodZstd: return decode_zstd(next, sink);
    case kMethodXz: return decode_xz(next, sink);
    default: return Err("unsupported compression method: " + method_name(method));
  }
}

}  // namespace brevora::zip
