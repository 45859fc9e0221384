// Programs started by the launcher, checked from inside the started program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/spawn.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Writes what its descriptor $1 is ("-" when it has none) to the file $2. No command substitution:
// its pipe would take the lowest free descriptor of the shell, the very one asked about.
constexpr const char* kDescriptorProbe =
    "#!/bin/sh\n"
    "readlink \"/proc/$$/fd/$1\" > \"$2.tmp\" 2>/dev/null || echo - > \"$2.tmp\"\n"
    "mv \"$2.tmp\" \"$2\"\n";

std::string wait_for_file(const fs::path& file) {
  for (int i = 0; i < 1200 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return read_file(file);
}

// A socket opened the way libcurl opens its connections (no close-on-exec): a download of another
// game may hold such sockets while a game is started.
TEST(Spawn, StartedProgramsInheritOnlyTheStandardHandles) {
  TempDir tmp;
  const fs::path probe = tmp.path() / "game";
  write_file(probe, kDescriptorProbe);
  fs::permissions(probe, fs::perms(0755));
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 3);

  struct Case {
    const char* name;
    std::function<Status(const fs::path& out)> start;
  } cases[] = {
      {"spawn_detached",
       [&](const fs::path& out) {
         return platform::spawn_detached(probe, {std::to_string(sock), out.string()}, tmp.path());
       }},
      {"start_game",
       [&](const fs::path& out) {
         return platform::start_game(
             {probe, {std::to_string(sock), out.string()}, tmp.path(), tmp.path() / "state", "wine"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.path() / (std::string(c.name) + ".txt");
    Status st = c.start(out);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(wait_for_file(out), "-\n");
  }
  ::close(sock);
}

}  // namespace
}  // namespace ombrax
