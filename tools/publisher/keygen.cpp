// keygen OUT-DIR: a new RSA-3072 key pair for signing game manifests.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/crypto.h"
#include "verbs.h"

namespace fs = std::filesystem;

namespace ombrax::publish {
namespace {

// Builds the key pair in memory, then writes it out as two files. The PEM text links the steps:
// generate_private_pem makes it, and run derives the public modulus from that same text, so the
// two halves belong together. The private file is written first and must not exist yet, so a
// second run into the same folder stops before it can replace the public key text.
constexpr unsigned kKeyBits = 3072;

// PEM (PKCS#8, unencrypted) of a fresh RSA key with e = 65537.
Result<std::string> generate_private_pem() {
  // The key size goes through a variadic argument that OpenSSL reads as size_t, so the unsigned
  // constant has to be widened here.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{kKeyBits}),
                                                          EVP_PKEY_free);
  if (!key) return Err{"key generation failed"};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Err{"cannot encode the private key"};
  }
  char* data = nullptr;
  // The pointer leads into memory the BIO owns and the text has no terminating NUL, so it is
  // copied by length before the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// Creates the file readable by the owner only; refuses to replace an existing key.
Status write_secret(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Err{path.string() + ": " + std::strerror(errno)};
  size_t done = 0;
  // write may take fewer bytes than asked: if 1000 of 2500 are taken, the next pass starts at
  // offset 1000 with 1500 left. An interrupted call that wrote nothing is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const std::string err = std::strerror(errno);
      ::close(fd);
      return Err{path.string() + ": " + err};
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return Err{path.string() + ": " + std::strerror(errno)};
  return ok_status();
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: ombrax-publish keygen OUT-DIR\n");
    return 2;
  }
  const fs::path dir = args[0];
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  Result<std::string> pem = generate_private_pem();
  // A failed generation passes its error on, so the single check below covers both steps.
  Result<std::string> modulus = pem ? rsa_modulus_of_private_key(*pem) : Result<std::string>(Err{pem.error()});
  if (!modulus) {
    std::fprintf(stderr, "%s\n", modulus.error().c_str());
    return 1;
  }
  const std::string public_text = base64_encode(*modulus);
  Status st = write_secret(dir / "game_private.pem", *pem);
  if (st) st = write_file_atomic(dir / "game_public_key.txt", public_text + "\n");
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "private key: %s (keep it off every launcher build)\npublic key: %s\n",
               (dir / "game_private.pem").c_str(), (dir / "game_public_key.txt").c_str());
  // Only the key goes to stdout and the messages to stderr, so a script can capture it directly.
  std::printf("%s\n", public_text.c_str());
  return 0;
}

}  // namespace

Verb keygen_verb() {
  return {"keygen", "OUT-DIR",
          "new RSA-3072 signing key: OUT-DIR/game_private.pem, OUT-DIR/game_public_key.txt; prints the "
          "public key (base64 modulus, the value of OMBRAX_GAME_PUBLIC_KEY)",
          run};
}

}  // namespace ombrax::publish
