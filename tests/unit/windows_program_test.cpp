// Telling a Windows program (PE image) from anything else by its headers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/spawn.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// A DOS header of 64 bytes whose pointer at 0x3c names `pe_at`, then `tail`.
std::string dos_header(uint32_t pe_at, const std::string& tail) {
  std::string h = "MZ" + std::string(62, '\0');
  for (int i = 0; i < 4; ++i) h[0x3c + i] = static_cast<char>((pe_at >> (8 * i)) & 0xff);
  return h + tail;
}

TEST(WindowsProgram, HeadersDecide) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string bytes;
    bool windows;
  } cases[] = {
      {"PE right after the DOS header", dos_header(64, std::string("PE\0\0", 4) + "rest"), true},
      {"PE further on", dos_header(128, std::string(64, 'x') + std::string("PE\0\0", 4)), true},
      {"wrong signature", dos_header(64, std::string("PE\0\1", 4)), false},
      {"pointer past the end", dos_header(4096, std::string("PE\0\0", 4)), false},
      {"pointer into the middle of the signature's bytes", dos_header(65, std::string("PE\0\0", 4)), false},
      {"MZ alone", "MZ", false},
      {"a text that starts with MZ", "MZ v1 not a program at all, just text that is long enough to pass 64 bytes", false},
      {"ELF", "\x7f" "ELF" + std::string(60, '\0'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = tmp.path() / "game.exe";
    std::ofstream(f, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(platform::is_windows_program(f), c.windows);
  }
  EXPECT_FALSE(platform::is_windows_program(tmp.path() / "missing.exe"));
  EXPECT_FALSE(platform::is_windows_program(tmp.path())) << "a folder";
  EXPECT_FALSE(platform::is_windows_program("/bin/sleep"));
  const fs::path demo = fs::path(OMBRAX_BINARY_DIR) / "tools" / "demo-game" / "demo-game-windows.exe";
  if (fs::exists(demo)) {
    EXPECT_TRUE(platform::is_windows_program(demo)) << "the cross-compiled demo game";
  }
}

}  // namespace
}  // namespace ombrax
