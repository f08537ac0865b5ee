#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

// Checking the minisign signatures of update packages. Safe for concurrent access.

namespace brevora::updater {

// A minisign Ed25519 public key with its 8-byte key id.
struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Reads the Base64 text of a minisign public key file (an "untrusted
// comment:" line, then the key line). Fails with "invalid public key: <why>".
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view base64_key_file);

// Checks the text of a ".minisig" file against `data`: the key id must be
// `key`'s, the signature must hold for `data` (Ed25519 over its BLAKE2b-512
// hash, or over the data itself in the legacy form), and the global signature
// must hold for the signature and its trusted comment. Fails with a sentence
// saying which of these did not hold.
[[nodiscard]] Result<void> verify_signature(const PublicKey& key, std::string_view minisig_text, std::string_view data);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace brevora::updater
