/*
 * Holds the ZIP constants and the little-endian helpers used for headers. The get functions read
 * from a raw pointer that must have 2, 4 or 8 bytes available, and the put functions append to a
 * string. dos_time_utc packs a time_t into the MS-DOS time and date words stored in headers.
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The ZIP byte layout the reader and writer share; constants and pure functions, any thread may use them.

namespace brevora::zip {

// The signatures are compared with the first four bytes of each record, read with get32.
inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndOfCentralSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint16_t kZip64ExtraId = 0x0001;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagLzmaEos = 0x0002;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodDeflate64 = 9;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstd = 93;
inline constexpr uint16_t kMethodXz = 95;
inline constexpr uint16_t kMethodAes = 99;

inline constexpr uint8_t kHostMsDos = 0;
inline constexpr uint8_t kHostUnix = 3;

// A 32-bit size or offset equal to k32Max means the real value is in the kZip64ExtraId extra
// field.
inline constexpr uint32_t k32Max = 0xFFFFFFFFu;
inline constexpr uint16_t k16Max = 0xFFFFu;

inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get64(const unsigned char* p) {
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// The UTC moment `when` in MS-DOS fields; moments before 1980 become
// 1980-01-01 00:00:00, the earliest the format holds.
inline DosTime dos_time_utc(std::time_t when) {
  std::tm tm{};
  // The fallback date word is year 0, month 1, day 1, which is 1980-01-01; its time word is 0.
  if (!::gmtime_r(&when, &tm) || tm.tm_year < 80) return {0, static_cast<uint16_t>((0 << 9) | (1 << 5) | 1)};
  // The year field has 7 bits counted from 1980, so the latest year is 2107; later years are
  // clamped to it, keeping month and day.
  if (tm.tm_year > 207) tm.tm_year = 207;
  DosTime t;
  // Seconds are stored halved in 5 bits, so odd seconds round down; 14:30:45 gives
  // (14<<11)|(30<<5)|22 = 29654.
  t.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // tm_mon counts from 0, but the DOS month counts from 1.
  t.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return t;
}

}  // namespace brevora::zip
