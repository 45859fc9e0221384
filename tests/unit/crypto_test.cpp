/*
 * Checks the SHA-256 and Base64 helpers against known values and against each other. Hashing in
 * pieces and hashing a file must both give the digest of the one-shot function, which is itself
 * pinned by two fixed digests. Base64 is tested by round trips and by inputs that the strict
 * decoder must refuse.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "util/crypto.h"

namespace ombrax {
namespace {

TEST(Sha256Test, KnownDigestsAndStreaming) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Fed in uneven pieces, then reused after hex_final: the same digests as one-shot hashing.
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7));
  Sha256 h;
  // Steps grow as 1, 4, 13, 40 and so on, so pieces begin at uneven places within the hash's
  // 64-byte blocks; the min below trims the last piece to what is left.
  for (size_t at = 0, step = 1; at < big.size(); at += step, step = step * 3 % 65537 + 1) {
    h.update(big.data() + at, std::min(step, big.size() - at));
  }
  EXPECT_EQ(h.hex_final(), sha256_hex(big));
  h.update("abc");
  EXPECT_EQ(h.hex_final(), sha256_hex("abc"));

}

// Files: empty, small (read whole) and around and past the size from which they are hashed through
// a mapping, over several of its windows.
TEST(Sha256Test, FilesOfEverySize) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "f";
  // The sizes around 1 MiB catch a mistake of one byte at the switch between the two reading ways.
  for (size_t size : {size_t{0}, size_t{3}, size_t{100000}, (size_t{1} << 20) - 1, size_t{1} << 20,
                      (size_t{1} << 20) + 1, (size_t{19} << 20) + 5}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    Result<std::string> digest = sha256_file_hex(file);
    ASSERT_TRUE(digest.ok()) << size << ": " << digest.error();
    EXPECT_EQ(*digest, sha256_hex(bytes)) << size;
  }
  Result<std::string> missing = sha256_file_hex(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(sha256_file_hex(dir.path()).ok());  // a folder cannot be read as a file
}

TEST(Base64Test, RoundTripsEveryTailLength) {
  std::string bytes;
  // Lengths 0 to 69 pass through each remainder modulo 3, so encodings with no, one and two
  // padding signs all occur.
  for (int n = 0; n < 70; ++n) {
    std::string enc = base64_encode(bytes);
    std::optional<std::string> dec = base64_decode_strict(enc);
    ASSERT_TRUE(dec.has_value()) << enc;
    EXPECT_EQ(*dec, bytes);
    bytes.push_back(static_cast<char>(255 - n * 5));
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Base64Test, StrictDecodingRefusesAnythingNonCanonical) {
  // "Zh==" and "Zm9=" look well formed but have spare bits set in their last letter. Lenient
  // decoding would give the same bytes as "Zg==" and "Zm8=", so two texts would stand for one
  // value.
  for (const char* bad : {"Zm8", "Zm8==", "Zm=8", "=Zm8", "Zg=", "Zm9v\nYmFy", "Zm9v YmFy", " Zm8=", "Zm8=\n",
                          "Zm-v", "Zm_v", "Zh==", "Zm9=", "Zm8=Zm8=", "Zm9vY===", "===="}) {
    EXPECT_FALSE(base64_decode_strict(bad).has_value()) << bad;
  }
  // Empty input is valid and gives an empty string, not nullopt.
  EXPECT_EQ(base64_decode_strict(""), std::string());
  EXPECT_EQ(base64_decode_strict("Zg=="), std::string("f"));
}

}  // namespace
}  // namespace ombrax
