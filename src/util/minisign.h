// Verification of minisign signatures (Ed25519, legacy or BLAKE2b-512 pre-hashed) with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// Strict standard base64 (with padding); refuses characters outside the alphabet, white space and
// anything after the padding.
Result<std::string> decode_base64_strict(std::string_view text);

// Parses a public key in its text form: an untrusted comment line, then the base64 key line
// ("Ed", 8-byte key id, 32-byte Ed25519 key).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Parses the configured form of a public key: the text form above, base64-encoded into one string.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);

// Parses a signature file's text: untrusted comment, signature line, "trusted comment: " line and
// the global signature line. Line ends may be LF or CRLF; a final line end is optional.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks a signature against a key and the signed bytes: key ids match, the signature covers the
// bytes (or their digest for "ED"), and the global signature covers signature || trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view message);

// Checks only the trusted comment: key ids match and the global signature covers signature ||
// trusted comment. Lets a caller act on the comment before it has the signed bytes.
Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig);

// As verify_minisign, reading the signed bytes from a file (streamed for pre-hashed signatures).
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file);

}  // namespace ombrax
