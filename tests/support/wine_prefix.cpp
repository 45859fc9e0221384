#include "support/wine_prefix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

const fs::path kTemplate = fs::path(OMBRAX_BINARY_DIR) / "wine-prefix-template";

bool wait_until_gone(const fs::path& prefix, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!platform::wine_prefix_processes(prefix).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Makes a prefix in `making`: "" once it holds its registry, else what went wrong.
std::string make_prefix(const fs::path& making) {
  std::error_code ec;
  fs::remove_all(making, ec);
  const fs::path log = making.string() + ".log";
  const std::string env = "WINEDEBUG=-all WINEPREFIX='" + making.string() + "' ";
  // No Mono or Gecko: offering to fetch them opens a dialog nobody answers here.
  const std::string boot = env + "WINEDLLOVERRIDES='mscoree,mshtml=' wine wineboot --init >'" + log.string() + "' 2>&1";
  const int rc = std::system(boot.c_str());
  // The registry reaches the disk when the prefix's wineserver ends, some seconds after its last
  // program: wait for that, then for every process of the prefix.
  const int wait_rc = std::system((env + "wineserver -w >>'" + log.string() + "' 2>&1").c_str());
  const bool gone = wait_until_gone(making, std::chrono::seconds(60));
  if (rc == 0 && gone && fs::exists(making / "system.reg")) return "";
  std::string what = boot + " ended with " + std::to_string(rc) + ", wineserver -w with " + std::to_string(wait_rc) +
                     (gone ? "" : ", processes left") + "; the folder holds:";
  for (const auto& entry : fs::directory_iterator(making, ec)) what += " " + entry.path().filename().string();
  std::ifstream in(log);
  what += "; output: " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  end_wine(making);
  return what;
}

}  // namespace

std::optional<fs::path> windows_demo_game() {
  const fs::path exe = fs::path(OMBRAX_BINARY_DIR) / "tools" / "demo-game" / "demo-game-windows.exe";
  if (!fs::exists(exe)) return std::nullopt;
  return exe;
}

std::optional<fs::path> wine_prefix_template() {
  const std::string lock_path = kTemplate.string() + ".lock";
  int lock = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << lock_path;
    if (lock >= 0) ::close(lock);
    return std::nullopt;
  }
  std::optional<fs::path> out;
  if (fs::exists(kTemplate / "system.reg")) {
    out = kTemplate;
  } else {
    std::error_code ec;
    fs::remove_all(kTemplate, ec);
    // Once in a long while a prefix came out without its registry; the second try uses another folder.
    fs::path making = kTemplate.string() + ".making";
    std::string failed = make_prefix(making);
    if (!failed.empty()) {
      std::fprintf(stderr, "Wine could not make a prefix, trying once more: %s\n", failed.c_str());
      fs::remove_all(making, ec);
      making = kTemplate.string() + ".making-again";
      failed = make_prefix(making);
    }
    if (failed.empty()) {
      fs::rename(making, kTemplate, ec);
      if (ec) failed = "cannot rename " + making.string() + ": " + ec.message();
    }
    if (failed.empty()) {
      out = kTemplate;
    } else {
      ADD_FAILURE() << "Wine could not make a prefix: " << failed;
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return out;
}

bool copy_wine_prefix(const fs::path& to) {
  std::optional<fs::path> from = wine_prefix_template();
  if (!from) return false;
  // A prefix holds hundreds of megabytes of Wine's own libraries, which nothing writes to: those are
  // linked, not copied. The registry and settings files, which Wine does rewrite, are copied.
  std::error_code ec;
  fs::create_directories(to, ec);
  for (auto it = fs::recursive_directory_iterator(*from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Lexically: the prefix's drive links ("c:" to "../drive_c", "z:" to "/") must stay links.
    const fs::path dest = to / it->path().lexically_relative(*from);
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      fs::copy_symlink(it->path(), dest, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directory(dest, ec);
    } else {
      const std::string ext = it->path().extension().string();
      if (ext == ".reg" || ext == ".ini") {
        fs::copy_file(it->path(), dest, ec);
      } else {
        fs::create_hard_link(it->path(), dest, ec);
        if (ec) fs::copy_file(it->path(), dest, ec);
      }
    }
    if (ec) break;
  }
  EXPECT_FALSE(ec) << ec.message();
  return !ec;
}

bool end_wine(const fs::path& prefix) {
  platform::end_processes(platform::wine_prefix_processes(prefix));
  return wait_until_gone(prefix, std::chrono::seconds(15));
}

}  // namespace ombrax
