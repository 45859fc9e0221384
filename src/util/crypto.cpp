/*
 * Wraps libcrypto for SHA-256 and RSA PKCS#1 v1.5 signatures, with hex and strict base64 written
 * by hand. Hashing runs through Sha256, which the string, file and signature functions share.
 * Signing reads a PEM private key and leaves the padding to the library, while verification starts
 * from a bare modulus, recovers the padded message and compares it with one built here. Bad keys
 * and unreadable files come back as errors and a bad signature as false; calls that go through
 * require() end the process instead.
 */
#include "util/crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/files.h"

namespace ombrax {
namespace {

// libcrypto only fails these calls when memory runs out or the library is broken: an invariant of the
// process, not an expected failure.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "libcrypto failure: %s\n", what);
    std::abort();
  }
}

// These deleters let unique_ptr release each libcrypto object on every return path, including the
// early failures.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioDeleter {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct BnDeleter {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ParamBldDeleter {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamDeleter {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using Bignum = std::unique_ptr<BIGNUM, BnDeleter>;

// The most recent libcrypto error as text (and the queue emptied), for messages of the publisher.
std::string last_crypto_error(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  // The error queue belongs to the thread and outlives the call, so what stays in it could be
  // reported as the cause of a later, unrelated failure.
  ERR_clear_error();
  return text;
}

// DigestInfo of RFC 8017 for SHA-256, the bytes that precede the hash in the encoded message.
constexpr std::array<unsigned char, 19> kSha256DigestInfo = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                              0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                              0x01, 0x05, 0x00, 0x04, 0x20};
// Upper bound for verification: a modulus over 512 bytes is refused before any big-number work is
// done on it.
constexpr size_t kMaxModulusBits = 4096;

// The public key for (n, 65537), or nothing.
Pkey rsa_public_key(const BIGNUM* n) {
  // The builder keeps pointers to n and e until OSSL_PARAM_BLD_to_param copies their values, so
  // both must stay alive until then.
  Bignum e(BN_new());
  require(e != nullptr && BN_set_word(e.get(), 65537) == 1, "BN_set_word");
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
  require(bld != nullptr, "OSSL_PARAM_BLD_new");
  if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  // EVP_PKEY_fromdata allocated the key; from here the returned Pkey owns it.
  return Pkey(key);
}

Result<Pkey> read_private_key(std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  require(bio != nullptr, "BIO_new_mem_buf");
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Err{last_crypto_error("cannot read the private key")};
  // The callers set RSA padding or read the RSA modulus, so other key types are turned away here
  // with a clear message.
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) return Err{"the private key is not an RSA key"};
  return key;
}

}  // namespace

namespace {
// Looked up once: naming the algorithm at every start costs a search of the provider tables under
// a lock, which shows when tens of thousands of small files are hashed.
const EVP_MD* sha256_md() {
  // The static is initialised once even when threads race, and the fetched algorithm is kept for
  // the life of the process. A failed fetch is remembered as null, and EVP_sha256() then serves
  // each call.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr && EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) == 1, "SHA-256 init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, size_t size) {
  // An empty view may carry a null pointer; it adds nothing to the hash, so libcrypto is not
  // called.
  if (size == 0) return;
  require(EVP_DigestUpdate(ctx_, data, size) == 1, "SHA-256 update");
}

std::string Sha256::raw_final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(ctx_, digest, &len) == 1 && len == 32, "SHA-256 final");
  // Starting the context again leaves the object ready for another message, with nothing carried
  // over from the one just finished.
  require(EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) == 1, "SHA-256 init");
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string Sha256::hex_final() { return hex_lower(raw_final()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_final();
}

namespace {

// Files at least this large are streamed through one buffer that stays in the processor's cache;
// smaller ones are read whole in one call.
constexpr uint64_t kStreamFrom = 1u << 20;

// Carries the hash and the progress callback through the untyped context pointer of
// stream_contents. It only borrows both, so they must outlive that call.
struct Hashing {
  Sha256* sha;
  const std::function<void(size_t)>* on_hashed;
};

void hash_piece(void* context, const unsigned char* data, size_t size) {
  auto* h = static_cast<Hashing*>(context);
  h->sha->update(data, size);
  if (*h->on_hashed) (*h->on_hashed)(size);
}

}  // namespace

Result<std::string> sha256_open_file_hex(platform::File& file, const platform::FileInfo& before,
                                         const std::function<void(size_t)>& on_hashed) {
  Sha256 sha;
  // `before` must describe the file as it was before reading began: it chooses the path here and
  // is what the later check compares with. Only this streamed path calls on_hashed.
  if (before.regular && before.size >= kStreamFrom) {
    Hashing hashing{&sha, &on_hashed};
    if (Status st = file.stream_contents(before.size, hash_piece, &hashing); !st) return Err{st.error()};
    // The pieces were read over a span of time, so a changed size or modification time means the
    // digest may mix two states of the file, and it is dropped.
    const std::optional<platform::FileInfo> after = file.info();
    if (!after || after->size != before.size || after->mtime_secs != before.mtime_secs) {
      return Err{"the file changed while it was read"};
    }
    return sha.hex_final();
  }
  // One more byte than the size lets the first read already show the end; a file that grew is read
  // on to its end like any other.
  const size_t block = before.regular ? static_cast<size_t>(before.size) + 1 : size_t{64} << 10;
  // A regular file of size 0 still gets a one-byte buffer, so the first read can report the end.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
  uint64_t total = 0;
  for (;;) {
    Result<size_t> n = file.read_some(buffer.get(), block);
    if (!n) return Err{n.error()};
    if (*n == 0) break;
    sha.update(buffer.get(), *n);
    total += *n;
    // For a file of 100 bytes the block is 101: a read of 100 is short and completes the size, so
    // no second read is needed. A short read of 60 goes on, and so does a full 101 from a file
    // that grew.
    if (before.regular && *n < block && total == before.size) break;
  }
  return sha.hex_final();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  // Through the platform's file API: a wide path on Windows, and shared with the running game.
  Result<platform::File> f = platform::open_for_reading(path);
  if (!f) return Err{f.error()};
  // Taken from the open handle rather than the path, so the size describes the very file that is
  // read.
  const std::optional<platform::FileInfo> info = f->info();
  if (!info) return Err{"the file cannot be examined"};
  return sha256_open_file_hex(*f, *info);
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable matters: a negative char would shift to a negative index into
  // kDigits.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

namespace {
// The position of a character is its six-bit value; sextet() is the inverse and must stay in step
// with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, placed at the top of the 24 bits with zeros below. The single
    // byte "M", 0x4D, gives the sextets 19 and 16 and so "TQ==".
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  // Empty text passes and decodes to an empty string; text without its padding is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // At most two padding characters are counted. A third, or one earlier in the text, falls among
  // the data characters, where sextet() refuses it, as it does line breaks and spaces.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t data_chars = last ? 4 - pad : 4;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padding positions shift in zeros, so v holds 24 bits in every group and the byte positions
      // below stay the same.
      int s = 0;
      if (j < data_chars) {
        s = sextet(text[i + j]);
        if (s < 0) return std::nullopt;
      }
      v = (v << 6) | uint32_t(s);
    }
    out.push_back(char((v >> 16) & 0xff));
    if (data_chars >= 3) out.push_back(char((v >> 8) & 0xff));
    if (data_chars == 4) out.push_back(char(v & 0xff));
    // Bits below the last whole byte must be zero, so every byte string has exactly one encoding.
    if (data_chars == 2 && (v & 0xffff) != 0) return std::nullopt;
    // "TWE=" gives 0x4D6100 and passes; "TWF=" gives 0x4D6140, the same two bytes with a stray low
    // bit, and is refused.
    if (data_chars == 3 && (v & 0xff) != 0) return std::nullopt;
  }
  return out;
}

bool rsa_verify_pkcs1_sha256(std::string_view modulus, std::string_view signature, std::string_view message) {
  while (!modulus.empty() && modulus.front() == '\0') modulus.remove_prefix(1);
  // The length in bytes once leading zeros are gone: a 2048-bit modulus written as 257 bytes with
  // a zero in front counts as 256.
  const size_t k = modulus.size();
  // 0x00 0x01, at least eight 0xFF, 0x00, DigestInfo and the hash must fit; a modulus that long is
  // also far above 65537.
  if (k < 11 + kSha256DigestInfo.size() + 32 || k * 8 > kMaxModulusBits) return false;
  const auto* n_bytes = reinterpret_cast<const unsigned char*>(modulus.data());
  if ((n_bytes[k - 1] & 1) == 0) return false;  // an even modulus is no RSA modulus
  Bignum n(BN_bin2bn(n_bytes, static_cast<int>(k), nullptr));
  require(n != nullptr, "BN_bin2bn");

  // The signature must be as long as the stripped modulus, its own leading zeros included.
  if (signature.size() != k) return false;
  Bignum s(BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), static_cast<int>(k), nullptr));
  require(s != nullptr, "BN_bin2bn");
  // Without this bound, s and s + n would stand for the same value, giving one message two
  // accepted signatures where the length allows it.
  if (BN_cmp(s.get(), n.get()) >= 0) return false;

  Pkey key = rsa_public_key(n.get());
  if (!key) {
    // A refused key is an ordinary false result here, so its errors must not linger for the next
    // caller that reports one.
    ERR_clear_error();
    return false;
  }
  // s^e mod n with no padding interpretation by the library: the whole encoded message is compared
  // below, byte for byte.
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::string em(k, '\0');
  // Goes in as the room in the buffer and comes back as the length written, which must again be k.
  size_t em_len = em.size();
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(em.data()), &em_len,
                              reinterpret_cast<const unsigned char*>(signature.data()), k) != 1 ||
      em_len != k) {
    ERR_clear_error();
    return false;
  }

  std::string expected;
  expected.reserve(k);
  expected.push_back('\x00');
  expected.push_back('\x01');
  // The filler takes whatever the fixed parts leave: for k = 256 that is 202 bytes, and 2 + 202 +
  // 1 + 19 + 32 = 256. The smallest k let through, 62, leaves exactly the eight required.
  expected.append(k - 3 - kSha256DigestInfo.size() - 32, '\xff');
  expected.push_back('\x00');
  expected.append(reinterpret_cast<const char*>(kSha256DigestInfo.data()), kSha256DigestInfo.size());
  Sha256 h;
  h.update(message);
  expected += h.raw_final();
  return CRYPTO_memcmp(expected.data(), em.data(), k) == 0;
}

Result<std::string> rsa_sign_pkcs1_sha256(std::string_view private_key_pem, std::string_view message) {
  Result<Pkey> key = read_private_key(private_key_pem);
  if (!key) return Err{key.error()};
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md(EVP_MD_CTX_new());
  require(md != nullptr, "EVP_MD_CTX_new");
  // Freed together with md, so it must not be put in a PkeyCtx, which would free it twice.
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  if (EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return Err{last_crypto_error("cannot start signing")};
  }
  size_t len = 0;
  // With a null buffer this call only reports how much room a signature needs; the second call
  // signs.
  if (EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return Err{last_crypto_error("cannot sign")};
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return Err{last_crypto_error("cannot sign")};
  }
  // The first length was an upper bound; the second call set len to the bytes actually written.
  sig.resize(len);
  return sig;
}

Result<std::string> rsa_modulus_of_private_key(std::string_view private_key_pem) {
  Result<Pkey> key = read_private_key(private_key_pem);
  if (!key) return Err{key.error()};
  // Passing a null pointer makes the library allocate the number, which the Bignum below then owns
  // and frees.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key->get(), OSSL_PKEY_PARAM_RSA_N, &raw) != 1) {
    return Err{last_crypto_error("cannot read the modulus")};
  }
  Bignum n(raw);
  // Big-endian in the fewest bytes, without a leading zero, which is a form
  // rsa_verify_pkcs1_sha256 takes as its modulus.
  std::string out(static_cast<size_t>(BN_num_bytes(n.get())), '\0');
  BN_bn2bin(n.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace ombrax
