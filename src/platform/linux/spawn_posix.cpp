#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/spawn.h"

extern char** environ;

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

// Which standard handles a started program gets.
enum class Std {
  kInherit,  // the launcher's own
  kNull,     // the null device: a game's output never lands in the launcher's (the JSON lines of
             // `ombrax call`) and a pipe on the command line is not held open until the game ends
};

// Runs `argv` in `cwd` with `env` (NAME=value texts) in a session of its own. Returns its pid, or the
// system's description of why it could not be executed.
Result<pid_t> spawn(const std::vector<std::string>& argv_text, const fs::path& cwd,
                    const std::vector<std::string>& env, Std std_handles = Std::kInherit) {
  std::vector<std::string> owned = argv_text;
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> owned_env = env;
  std::vector<char*> envp;
  for (std::string& e : owned_env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (std_handles == Std::kNull) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Only the standard handles go to the child. libcurl opens its connections without close-on-exec,
  // so a game started while another one downloads would otherwise keep those sockets open (and
  // Wine's server, which outlives the game, with it).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A fresh session: the game outlives the launcher and is not tied to its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // glibc reports a failed chdir or exec of the child here, not just a failed fork.
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err{std::strerror(rc)};
  return pid;
}

// Waits for the child to end; its exit status, or -1 when waiting failed.
int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] { wait_exit(pid); }).detach();
}

// The launcher's environment with the named variables set (any earlier value dropped).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : set) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

// A program name is looked up on PATH as a shell would; a text with a slash is taken as a path.
std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    return runnable(name) ? std::optional<fs::path>(fs::absolute(name)) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (runnable(candidate)) return fs::absolute(candidate);
    start = end + 1;
  }
  return std::nullopt;
}

// Prefixes are made one at a time: two launches of one game must not both make its prefix.
std::mutex prefix_mutex;

// Makes the Wine prefix unless it is there already. Mono and Gecko are left out: offering to fetch
// them opens a dialog that would hold the first start until someone answers it.
Status make_prefix(const fs::path& wine, const fs::path& prefix) {
  std::lock_guard<std::mutex> lock(prefix_mutex);
  std::error_code ec;
  // The wineserver writes system.reg lazily, some seconds after wineboot has returned, so a prefix
  // made here is also known by a mark of our own.
  const fs::path made_mark = prefix / ".ombrax-prefix-made";
  if (fs::exists(made_mark, ec) || fs::exists(prefix / "system.reg", ec)) return ok_status();
  fs::create_directories(prefix.parent_path(), ec);
  if (ec) return Err{ec.message()};
  Result<pid_t> pid = spawn({wine.string(), "wineboot", "--init"}, prefix.parent_path(),
                            environment_with({{"WINEPREFIX", prefix.string()}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}}),
                            Std::kNull);  // the wineserver it starts outlives it, output included
  if (!pid) return Err{pid.error()};
  const int code = wait_exit(*pid);
  if (code != 0) return Err{"wineboot --init ended with code " + std::to_string(code)};
  std::ofstream(made_mark).put('\n');
  return ok_status();
}

}  // namespace

Status spawn_detached(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<pid_t> pid = spawn(argv, cwd, environment_with({}));
  if (!pid) return Err{pid.error()};
  reap_in_background(*pid);
  return ok_status();
}

bool is_windows_program(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char dos[64] = {};
  if (!in.read(reinterpret_cast<char*>(dos), sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t pe_at = dos[0x3c] | (dos[0x3d] << 8) | (dos[0x3e] << 16) | (static_cast<uint32_t>(dos[0x3f]) << 24);
  char sig[4] = {};
  if (!in.seekg(pe_at) || !in.read(sig, sizeof(sig))) return false;
  return std::memcmp(sig, "PE\0\0", 4) == 0;
}

Status start_game(const GameStart& start) {
  if (!is_windows_program(start.program)) {
    std::vector<std::string> argv = {start.program.string()};
    argv.insert(argv.end(), start.args.begin(), start.args.end());
    Result<pid_t> pid = spawn(argv, start.cwd, environment_with({}), Std::kNull);
    if (!pid) return Err{pid.error()};
    reap_in_background(*pid);
    return ok_status();
  }
  std::optional<fs::path> wine = find_program(start.wine);
  if (!wine) return Err{std::string(kWineMissing)};
  if (Status made = make_prefix(*wine, start.state_dir); !made) return made;
  std::vector<std::string> argv = {wine->string(), start.program.string()};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  Result<pid_t> pid = spawn(argv, start.cwd, environment_with({{"WINEPREFIX", start.state_dir.string()}}), Std::kNull);
  if (!pid) return Err{pid.error()};
  reap_in_background(*pid);
  return ok_status();
}

}  // namespace ombrax::platform
