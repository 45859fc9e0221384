// Hashing, base64 and RSA primitives over libcrypto: SHA-256 (streaming and one-shot), strict base64,
// RSASSA-PKCS1-v1_5 verification from a raw modulus, and signing for the publishing tool.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax::platform {
class File;
struct FileInfo;
}  // namespace ombrax::platform

namespace ombrax {

// A running SHA-256. Feed it with update(); hex_final() gives the digest and starts a fresh one, so
// one object can hash several inputs in turn.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // The 32 raw digest bytes; the state is reset afterwards.
  std::string raw_final();
  // The digest as 64 lower-case hex digits; the state is reset afterwards.
  std::string hex_final();

 private:
  EVP_MD_CTX* ctx_;
};

// SHA-256 of a buffer as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a whole file as 64 lower-case hex digits; the error is the operating system's text.
// Large files are hashed without copying where the system allows.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The same for a file already open for reading, whose size and time were read from it as `before`;
// fails when the file changed while it was read (its digest would then describe neither version).
// A large file's pieces are told to `on_hashed` (when given) as they are hashed, so a long hash can be
// followed.
Result<std::string> sha256_open_file_hex(platform::File& file, const platform::FileInfo& before,
                                         const std::function<void(size_t)>& on_hashed = {});

// Lower-case hex of arbitrary bytes.
std::string hex_lower(std::string_view bytes);

// Standard-alphabet base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// Strict decoding: standard alphabet only, length a multiple of 4, "=" only as the last one or two
// characters, unused bits of the last group zero, no white space anywhere. Nothing on any violation.
std::optional<std::string> base64_decode_strict(std::string_view text);

// RSASSA-PKCS1-v1_5 verification with SHA-256 and e = 65537. `modulus` is the unsigned big-endian
// modulus (leading zero bytes ignored); `signature` must be exactly as long as the modulus and less
// than it. Refuses moduli above 4096 bits, even ones and ones not above 65537. False on any failure.
bool rsa_verify_pkcs1_sha256(std::string_view modulus, std::string_view signature, std::string_view message);

// Signs with RSASSA-PKCS1-v1_5/SHA-256 using a PEM private key; returns the raw signature bytes.
Result<std::string> rsa_sign_pkcs1_sha256(std::string_view private_key_pem, std::string_view message);

// The unsigned big-endian modulus of a PEM RSA private key (no leading zero bytes).
Result<std::string> rsa_modulus_of_private_key(std::string_view private_key_pem);

}  // namespace ombrax
