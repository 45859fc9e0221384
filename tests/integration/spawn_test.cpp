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

// Writes "N=TARGET" for each descriptor N after $1 ("-" when it has none) to the file $1, then
// prints to its output and error as a chatty game would. No command substitution: its pipe would take
// the lowest free descriptor of the shell, the very one asked about. The standard handles are asked
// about through copies (7, 8, 9): the shell points its own 1 and 2 at a command's redirections while
// that command runs.
constexpr const char* kDescriptorProbe =
    "#!/bin/sh\n"
    "exec 7<&0 8>&1 9>&2\n"
    "out=$1; shift\n"
    ": > \"$out.tmp\"\n"
    "for fd in \"$@\"; do\n"
    "  case $fd in 0) at=7 ;; 1) at=8 ;; 2) at=9 ;; *) at=$fd ;; esac\n"
    "  printf '%s=' \"$fd\" >> \"$out.tmp\"\n"
    "  readlink \"/proc/$$/fd/$at\" >> \"$out.tmp\" 2>/dev/null || echo - >> \"$out.tmp\"\n"
    "done\n"
    "mv \"$out.tmp\" \"$out\"\n"
    "echo game-output; echo game-error >&2\n";

std::string wait_for_file(const fs::path& file) {
  for (int i = 0; i < 1200 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return read_file(file);
}

// A socket opened the way libcurl opens its connections (no close-on-exec): a download of another
// game may hold such sockets while a game is started. A game gets the null device for its standard
// handles (through Wine as well, whose prefix is made first), so its output never mixes with the
// launcher's; any other program keeps the launcher's own.
TEST(Spawn, StartedProgramsGetOnlyTheirStandardHandles) {
  TempDir tmp;
  const fs::path probe = tmp.path() / "game";
  write_file(probe, kDescriptorProbe);
  fs::permissions(probe, fs::perms(0755));
  // A stand-in for Wine: "wineboot" records its descriptors beside the prefix, anything else runs the
  // probe with the game's arguments.
  const fs::path wine = tmp.path() / "wine";
  write_file(wine, "#!/bin/sh\nif [ \"$1\" = wineboot ]; then exec '" + probe.string() +
                       "' \"$WINEPREFIX.boot\" 0 1 2; fi\nshift\nexec '" + probe.string() + "' \"$@\"\n");
  fs::permissions(wine, fs::perms(0755));
  // The smallest file that reads as a Windows program: "MZ", and "PE\0\0" where offset 0x3c points.
  std::string pe(68, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3c] = 64;
  pe.replace(64, 4, std::string("PE\0\0", 4));
  const fs::path exe = tmp.path() / "Game.exe";
  write_file(exe, pe);

  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 3);
  const std::string s = std::to_string(sock);
  const std::string nulls = "0=/dev/null\n1=/dev/null\n2=/dev/null\n";

  struct Case {
    const char* name;
    std::function<Status(const fs::path& out)> start;
    std::string want;
  } cases[] = {
      {"spawn_detached",
       [&](const fs::path& out) { return platform::spawn_detached(probe, {out.string(), s}, tmp.path()); },
       s + "=-\n"},
      {"start_game",
       [&](const fs::path& out) {
         return platform::start_game({probe, {out.string(), "0", "1", "2", s}, tmp.path(), tmp.path() / "state", "wine"});
       },
       nulls + s + "=-\n"},
      {"start_game through Wine",
       [&](const fs::path& out) {
         return platform::start_game(
             {exe, {out.string(), "0", "1", "2", s}, tmp.path(), tmp.path() / "prefix", wine.string()});
       },
       nulls + s + "=-\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp.path() / (std::string(c.name) + ".txt");
    Status st = c.start(out);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(wait_for_file(out), c.want);
  }
  // Making the prefix starts Wine's server, which outlives the launcher: it gets no output either.
  EXPECT_EQ(wait_for_file(tmp.path() / "prefix.boot"), nulls);
  ::close(sock);
}

}  // namespace
}  // namespace ombrax
