#include "support/temp_dir.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "platform/random.h"

namespace ombrax {

TempDir::TempDir() {
  // A fresh random name, created exclusively: the same on every system.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t bytes[8];
    platform::fill_random(bytes, sizeof(bytes));
    std::string name = "ombrax-test-";
    for (uint8_t b : bytes) name += kDigits[b % 36];
    std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ombrax
