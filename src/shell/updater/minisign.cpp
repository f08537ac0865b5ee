/*
 * Verifies minisign signatures with libsodium: parse_public_key turns the Base64 of a key file
 * into a key id and Ed25519 key, and verify_signature checks a four-line signature file against
 * that key in a fixed order: key id, then the data signature, then the global signature over the
 * trusted comment.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "util/text.h"

namespace brevora::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init runs once; any non-negative result counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  // Room for three bytes per four characters plus slack; no characters are set to be ignored and
  // the whole text must be consumed, so any inner space fails.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err("not Base64");
  }
  out.resize(length);
  return out;
}

// Lines without their ends ("\n" or "\r\n"); a final line end adds no line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // "a\r\nb\n" gives {"a", "b"}; "a\n\n" gives {"a", ""}.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  char buf[3];
  // Bytes print from last to first: an id of 01 02 00 00 00 00 00 0A prints as 0A00000000000201.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", key_id[i]);
    out += buf;
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
  auto invalid = [](std::string why) { return Err("invalid public key: " + why); };
  Result<std::vector<uint8_t>> file = decode_base64(text::trim(base64_key_file));
  if (!file) return invalid("the key is not Base64 text");
  // The outer Base64 decodes to the key file's own text, whose second line is itself Base64.
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  std::vector<std::string_view> lines = text_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return invalid("the key is not a minisign public key file");
  }
  Result<std::vector<uint8_t>> raw = decode_base64(text::trim(lines[1]));
  // 42 bytes: the "Ed" tag, the 8-byte key id, then the 32-byte key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return invalid("the key line is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<void> verify_signature(const PublicKey& key, std::string_view minisig_text, std::string_view data) {
  if (!sodium_ready()) return Err("the signature library could not start");
  std::vector<std::string_view> lines = text_lines(minisig_text);
  // Exactly four lines are taken, so a blank line after the global signature makes the file
  // refused.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return Err("the signature is not a minisign signature");
  }
  Result<std::vector<uint8_t>> sig = decode_base64(text::trim(lines[1]));
  // 74 bytes: a two-byte tag ("Ed" signs the data itself, "ED" its 64-byte BLAKE2b hash), the
  // 8-byte key id, then the 64-byte signature.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
    return Err("the signature is not a minisign signature");
  }
  Result<std::vector<uint8_t>> global = decode_base64(text::trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) {
    return Err("the signature's trusted comment has no valid signature");
  }
  std::array<uint8_t, 8> key_id;
  std::memcpy(key_id.data(), sig->data() + 2, 8);
  // The key id is compared before any cryptography, so a file from another key gets its own
  // message naming both ids.
  if (key_id != key.key_id) {
    return Err("the signature was made by another key (key id " + key_id_text(key_id) + ", expected " +
               key_id_text(key.key_id) + ")");
  }

  const uint8_t* signature = sig->data() + 10;
  bool prehashed = (*sig)[1] == 'D';
  int verified;
  if (prehashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                           key.key.data());
  }
  if (verified != 0) return Err("the signature does not match the data");

  // The global signature covers the 64 signature bytes followed by the comment text after its
  // prefix, so neither can be swapped without failing here.
  std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return Err("the signature's trusted comment does not match its signature");
  }
  return {};
}

}  // namespace brevora::updater
