/*
 * Decodes a Deflate64 stream held whole in memory. run reads each block header and hands the block
 * to stored, fixed or dynamic. The Huffman blocks build canonical codes with build and decode
 * symbols through codes. Every block kind appends to the one buffer out_, which is also the
 * history that back-references copy from. Once out_ reaches kFlushAt, flush passes all but the
 * last 64 KiB to the sink, and run passes on the rest after the final block. Header fields are
 * read least-significant bit first through buf_ and count_.
 */
#include "backup/zip/deflate64.h"

#include <cstdint>
#include <string>

namespace brevora::zip {

namespace {

// The longest code length a code may use; decode gives up after this many bits.
constexpr int kMaxBits = 15;
// The history kept after a partial flush, as far back as a Deflate64 distance reaches:
// kDistBase[31] 49153 plus 14 extra bits gives at most 65536.
constexpr std::size_t kWindow = 65536;
// Output is handed on in batches of about 1 MiB beyond the window, so the sink and erase are not
// called for every symbol.
constexpr std::size_t kFlushAt = kWindow + (1 << 20);

// Indexed by length symbol minus 257; the last entry is base 3 with 16 extra bits, covering
// lengths 3 to 65538.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Codes 30 and 31 carry 14 extra bits, reaching distances past 32 KiB.
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
  // count[len] is how many symbols have a code of len bits; count[0] collects symbols with no
  // code.
  uint16_t count[kMaxBits + 1] = {};
  uint16_t symbol[320] = {};
};

class Decoder {
 public:
  Decoder(std::string_view in, const std::function<Result<void>(std::string_view)>& sink) : in_(in), sink_(sink) {}

  // Blocks are decoded until one has its final bit set; any input after that block is ignored.
  Result<void> run() {
    bool last = false;
    while (!last) {
      if (!need(3)) return Err(truncated());
      last = bits(1);
      uint32_t type = bits(2);
      Result<void> r;
      if (type == 0) {
        r = stored();
      } else if (type == 1) {
        r = fixed();
      } else if (type == 2) {
        r = dynamic();
      } else {
        return Err("invalid Deflate64 block type");
      }
      if (!r) return r;
    }
    return flush(true);
  }

 private:
  static std::string truncated() { return "Deflate64 stream is truncated"; }

  // Refills buf_ a byte at a time, each new byte above the bits already held, until n bits wait;
  // false only when the input runs out.
  bool need(int n) {
    while (count_ < n) {
      if (pos_ >= in_.size()) return false;
      buf_ |= static_cast<uint64_t>(static_cast<unsigned char>(in_[pos_++])) << count_;
      count_ += 8;
    }
    return true;
  }
  // Takes n bits (need(n) has succeeded).
  uint32_t bits(int n) {
    uint32_t v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    buf_ >>= n;
    count_ -= n;
    return v;
  }
  bool take(int n, uint32_t* v) {
    if (!need(n)) return false;
    *v = bits(n);
    return true;
  }

  // Returns false for an oversubscribed set of lengths, e.g. {1,1,1}: left goes 2, then 2-3 = -1.
  // Incomplete sets are accepted, and their unused codes make decode fail.
  static bool build(Huffman& h, const uint8_t* lengths, int n) {
    for (uint16_t& c : h.count) c = 0;
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    // A code with no symbols at all is accepted; decode then fails on any input.
    if (h.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= h.count[len];
      if (left < 0) return false;
    }
    // offs[len] is where symbols of length len start in symbol; within one length symbols keep
    // ascending order, which is the canonical order.
    uint16_t offs[kMaxBits + 2];
    offs[1] = 0;
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (int i = 0; i < n; ++i)
      if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    return true;
  }

  // Decodes one symbol, or -1 on a bad code or the end of input.
  int decode(const Huffman& h) {
    // Huffman codes arrive most-significant bit first, so the code is built one bit at a time.
    // first is the first code of the current length and index is where that length's symbols
    // start; a code below first + count lies at this length.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      uint32_t b;
      if (!take(1, &b)) return -1;
      code |= static_cast<int>(b);
      int c = h.count[len];
      if (code - c < first) return h.symbol[index + (code - first)];
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }

  // With all false, the last kWindow bytes stay so later distances can still reach them. For
  // example, 1,114,112 bytes in out_ sends 1,048,576 and keeps 65,536. With all true, everything
  // is sent.
  Result<void> flush(bool all) {
    std::size_t keep = all ? 0 : kWindow;
    if (out_.size() <= keep) return {};
    std::size_t n = out_.size() - keep;
    if (Result<void> r = sink_(std::string_view(out_.data(), n)); !r) return r;
    out_.erase(0, n);
    return {};
  }

  Result<void> stored() {
    // Stored blocks start on a byte boundary, so the bits left in the current byte are dropped.
    bits(count_ % 8);
    uint32_t len, nlen;
    if (!take(16, &len) || !take(16, &nlen)) return Err(truncated());
    // NLEN must be the one's complement of LEN.
    if ((len ^ 0xFFFF) != nlen) return Err("invalid Deflate64 stored block length");
    // Whole bytes that need already pulled into buf_ belong to the block and are taken first;
    // after that, the bytes are read straight from in_.
    while (len > 0 && count_ >= 8) {
      out_.push_back(static_cast<char>(bits(8)));
      --len;
    }
    if (in_.size() - pos_ < len) return Err(truncated());
    out_.append(in_.substr(pos_, len));
    pos_ += len;
    if (out_.size() >= kFlushAt) return flush(false);
    return {};
  }

  Result<void> fixed() {
    // These are the fixed Deflate lengths; they form a complete code, so the results of build are
    // not checked.
    uint8_t lengths[320];
    int i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < 288; ++i) lengths[i] = 8;
    Huffman lit, dist;
    build(lit, lengths, 288);
    for (i = 0; i < 32; ++i) lengths[i] = 5;
    build(dist, lengths, 32);
    return codes(lit, dist);
  }

  Result<void> dynamic() {
    // The order in which code-length code lengths are sent; any not sent stay 0.
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint32_t nlen, ndist, ncode;
    if (!take(5, &nlen) || !take(5, &ndist) || !take(4, &ncode)) return Err(truncated());
    // The counts are stored as offsets; for example, a literal field of 29 means 286
    // literal/length codes.
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > 288 || ndist > 32) return Err("invalid Deflate64 code counts");
    // One array first holds the code-length code, then the literal and distance lengths back to
    // back, so a repeat may run from the literal part into the distance part.
    uint8_t lengths[320] = {};
    for (uint32_t i = 0; i < ncode; ++i) {
      uint32_t v;
      if (!take(3, &v)) return Err(truncated());
      lengths[kOrder[i]] = static_cast<uint8_t>(v);
    }
    Huffman lencode;
    if (!build(lencode, lengths, 19)) return Err("invalid Deflate64 code lengths");
    uint32_t index = 0;
    while (index < nlen + ndist) {
      int sym = decode(lencode);
      if (sym < 0) return Err("invalid Deflate64 code lengths");
      if (sym < 16) {
        lengths[index++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      uint32_t repeat;
      // 16 repeats the previous length 3 to 6 times, 17 repeats zero 3 to 10 times, and 18 repeats
      // zero 11 to 138 times.
      if (sym == 16) {
        if (index == 0) return Err("invalid Deflate64 repeat");
        value = lengths[index - 1];
        if (!take(2, &repeat)) return Err(truncated());
        repeat += 3;
      } else if (sym == 17) {
        if (!take(3, &repeat)) return Err(truncated());
        repeat += 3;
      } else {
        if (!take(7, &repeat)) return Err(truncated());
        repeat += 11;
      }
      if (index + repeat > nlen + ndist) return Err("invalid Deflate64 repeat");
      while (repeat--) lengths[index++] = value;
    }
    // Without a code for symbol 256, the block could never end.
    if (lengths[256] == 0) return Err("Deflate64 block has no end code");
    Huffman lit, dist;
    if (!build(lit, lengths, static_cast<int>(nlen))) return Err("invalid Deflate64 literal code");
    if (!build(dist, lengths + nlen, static_cast<int>(ndist))) return Err("invalid Deflate64 distance code");
    return codes(lit, dist);
  }

  Result<void> codes(const Huffman& lit, const Huffman& dist) {
    while (true) {
      int sym = decode(lit);
      if (sym < 0) return Err("invalid Deflate64 literal/length code");
      if (sym < 256) {
        out_.push_back(static_cast<char>(sym));
      } else if (sym == 256) {
        return {};
      } else {
        sym -= 257;
        if (sym >= 29) return Err("invalid Deflate64 length code");
        uint32_t extra;
        if (!take(kLengthExtra[sym], &extra)) return Err(truncated());
        uint32_t len = kLengthBase[sym] + extra;
        int dsym = decode(dist);
        if (dsym < 0 || dsym >= 32) return Err("invalid Deflate64 distance code");
        if (!take(kDistExtra[dsym], &extra)) return Err(truncated());
        uint64_t distance = kDistBase[dsym] + extra;
        // Only bytes still in out_ can be copied; because flush keeps 64 KiB, this covers every
        // Deflate64 distance once that much output exists.
        if (distance > total_behind()) return Err("invalid Deflate64 distance: too far back");
        std::size_t from = out_.size() - distance;
        // Bytes are copied one at a time so that overlapping copies repeat a pattern: after "a",
        // distance 1 and length 4 give "aaaa". Indexes are used because push_back may reallocate.
        for (uint32_t k = 0; k < len; ++k) out_.push_back(out_[from + k]);
      }
      if (out_.size() >= kFlushAt) {
        if (Result<void> r = flush(false); !r) return r;
      }
    }
  }

  uint64_t total_behind() const { return out_.size(); }

  std::string_view in_;
  // Held by reference, so the function must outlive the Decoder; inflate64 keeps the Decoder only
  // for the duration of its call.
  const std::function<Result<void>(std::string_view)>& sink_;
  std::size_t pos_ = 0;
  uint64_t buf_ = 0;
  int count_ = 0;
  std::string out_;
};

}  // namespace

Result<void> inflate64(std::string_view input, const std::function<Result<void>(std::string_view)>& sink) {
  return Decoder(input, sink).run();
}

}  // namespace brevora::zip
