/*
 * Parses minisign public keys and signatures and checks them with libsodium. Parsing splits the
 * text into lines, decodes the base64 ones and cuts the bytes into fixed fields. Verification
 * first compares key ids, then checks the signature over the content or its hash, and last the
 * global signature that ties the trusted comment to the first one. check_key_id also starts
 * libsodium, so it has to run before the other checks.
 */
#include "util/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "util/utf8.h"

namespace ombrax {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into lines, dropping one CR before each LF. A final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", while
  // "a\n\n" gives "a" and an empty line, which the parsers' exact line counts then refuse.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Copies exactly N bytes without looking at the length of `from`; callers check the decoded size
// first.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

Status check_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // The signed bytes are the 64-byte signature followed by the comment without its "trusted
  // comment: " prefix. Changing either one breaks the global signature.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0) {
    return Err{"신뢰할 수 있는 주석의 서명이 맞지 않아요"};
  }
  return ok_status();
}

// Comparing ids first lets a signature made with another key be told apart from altered content.
Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return Err{"암호 라이브러리를 시작할 수 없어요"};
  if (sig.key_id != key.key_id) return Err{"다른 키로 만든 서명이에요"};
  return ok_status();
}

// `signed_bytes` is the message itself or its digest, as the signature's kind demands. Success
// needs both signatures to hold.
Status check_signature(const MinisignPublicKey& key, const MinisignSignature& sig, const unsigned char* signed_bytes,
                       size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, size, key.key.data()) != 0) {
    return Err{"파일의 서명이 맞지 않아요"};
  }
  return check_global(key, sig);
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  if (!sodium_ready()) return Err{"암호 라이브러리를 시작할 수 없어요"};
  // Room for three bytes per group of four characters plus one spare group: 56 characters reserve
  // 45 bytes and decode to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an `end` pointer, libsodium stops at the first character it cannot use and still reports
  // success, so the comparison with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err{"base64 형식이 올바르지 않아요"};
  }
  out.resize(len);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return Err{"공개 키 형식이 올바르지 않아요"};
  Result<std::string> raw = decode_base64_strict(lines[1]);
  // 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 42) return Err{"공개 키 형식이 올바르지 않아요"};
  if (raw->compare(0, 2, "Ed") != 0) return Err{"공개 키의 알고리즘을 모르겠어요"};
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
  Result<std::string> text = decode_base64_strict(base64_text);
  if (!text) return Err{"공개 키 형식이 올바르지 않아요"};
  return parse_minisign_public_key(*text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const Err bad{"서명 형식이 올바르지 않아요"};
  std::vector<std::string_view> lines = split_lines(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. The untrusted comment is covered by neither signature, so its text is dropped.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return bad;
  Result<std::string> raw = decode_base64_strict(lines[1]);
  if (!raw || raw->size() != 74) return bad;
  MinisignSignature sig;
  // The tags differ only in case: "ED" signs a hash of the content, "Ed" the content itself. The
  // 74 bytes are tag 2, key id 8 and signature 64.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return Err{"서명의 알고리즘을 모르겠어요"};
  }
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  Result<std::string> global = decode_base64_strict(lines[3]);
  if (!global || global->size() != 64) return bad;
  copy_bytes(sig.global_signature, *global);
  return sig;
}

// Vouches for the comment alone; the signed content is not looked at, so success says nothing
// about a file.
Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (Status st = check_key_id(key, sig); !st) return st;
  return check_global(key, sig);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view message) {
  if (Status st = check_key_id(key, sig); !st) return st;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (!sig.prehashed) return check_signature(key, sig, bytes, message.size());
  // The digest is unkeyed BLAKE2b at its full 64 bytes. The length is part of the hash, so a
  // shorter one would give a different digest and no signature would match.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
  return check_signature(key, sig, digest, sizeof digest);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file) {
  if (Status st = check_key_id(key, sig); !st) return st;
  // An "Ed" signature is checked in a single call over the whole message, so the file is loaded
  // into memory; the hashed kind is read in 64 KiB pieces.
  if (!sig.prehashed) {
    Result<std::string> all = platform::read_whole_file(file);
    if (!all) return Err{"서명할 파일을 읽을 수 없어요: " + path_to_utf8(file)};
    return check_signature(key, sig, reinterpret_cast<const unsigned char*>(all->data()), all->size());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return Err{"서명할 파일을 읽을 수 없어요: " + path_to_utf8(file)};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read comes up short and ends the loop, but gcount still gives its bytes: 100000 bytes
  // arrive as 65536 and 34464. An empty file adds 0 bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // Reaching the end of the file also sets failbit, so only badbit is taken as a read error.
  if (in.bad()) return Err{"서명할 파일을 읽을 수 없어요: " + path_to_utf8(file)};
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_signature(key, sig, digest, sizeof digest);
}

}  // namespace ombrax
